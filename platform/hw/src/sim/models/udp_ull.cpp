// UDP sub-core of a ULL stack (523) and the ULL UDP stack core (524) above it.
//
// The 523 holds the stack-wide UDP settings and counters and two session
// windows (a receive-session page and a transmit-session page) behind which
// the UDP engine runs (sim/udp_engine.h). The 524 serves the stack's streams:
// its c2a DATA messages go to the engine of its 523, whose received datagrams
// go to the 524's a2c DATA streams.
//
// Parameters of the 523 (reset values): "rx_sessions" and "tx_sessions"
// (pages, default 32, at most 256: the page selects hold 8 bits), "name"
// (default the core's id), "mtu" (1500), "rx_fifo_size" (16), "safe_mode"
// (0), "checksum_verification" (1).
//
// Control requests (to the 523): "sessions" lists the open sessions;
// "stuck [COUNT]" leaves the bit of the next COUNT session commands set (-1,
// the default: for ever; 0: no more); "open-refuse [COUNT]" refuses the next
// COUNT opens; "set rx_udp_checksum_errors VALUE" sets that counter;
// "corrupt-byte SESSION", "drop-byte SESSION" and "swap-bytes SESSION" damage
// the next datagram delivered to that receive session (its middle byte
// inverted, its first byte lost, its first two bytes swapped).
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/udp_session_model.h"

namespace {

using qorl::sim::core_config;
using field = qorl_hw_register_description;

// ---- Stack-wide registers ----
constexpr field mtu{0x10, 0, 16};
constexpr field rx_session_count{0x20, 0, 16};
constexpr field rx_fifo_maximum_packet_count{0x24, 0, 8};
constexpr field safe_mode{0x28, 0, 1};
constexpr field tx_session_count{0x30, 0, 16};
constexpr field checksum_verification{0x38, 0, 1};
constexpr field name_index{0x40, 0, 16};
constexpr field name_data{0x42, 0, 16};
constexpr field rx_session_select{0x50, 0, 8};
constexpr field rx_session_flag{0x54, 0, 1};
constexpr field tx_session_select{0xa0, 0, 8};
constexpr field tx_session_flag{0xa4, 0, 1};

// Stack counter: plain storage that "set NAME VALUE" changes.
constexpr qorl::sim::named_field counters[] = {
    {"rx_udp_checksum_errors", {0x44, 0, 32}},
};

// ---- Receive-session page ----
constexpr field rx_session_fields[] = {
    {0x58, 0, 1},   // close command
    {0x58, 1, 1},   // open command
    {0x5a, 0, 1},   // open refused
    {0x5c, 0, 1},   // multicast
    {0x5e, 0, 16},  // local port
    {0x60, 0, 16},  // interface id
    {0x64, 0, 32},  // multicast group address
    {0x78, 0, 1},   // session open
    {0x7c, 0, 1},   // joined to a group
    {0x80, 0, 32},  // user datagrams received
    {0x84, 0, 32},  // user bytes received
    {0x88, 0, 32},  // user datagrams dropped
};

// ---- Transmit-session page ----
constexpr field tx_session_fields[] = {
    {0xa8, 0, 1},   // close command
    {0xa8, 1, 1},   // open command
    {0xaa, 0, 1},   // open refused
    {0xac, 0, 16},  // interface id
    {0xb0, 0, 32},  // peer address
    {0xb4, 0, 16},  // peer port
    {0xb6, 0, 16},  // source port
    {0xc4, 0, 1},   // session open
    {0xc8, 0, 32},  // user datagrams sent
    {0xcc, 0, 32},  // user bytes sent
    {0xd0, 0, 32},  // user errors
};

constexpr uint64_t end_of_map = 0xd4;
constexpr qorl::sim::udp::layout engine_layout{true, 0, 0, 1};

constexpr qorl::sim::reset_value resets[] = {
    {mtu, "mtu", 1500},
    {rx_fifo_maximum_packet_count, "rx_fifo_size", 16},
    {safe_mode, "safe_mode", 0},
    {checksum_verification, "checksum_verification", 1},
    {name_index, nullptr, 0},
    {rx_session_select, nullptr, 0},
    {rx_session_flag, nullptr, 0},
    {tx_session_select, nullptr, 0},
    {tx_session_flag, nullptr, 0},
};

constexpr qorl::sim::udp_session_map session_map{
    rx_session_count, tx_session_count, {name_index, name_data}, counters, resets, engine_layout};

class udp_ull_model : public qorl::sim::udp_session_model {
  public:
    udp_ull_model() : udp_session_model(session_map) {}

    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            {rx_session_count,
             rx_session_select,
             rx_session_flag,
             {{0x58, 0x8b}},
             rx_sessions(config)},
            {tx_session_count,
             tx_session_select,
             tx_session_flag,
             {{0xa8, 0xd3}},
             tx_sessions(config)},
        };
    }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map = {mtu,        rx_session_count, rx_fifo_maximum_packet_count,
                                  safe_mode,  tx_session_count, checksum_verification,
                                  name_index, name_data};
        qorl::sim::add_fields(map, counters);
        map.insert(map.end(), std::begin(rx_session_fields), std::end(rx_session_fields));
        map.insert(map.end(), std::begin(tx_session_fields), std::end(tx_session_fields));
        return map;
    }

    // 1: the UDP engine's sessions in the area; 2: its delivery fault.
    uint32_t state_version() const override { return 5; }

    // A datagram reaches the receive sessions of every UDP stack of the
    // card; the interfaces are the IPv4 and Ethernet cores beside it.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        using namespace qorl::sim::hardware_id;
        return {{qorl::sim::reach_scope::card, {udp_session_ull, udp_std}},
                {qorl::sim::reach_scope::parent, {ipv4_ull, ethernet_ull}}};
    }
};

// The stack core: its streams reach the engine of its UDP sub-core.
class udp_ull_stack_model : public qorl::sim::engine_stack_model<qorl::sim::udp::hooks> {
  public:
    udp_ull_stack_model()
        : engine_stack_model(qorl::sim::hardware_id::udp_session_ull, engine_layout) {}

    qorl::sim::stack_kind stack() const override { return qorl::sim::stack_kind::udp; }

    // Its messages run the engine of the 523 below it (and what that reaches).
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        return {{qorl::sim::reach_scope::subtree, {qorl::sim::hardware_id::udp_session_ull}}};
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::udp_session_ull, udp_ull_model);
QORL_SIM_MODEL(qorl::sim::hardware_id::udp_ull, udp_ull_stack_model);

// UDP standard stack core (60): the whole stack in one register map. Plain
// storage for the settings, counters and interface pages; the receive and
// transmit session pages run the UDP engine (sim/udp_engine.h), whose
// datagrams travel on the stack's DATA streams; the name is served through
// its register pair. The core has no ARP table.
//
// Parameters (reset values): "interfaces" (pages, default 4), "rx_sessions"
// and "tx_sessions" (pages, default 32, at most 256: the select registers
// hold 8 bits), "name" (default the core's id), "mtu" (1500),
// "rx_fifo_size" and "tx_fifo_size" (maximum packet counts, 16),
// "arp_server", "icmp_server", "igmp" (1: on, so their disable flags start
// at 0), "arp_client_timeout" (1000). The counters are plain storage, zero at
// first.
//
// Control requests: "set NAME VALUE" sets a stack counter
// (etherrx_packet_count, etherrx_crc_error_count, ethertx_packet_count);
// "sessions" lists the open sessions; "stuck [COUNT]" leaves the apply bit of
// the next COUNT session commands set (-1, the default: for ever; 0: no
// more); "open-refuse [COUNT]" and "close-refuse [COUNT]" refuse the next
// COUNT opens or closes (the refused bit); "corrupt-byte", "drop-byte" and
// "swap-bytes SESSION" damage the next datagram delivered to that receive
// session (see models/udp_ull.cpp).
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/stack_interfaces.h"
#include "sim/models/udp_session_model.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::inverted;
namespace std_interface = qorl::sim::std_interface;
using field = qorl_hw_register_description;

// Paging.
constexpr field interface_count{0x10c, 0, 16};
constexpr field rx_session_count{0x104, 0, 16};
constexpr field rx_session_select{0x200, 0, 8};
constexpr field rx_session_flag{0x204, 0, 1};
constexpr field tx_session_count{0x108, 0, 16};
constexpr field tx_session_select{0x300, 0, 8};
constexpr field tx_session_flag{0x304, 0, 1};

// ---- Stack fields ----
constexpr field arp_client_timeout{0x028, 0, 12};
constexpr field arp_server_disable{0x02c, 0, 1};
constexpr field icmp_server_disable{0x050, 0, 1};
constexpr field igmp_disable{0x054, 0, 1};
constexpr field mtu{0x100, 0, 16};
constexpr field rx_fifo_maximum_packet_count{0x106, 0, 8};
constexpr field tx_fifo_maximum_packet_count{0x10a, 0, 8};
constexpr field name_index{0x124, 0, 16};
constexpr field name_data{0x126, 0, 16};

// Stack counters: plain storage that "set NAME VALUE" changes.
constexpr qorl::sim::named_field counters[] = {
    {"etherrx_packet_count", {0x118, 0, 32}},
    {"etherrx_crc_error_count", {0x11c, 0, 32}},
    {"ethertx_packet_count", {0x120, 0, 32}},
};

// The interface page is the STD one (models/stack_interfaces.h).

// ---- Receive-session fields (the selected receive session's page) ----
constexpr field rx_session_fields[] = {
    {0x205, 0, 1},   // apply command
    {0x208, 0, 2},   // mode
    {0x209, 0, 1},   // safe mode
    {0x20a, 0, 16},  // interface id
    {0x20c, 0, 2},   // session state
    {0x20d, 0, 1},   // command refused
    {0x210, 0, 16},  // local port
    {0x214, 0, 32},  // multicast group address
    {0x220, 0, 32},  // user datagrams received
    {0x224, 0, 32},  // user bytes received
    {0x22c, 0, 32},  // user datagrams dropped
};

// ---- Transmit-session fields (the selected transmit session's page) ----
constexpr field tx_session_fields[] = {
    {0x305, 0, 1},   // apply command
    {0x308, 0, 1},   // mode
    {0x30a, 0, 16},  // interface id
    {0x30c, 0, 1},   // session state
    {0x30d, 0, 1},   // command refused
    {0x310, 0, 16},  // peer port
    {0x312, 0, 16},  // source port
    {0x314, 0, 32},  // peer address
    {0x320, 0, 32},  // user datagrams sent
    {0x324, 0, 32},  // user bytes sent
    {0x328, 0, 32},  // user errors
};

constexpr uint64_t end_of_map = 0x32c;
// Blocks: 0 interfaces, 1 receive sessions, 2 transmit sessions.
constexpr qorl::sim::udp::layout engine_layout{false, 0, 1, 2};

constexpr qorl::sim::reset_value resets[] = {
    {interface_count, "interfaces", 4},
    {arp_server_disable, "arp_server", 1, inverted},
    {icmp_server_disable, "icmp_server", 1, inverted},
    {igmp_disable, "igmp", 1, inverted},
    {arp_client_timeout, "arp_client_timeout", 1000},
    {mtu, "mtu", 1500},
    {rx_fifo_maximum_packet_count, "rx_fifo_size", 16},
    {tx_fifo_maximum_packet_count, "tx_fifo_size", 16},
    {name_index, nullptr, 0},
};

constexpr qorl::sim::udp_session_map session_map{
    rx_session_count, tx_session_count, {name_index, name_data}, counters, resets, engine_layout};

class udp_std_model : public qorl::sim::udp_session_model {
  public:
    udp_std_model() : udp_session_model(session_map) {}

    // A datagram reaches the receive sessions of every UDP stack of the
    // card; the interfaces are the core's own.
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        using namespace qorl::sim::hardware_id;
        return {{qorl::sim::reach_scope::card, {udp_session_ull, udp_std}}};
    }
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            std_interface::block(interface_count,
                                 qorl::sim::capped_param(config, "interfaces", 4, 0xffff)),
            {rx_session_count,
             rx_session_select,
             rx_session_flag,
             {{0x205, 0x22f}},
             rx_sessions(config)},
            {tx_session_count,
             tx_session_select,
             tx_session_flag,
             {{0x305, 0x32b}},
             tx_sessions(config)},
        };
    }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map = {
            arp_client_timeout,
            arp_server_disable,
            icmp_server_disable,
            igmp_disable,
            mtu,
            rx_fifo_maximum_packet_count,
            tx_fifo_maximum_packet_count,
            name_index,
            name_data,
            std_interface::mac,
            std_interface::vlan_id,
            std_interface::address,
            std_interface::netmask,
            std_interface::gateway,
        };
        qorl::sim::add_fields(map, counters);
        map.insert(map.end(), std::begin(rx_session_fields), std::end(rx_session_fields));
        map.insert(map.end(), std::begin(tx_session_fields), std::end(tx_session_fields));
        return map;
    }

    qorl::sim::stack_kind stack() const override { return qorl::sim::stack_kind::udp; }

    // 2: the UDP engine's sessions in the area; 3: its delivery fault.
    uint32_t state_version() const override { return 6; }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::udp_std, udp_std_model);

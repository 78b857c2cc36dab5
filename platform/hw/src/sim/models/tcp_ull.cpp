// TCP sub-core of a ULL stack (506) and the ULL TCP stack core (507) above it.
//
// The 506 holds the stack-wide TCP settings, capabilities and counters, and
// the session window (one page per session) behind which the TCP engine runs
// (sim/tcp_engine.h). The 507 serves the stack's streams: its c2a DATA and
// EMI messages go to the engine of its 506, whose events and received bytes
// go to the 507's a2c streams.
//
// Parameters of the 506 (reset values): "sessions" (pages, default 32),
// "tx_buffer" (transmit buffer of a session in bytes, the credit it starts
// with: 65536), "name" (default the core's id), "mtu" (1500), "mss" (1460),
// "rx_fifo_size" (16), "checksum_verification" (1), "syn_retry_timeout" (3),
// "passive_close" (0), "safe_mode" (0), "maximum_segment_lifetime" (30000),
// capability bits "drop_tx_if_not_established" (0), "instant_ack" (1),
// "oos_seqnum" (0), "status_events" (1), "credit_events" (1),
// "retransmission_external_memory" (0),
// "retransmission_full_duplex_external_memory" (0), and the retransmission
// memory's figures "retransmission_external_memory_latency",
// "retransmission_memory_address_width" and
// "retransmission_memory_data_width" (0: none; a board whose sessions have a
// large transmit buffer describes the memory that holds them),
// "reordering" (0). Of the 507 (or the 506): "tied_to", the id of a core
// whose model takes the stack's events and received bytes.
//
// Control requests (to the 506): "sessions" lists the open sessions;
// "open-stuck [COUNT]" leaves the open bit of the next COUNT opens set (-1,
// the default: for ever; 0: no more); "open-refuse [COUNT]" refuses the next
// COUNT opens; "malformed-event SESSION" queues a status event cut short;
// "peer-reset SESSION" makes the session's peer reset the connection;
// "corrupt-byte SESSION", "drop-byte SESSION" and "swap-bytes SESSION" damage
// the next message delivered to the session's DATA stream (its middle byte
// inverted, its first byte lost, its first two bytes swapped).
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/engine_model.h"
#include "sim/models/fields.h"
#include "sim/tcp_engine.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field name_index{0x10, 0, 16};
constexpr field name_data{0x12, 0, 16};
constexpr field checksum_verification{0x3c, 0, 1};
constexpr field syn_retry_timeout{0x78, 0, 4};
constexpr field mtu{0x100, 0, 16};
constexpr field mss{0x102, 0, 16};
constexpr field session_count{0x104, 0, 16};
constexpr field rx_fifo_size{0x106, 0, 8};
constexpr field drop_tx_if_not_established{0x107, 0, 1};
constexpr field instant_ack{0x107, 2, 1};
constexpr field oos_seqnum{0x107, 3, 1};
constexpr field status_events{0x107, 4, 1};
constexpr field credit_events{0x107, 5, 1};
constexpr field retransmission_external_memory{0x108, 0, 1};
constexpr field retransmission_full_duplex_external_memory{0x109, 0, 1};
constexpr field retransmission_external_memory_latency{0x10a, 0, 8};
constexpr field retransmission_memory_address_width{0x10b, 0, 8};
constexpr field retransmission_memory_data_width{0x10c, 0, 16};
constexpr field reordering{0x114, 0, 1};
constexpr field passive_close{0x190, 0, 1};
constexpr field safe_mode{0x190, 1, 1};
constexpr field maximum_segment_lifetime{0x194, 0, 32};
constexpr field session_select{0x200, 0, 16};
constexpr field session_flag{0x204, 0, 1};

constexpr uint64_t end_of_map = 0x308;
constexpr qorl::sim::tcp::layout engine_layout{0, 0};

constexpr qorl::sim::reset_value resets[] = {
    {session_count, "sessions", 32},
    {session_select, nullptr, 0},
    {session_flag, nullptr, 0},
    {checksum_verification, "checksum_verification", 1},
    {syn_retry_timeout, "syn_retry_timeout", 3},
    {mtu, "mtu", 1500},
    {mss, "mss", 1460},
    {rx_fifo_size, "rx_fifo_size", 16},
    {drop_tx_if_not_established, "drop_tx_if_not_established", 0},
    {instant_ack, "instant_ack", 1},
    {oos_seqnum, "oos_seqnum", 0},
    {status_events, "status_events", 1},
    {credit_events, "credit_events", 1},
    {retransmission_external_memory, "retransmission_external_memory", 0},
    {retransmission_full_duplex_external_memory, "retransmission_full_duplex_external_memory", 0},
    {retransmission_external_memory_latency, "retransmission_external_memory_latency", 0},
    {retransmission_memory_address_width, "retransmission_memory_address_width", 0},
    {retransmission_memory_data_width, "retransmission_memory_data_width", 0},
    {reordering, "reordering", 0},
    {passive_close, "passive_close", 0},
    {safe_mode, "safe_mode", 0},
    {maximum_segment_lifetime, "maximum_segment_lifetime", 30000},
    {name_index, nullptr, 0},
};

// Stack fields of the map besides those with reset values: memory figures
// and counters, plain storage.
constexpr field stack_fields[] = {
    name_data,      {0x115, 0, 8},  {0x116, 0, 16}, {0x144, 0, 32}, {0x150, 0, 32},
    {0x15c, 0, 32}, {0x160, 0, 32}, {0x164, 0, 32}, {0x168, 0, 32}, {0x16c, 0, 32},
    {0x170, 0, 32}, {0x174, 0, 32}, {0x178, 0, 32}, {0x17c, 0, 32},
};

// The session window (the selected session's page).
constexpr field session_fields[] = {
    {0x208, 0, 1},  {0x208, 1, 1},  {0x208, 2, 1},  {0x20a, 0, 1},  {0x20c, 0, 1},  {0x20d, 1, 1},
    {0x20d, 2, 1},  {0x20e, 0, 16}, {0x210, 0, 16}, {0x212, 0, 16}, {0x214, 0, 32}, {0x218, 0, 16},
    {0x21a, 0, 16}, {0x21c, 0, 8},  {0x220, 0, 1},  {0x224, 0, 32}, {0x228, 0, 16}, {0x22c, 0, 32},
    {0x248, 0, 4},  {0x24c, 0, 32}, {0x250, 0, 32}, {0x254, 0, 32}, {0x258, 0, 32}, {0x25c, 0, 32},
    {0x260, 0, 32}, {0x264, 0, 8},  {0x268, 0, 16}, {0x26c, 0, 32}, {0x270, 0, 32}, {0x280, 0, 16},
    {0x284, 0, 16}, {0x288, 0, 16}, {0x28a, 0, 8},  {0x28c, 0, 1},  {0x290, 0, 32}, {0x2a8, 0, 32},
    {0x2b4, 0, 32}, {0x2b8, 0, 32}, {0x2c0, 0, 32}, {0x2c4, 0, 32}, {0x2c8, 0, 32}, {0x2cc, 0, 32},
    {0x2d0, 0, 32}, {0x2d4, 0, 32}, {0x2d8, 0, 32}, {0x2dc, 0, 32}, {0x2e0, 0, 32}, {0x2e4, 0, 32},
    {0x2e8, 0, 32}, {0x2f0, 0, 1},  {0x2f1, 0, 8},  {0x2f2, 0, 8},  {0x2f4, 0, 32}, {0x2f8, 0, 32},
    {0x2fc, 0, 32}, {0x300, 0, 32}, {0x304, 0, 32},
};

uint32_t sessions(const core_config& config) {
    return qorl::sim::capped_param(config, "sessions", 32, 0xffff);
}

class tcp_ull_model : public qorl::sim::engine_model<qorl::sim::tcp::hooks> {
  public:
    tcp_ull_model() : engine_model({name_index, name_data}) {}

    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    size_t area_size(const core_config& config) const override {
        return qorl::sim::tcp::area_size(config);
    }

    size_t area_reserved(const core_config& config) const override {
        return qorl::sim::tcp::area_reserved(config);
    }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {{session_count, session_select, session_flag, {{0x208, 0x307}}, sessions(config)}};
    }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map;
        qorl::sim::add_fields(map, resets);
        map.insert(map.end(), std::begin(stack_fields), std::end(stack_fields));
        map.insert(map.end(), std::begin(session_fields), std::end(session_fields));
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        declared.push_back({"name", qorl::sim::text_parameter});
        declared.push_back({"tx_buffer", 32});
        declared.push_back({"tied_to", qorl::sim::text_parameter});
        return declared;
    }

    // 1: the TCP engine's sessions in the area; 2: its delivery fault; 3: the
    // states shown to reads; 4: the program that opened each session; 6: the
    // ends of the messages a session queued; 7: the queues last, sparse.
    uint32_t state_version() const override { return 7; }

    // The engine's network is every TCP stack of the card: a connect, a
    // shared listening socket or a peer's bytes reach another stack's
    // sessions, and a tied stack hands its traffic to the FIX engine core it
    // names. Its interfaces are the IPv4 and Ethernet cores beside it (those
    // beside another ULL stack come with that stack's own 506).
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        using namespace qorl::sim::hardware_id;
        return {{qorl::sim::reach_scope::card, {tcp_session_ull, tcp_std, fix_engine}},
                {qorl::sim::reach_scope::parent, {ipv4_ull, ethernet_ull}}};
    }

    void init(core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        show_name(context);
        qorl::sim::tcp::init(context, engine_layout);
    }

  protected:
    layout where(const core_config&) const override { return engine_layout; }

    void own_write(core_context& context, const field& written) override {
        if (qorl::sim::overlaps(written, session_flag)) {
            context.set(session_flag, 0);
        }
    }
};

// The stack core: its streams reach the engine of its TCP sub-core.
class tcp_ull_stack_model : public qorl::sim::engine_stack_model<qorl::sim::tcp::hooks> {
  public:
    tcp_ull_stack_model()
        : engine_stack_model(qorl::sim::hardware_id::tcp_session_ull, engine_layout) {}

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return {{"tied_to", qorl::sim::text_parameter}};
    }

    qorl::sim::stack_kind stack() const override { return qorl::sim::stack_kind::tcp; }

    // Its messages run the engine of the 506 below it (and what that reaches).
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        return {{qorl::sim::reach_scope::subtree, {qorl::sim::hardware_id::tcp_session_ull}}};
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::tcp_session_ull, tcp_ull_model);
QORL_SIM_MODEL(qorl::sim::hardware_id::tcp_ull, tcp_ull_stack_model);

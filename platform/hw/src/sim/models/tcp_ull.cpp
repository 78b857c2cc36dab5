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
#include "sim/models/tcp_engine_fields.h"
#include "sim/tcp_engine.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using namespace qorl::sim::tcp_engine_fields;

// ---- Fields of the 506's own (the engine's are in tcp_engine_fields.h) ----
constexpr field name_index{0x10, 0, 16};
constexpr field name_data{0x12, 0, 16};
constexpr field checksum_verification{0x3c, 0, 1};
constexpr field safe_mode{0x190, 1, 1};
constexpr field congestion_control_send_fast_retransmit{0x2f0, 0, 1};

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

// Stack fields of the map besides those with reset values and the counters:
// the name's text and the reordering memory's figures, plain storage.
constexpr field stack_fields[] = {
    name_data,
    reordering_memory_address_width,
    reordering_memory_data_width,
};

// The session window's fields beside those both maps have.
constexpr field own_session_fields[] = {
    tx_state_management_packet_count,
    congestion_control_send_fast_retransmit,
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
        return {{session_count, session_select, session_flag, {session_page}, sessions(config)}};
    }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map;
        qorl::sim::add_fields(map, resets);
        map.insert(map.end(), std::begin(stack_fields), std::end(stack_fields));
        qorl::sim::add_fields(map, stack_counters);
        map.insert(map.end(), std::begin(session_fields), std::end(session_fields));
        map.insert(map.end(), std::begin(own_session_fields), std::end(own_session_fields));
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
    // ends of the messages a session queued; 7: the queues last, sparse; 8:
    // the bound of the sessions ever opened; 9: the take-late hook.
    uint32_t state_version() const override { return 9; }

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

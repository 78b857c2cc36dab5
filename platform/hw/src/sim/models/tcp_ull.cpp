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
// "retransmission_external_memory" (0), "retransmission_full_duplex" (0),
// "reordering" (0). Of the 507 (or the 506): "tied_to", the id of a core
// whose model takes the stack's events and received bytes.
//
// Control requests (to the 506): "sessions" lists the open sessions;
// "open-stuck [COUNT]" leaves the open bit of the next COUNT opens set (-1,
// the default: for ever; 0: no more); "open-refuse [COUNT]" refuses the next
// COUNT opens; "malformed-event SESSION" queues a status event cut short;
// "peer-reset SESSION" makes the session's peer reset the connection.
#include <string>

#include "sim/model.h"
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
constexpr field retransmission_full_duplex{0x109, 0, 1};
constexpr field reordering{0x114, 0, 1};
constexpr field passive_close{0x190, 0, 1};
constexpr field safe_mode{0x190, 1, 1};
constexpr field maximum_segment_lifetime{0x194, 0, 32};
constexpr field session_select{0x200, 0, 16};
constexpr field session_flag{0x204, 0, 1};

constexpr uint64_t end_of_map = 0x308;
constexpr qorl::sim::tcp::layout engine_layout{0, 0};

uint32_t sessions(const core_config& config) {
    return qorl::sim::capped_param(config, "sessions", 32, 0xffff);
}

class tcp_ull_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    size_t area_size(const core_config& config) const override {
        return qorl::sim::tcp::area_size(config);
    }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {{session_count, session_select, session_flag, {{0x208, 0x307}}, sessions(config)}};
    }

    void init(core_context& context) override {
        const core_config& c = context.config();
        context.set(session_count, sessions(c));
        context.set(session_select, 0);
        context.set(session_flag, 0);
        context.set(checksum_verification, c.param("checksum_verification", 1) != 0);
        context.set(syn_retry_timeout, c.param("syn_retry_timeout", 3) & 0xf);
        context.set(mtu, c.param("mtu", 1500) & 0xffff);
        context.set(mss, c.param("mss", 1460) & 0xffff);
        context.set(rx_fifo_size, c.param("rx_fifo_size", 16) & 0xff);
        context.set(drop_tx_if_not_established, c.param("drop_tx_if_not_established", 0) != 0);
        context.set(instant_ack, c.param("instant_ack", 1) != 0);
        context.set(oos_seqnum, c.param("oos_seqnum", 0) != 0);
        context.set(status_events, c.param("status_events", 1) != 0);
        context.set(credit_events, c.param("credit_events", 1) != 0);
        context.set(retransmission_external_memory,
                    c.param("retransmission_external_memory", 0) != 0);
        context.set(retransmission_full_duplex, c.param("retransmission_full_duplex", 0) != 0);
        context.set(reordering, c.param("reordering", 0) != 0);
        context.set(passive_close, c.param("passive_close", 0) != 0);
        context.set(safe_mode, c.param("safe_mode", 0) != 0);
        context.set(maximum_segment_lifetime,
                    c.param("maximum_segment_lifetime", 30000) & 0xffffffff);
        context.set(name_index, 0);
        qorl::sim::show_name_chunk(context, name_index, name_data);
        qorl::sim::tcp::init(context, engine_layout);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        if (qorl::sim::overlaps(written, session_flag)) {
            context.set(session_flag, 0);
        }
        if (qorl::sim::overlaps(written, name_index)) {
            qorl::sim::show_name_chunk(context, name_index, name_data);
        }
        qorl::sim::tcp::on_write(context, engine_layout, written);
    }

    void tick(core_context& context) override { qorl::sim::tcp::tick(context, engine_layout); }
    // Until the engine asks for its wakes (core_context::wake_at, wake).
    bool ticks_always() const override { return true; }

    std::optional<std::string> control(core_context& context, std::string_view request) override {
        return qorl::sim::tcp::control(context, engine_layout, request);
    }
};

// The stack core: its streams reach the engine of its TCP sub-core.
class tcp_ull_stack_model : public qorl::sim::model {
  public:
    int on_c2a(core_context& context, const qorl::sim::stream_ref& stream, const void* data,
               size_t size) override {
        for (core_context* child : context.children()) {
            if (child->config().hardware_id == 506) {
                return qorl::sim::tcp::on_c2a(*child, engine_layout, stream, data, size);
            }
        }
        return 0;
    }
};

}  // namespace

QORL_SIM_MODEL(506, tcp_ull_model);
QORL_SIM_MODEL(507, tcp_ull_stack_model);

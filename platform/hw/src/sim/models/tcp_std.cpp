// TCP standard stack core (59): the whole stack in one register map. Plain
// storage for the settings, counters, interface pages and session pages; the
// ARP table command block runs against a table held in the model's area; the
// name is served through its register pair.
//
// Parameters (reset values): "interfaces" (pages, default 4), "sessions"
// (pages, default 32), "table_size" (ARP positions, default 16), "name"
// (default the core's id), "mtu" (1500), "mss" (1460), "rx_fifo_size" (16),
// "arp_server", "icmp_server", "checksum_verification" (1: on, so their
// disable flags start at 0), "arp_client_timeout" (1000), "dynamic_lifetime"
// (300), "syn_retry_timeout" (3), "passive_close" (0),
// "maximum_segment_lifetime" (30000), capability bits "drop_tx_if_not_established"
// (0), "instant_ack" (1), "oos_seqnum" (0), "status_events" (1),
// "credit_events" (1), "retransmission_external_memory" (0),
// "retransmission_full_duplex" (0), "reordering" (0).
//
// Control requests: "arp-seed INDEX IP MAC [static|dynamic]" puts an entry at
// a position (duplicates allowed); "arp-dump" lists the used positions as
// "INDEX IP MAC static|dynamic" lines.
#include <string>

#include "sim/model.h"
#include "sim/models/arp_table.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

// Paging.
constexpr field interface_count{0x110, 0, 16};
constexpr field interface_select{0x018, 0, 16};
constexpr field interface_flag{0x01c, 0, 1};
constexpr field session_count{0x104, 0, 16};
constexpr field session_select{0x200, 0, 16};
constexpr field session_flag{0x204, 0, 1};

// Stack fields with reset values.
constexpr field arp_client_timeout{0x028, 0, 12};
constexpr field arp_server_disable{0x02c, 0, 1};
constexpr field checksum_verification_disable{0x03c, 0, 1};
constexpr field icmp_server_disable{0x050, 0, 1};
constexpr field syn_retry_timeout{0x078, 0, 4};
constexpr field max_arp_entry_count{0x09c, 0, 16};
constexpr field dynamic_lifetime{0x0a0, 0, 16};
constexpr field mtu{0x100, 0, 16};
constexpr field mss{0x102, 0, 16};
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
constexpr field maximum_segment_lifetime{0x194, 0, 32};
constexpr field name_index{0x308, 0, 16};
constexpr field name_data{0x30a, 0, 16};

// ARP table command block.
constexpr qorl::sim::arp_command_block arp_block{
    .start = {0x080, 0, 1},
    .command = {0x081, 0, 2},
    .error = {0x082, 0, 1},
    .mac_parameter = {0x084, 0, 48},
    .index_parameter = {0x08a, 0, 16},
    .ipv4_parameter = {0x08c, 0, 32},
    .mac_result = {0x090, 0, 48},
    .ipv4_result = {0x098, 0, 32},
};

constexpr uint64_t end_of_map = 0x30c;

uint32_t pages(const core_config& config, std::string_view name, uint64_t fallback) {
    return qorl::sim::capped_param(config, name, fallback, 0xffff);
}

class tcp_std_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    size_t area_size(const core_config& config) const override {
        return qorl::sim::arp_table_area_size(config);
    }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            {interface_count,
             interface_select,
             interface_flag,
             {{0x010, 0x017}, {0x030, 0x03b}},
             pages(config, "interfaces", 4)},
            {session_count,
             session_select,
             session_flag,
             {{0x208, 0x307}},
             pages(config, "sessions", 32)},
        };
    }

    void init(core_context& context) override {
        const core_config& c = context.config();
        qorl::sim::clear_arp_table(context);
        context.set(interface_count, pages(c, "interfaces", 4));
        context.set(session_count, pages(c, "sessions", 32));
        context.set(max_arp_entry_count, qorl::sim::arp_table_positions(c));

        context.set(arp_server_disable, c.param("arp_server", 1) == 0);
        context.set(icmp_server_disable, c.param("icmp_server", 1) == 0);
        context.set(checksum_verification_disable, c.param("checksum_verification", 1) == 0);
        context.set(arp_client_timeout, c.param("arp_client_timeout", 1000) & 0xfff);
        context.set(dynamic_lifetime, c.param("dynamic_lifetime", 300) & 0xffff);
        context.set(syn_retry_timeout, c.param("syn_retry_timeout", 3) & 0xf);
        context.set(passive_close, c.param("passive_close", 0) != 0);
        context.set(maximum_segment_lifetime,
                    c.param("maximum_segment_lifetime", 30000) & 0xffffffff);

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

        context.set(arp_block.start, 0);
        context.set(arp_block.error, 0);
        context.set(name_index, 0);
        qorl::sim::show_name_chunk(context, name_index, name_data);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        if (qorl::sim::overlaps(written, arp_block.start) && context.get(arp_block.start) == 1) {
            qorl::sim::run_arp_command(context, arp_block);
        }
        if (qorl::sim::overlaps(written, name_index)) {
            qorl::sim::show_name_chunk(context, name_index, name_data);
        }
    }

    std::optional<std::string> control(core_context& context, std::string_view request) override {
        return qorl::sim::arp_table_control(context, request);
    }
};

}  // namespace

QORL_SIM_MODEL(59, tcp_std_model);

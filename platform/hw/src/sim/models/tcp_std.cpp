// TCP standard stack core (59): the whole stack in one register map. Plain
// storage for the settings, counters and interface pages; the session pages
// are the TCP engine's (sim/tcp_engine.h), which also serves the stack's
// streams; the ARP table command block runs against a table held in the
// model's area; the name is served through its register pair.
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
// "retransmission_full_duplex_external_memory" (0), "reordering" (0),
// "tx_buffer" (a session's transmit buffer, 65536), "tied_to" (the id of a
// core whose model takes the stack's events and received bytes). The memory
// figures and the counters are plain storage, zero at first.
//
// Control requests: "arp-seed INDEX IP MAC [static|dynamic]" puts an entry at
// a position (duplicates allowed); "arp-dump" lists the used positions as
// "INDEX IP MAC static|dynamic" lines; "set NAME VALUE" sets a stack counter
// (NAME as in the table of counters below, etherrx_packet_count...); the
// engine's requests ("sessions", "open-stuck", "open-refuse",
// "malformed-event", "peer-reset", "corrupt-byte", "drop-byte", "swap-bytes":
// see models/tcp_ull.cpp).
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/arp_table.h"
#include "sim/models/engine_model.h"
#include "sim/models/fields.h"
#include "sim/models/stack_interfaces.h"
#include "sim/tcp_engine.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using qorl::sim::inverted;
namespace std_interface = qorl::sim::std_interface;
using field = qorl_hw_register_description;

// ---- Paging ----
constexpr field interface_count{0x110, 0, 16};
constexpr field session_count{0x104, 0, 16};
constexpr field session_select{0x200, 0, 16};
constexpr field session_flag{0x204, 0, 1};

// ---- Stack fields ----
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
constexpr field retransmission_full_duplex_external_memory{0x109, 0, 1};
constexpr field retransmission_external_memory_latency{0x10a, 0, 8};
constexpr field retransmission_memory_address_width{0x10b, 0, 8};
constexpr field retransmission_memory_data_width{0x10c, 0, 16};
constexpr field reordering{0x114, 0, 1};
constexpr field reordering_memory_address_width{0x115, 0, 8};
constexpr field reordering_memory_data_width{0x116, 0, 16};
constexpr field passive_close{0x190, 0, 1};
constexpr field maximum_segment_lifetime{0x194, 0, 32};
constexpr field name_index{0x308, 0, 16};
constexpr field name_data{0x30a, 0, 16};

// Stack counters: plain storage that "set NAME VALUE" changes.
constexpr qorl::sim::named_field counters[] = {
    {"etherrx_packet_count", {0x118, 0, 32}},
    {"etherrx_crc_error_count", {0x11c, 0, 32}},
    {"ethertx_packet_count", {0x120, 0, 32}},
    {"ipv4_rx_checksum_error_count", {0x140, 0, 32}},
    {"rx_tcp_checksum_errors", {0x144, 0, 32}},
    {"rx_fifo_backressure", {0x150, 0, 32}},
    {"rx_fifo_maximum_packet_count", {0x15c, 0, 32}},
    {"rx_fifo_used_packet_count", {0x160, 0, 32}},
    {"rx_fifo_max_available_words", {0x164, 0, 32}},
    {"rx_fifo_used_words", {0x168, 0, 32}},
    {"rx_reordering_count", {0x16c, 0, 32}},
    {"rx_reordering_recovered_packet_count", {0x170, 0, 32}},
    {"rx_reordering_stored_packet_count", {0x174, 0, 32}},
    {"rx_reordering_out_of_buffer_packet_count", {0x178, 0, 32}},
    {"rx_reordering_multigap_packet_count", {0x17c, 0, 32}},
};

// ---- Interface fields beside the STD ones (models/stack_interfaces.h) ----
constexpr field interface_vlan_priority{0x017, 4, 3};
constexpr field interface_vlan_drop_eligible{0x017, 7, 1};

// ---- Session fields (the selected session's page) ----
constexpr field session_fields[] = {
    {0x208, 0, 1},   // reset command
    {0x208, 1, 1},   // open command
    {0x208, 2, 1},   // close command
    {0x20a, 0, 1},   // open refused
    {0x20c, 0, 1},   // active open
    {0x20d, 0, 1},   // safe mode
    {0x20d, 1, 1},   // instant ack
    {0x20d, 2, 1},   // extra flag
    {0x20e, 0, 16},  // interface id
    {0x210, 0, 16},  // source port
    {0x212, 0, 16},  // peer port
    {0x214, 0, 32},  // peer address
    {0x218, 0, 16},  // maximum segment size
    {0x21a, 0, 16},  // window size
    {0x21c, 0, 8},   // option byte
    {0x220, 0, 1},   // option flag
    {0x224, 0, 32},  // initial sequence number
    {0x228, 0, 16},  // retry time-out
    {0x22c, 0, 32},  // retry memory mask
    {0x248, 0, 4},   // hardware session status
    {0x24c, 0, 32},  // rx next sequence number
    {0x250, 0, 32},  // rx last ack
    {0x254, 0, 32},  // tx next sequence number
    {0x258, 0, 32},  // tx last ack
    {0x25c, 0, 32},  // rx out-of-sequence maximum
    {0x260, 0, 32},  // retry current sequence number
    {0x264, 0, 8},   // retry current count
    {0x268, 0, 16},  // retry current date
    {0x26c, 0, 32},  // retry memory write pointer
    {0x270, 0, 32},  // retry memory read pointer
    {0x280, 0, 16},  // tx split size
    {0x284, 0, 16},  // remote MSS
    {0x288, 0, 16},  // remote window size
    {0x28a, 0, 8},   // remote window scale factor
    {0x28c, 0, 1},   // remote timestamp enabled
    {0x290, 0, 32},  // remote timestamp value
    {0x2a8, 0, 32},  // rx segment count
    {0x2b4, 0, 32},  // rx dropped segment count
    {0x2b8, 0, 32},  // rx out-of-sequence segment count
    {0x2c0, 0, 32},  // tx split count
    {0x2c8, 0, 32},  // tx ack-only count
    {0x2cc, 0, 32},  // rx discarded count
    {0x2d0, 0, 32},  // retry count
    {0x2d4, 0, 32},  // rx user packet count
    {0x2d8, 0, 32},  // rx user byte count
    {0x2dc, 0, 32},  // tx user packet count
    {0x2e0, 0, 32},  // tx user byte count
    {0x2e4, 0, 32},  // tx user drop count
    {0x2e8, 0, 32},  // rx user reordering packet count
    {0x2f0, 0, 8},   // congestion control: send fast retransmit
    {0x2f1, 0, 8},   // congestion control: duplicate ack count
    {0x2f2, 0, 8},   // congestion control state
    {0x2f4, 0, 32},  // congestion window
    {0x2f8, 0, 32},  // congestion threshold
    {0x2fc, 0, 32},  // congestion recover sequence number
    {0x300, 0, 32},  // credit events sent
    {0x304, 0, 32},  // tx user bytes sent
};

// ---- ARP table command block ----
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

constexpr qorl::sim::reset_value resets[] = {
    {interface_count, "interfaces", 4},
    {session_count, "sessions", 32},
    {arp_server_disable, "arp_server", 1, inverted},
    {icmp_server_disable, "icmp_server", 1, inverted},
    {checksum_verification_disable, "checksum_verification", 1, inverted},
    {arp_client_timeout, "arp_client_timeout", 1000},
    {dynamic_lifetime, "dynamic_lifetime", 300},
    {syn_retry_timeout, "syn_retry_timeout", 3},
    {passive_close, "passive_close", 0},
    {maximum_segment_lifetime, "maximum_segment_lifetime", 30000},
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
    {reordering, "reordering", 0},
    {arp_block.start, nullptr, 0},
    {arp_block.error, nullptr, 0},
    {name_index, nullptr, 0},
};

uint32_t pages(const core_config& config, std::string_view name, uint64_t fallback) {
    return qorl::sim::capped_param(config, name, fallback, 0xffff);
}

class tcp_std_model : public qorl::sim::engine_model<qorl::sim::tcp::hooks> {
  public:
    tcp_std_model() : engine_model({name_index, name_data}) {}

    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    // The ARP table, then the TCP engine's sessions.
    size_t area_size(const core_config& config) const override {
        return qorl::sim::arp_table_area_size(config) + qorl::sim::tcp::area_size(config);
    }

    size_t area_reserved(const core_config& config) const override {
        return qorl::sim::arp_table_area_size(config) + qorl::sim::tcp::area_reserved(config);
    }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            std_interface::block(interface_count, pages(config, "interfaces", 4)),
            {session_count,
             session_select,
             session_flag,
             {{0x208, 0x307}},
             pages(config, "sessions", 32)},
        };
    }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map = {
            arp_client_timeout,
            arp_server_disable,
            checksum_verification_disable,
            icmp_server_disable,
            syn_retry_timeout,
            arp_block.start,
            arp_block.command,
            arp_block.error,
            arp_block.mac_parameter,
            arp_block.index_parameter,
            arp_block.ipv4_parameter,
            arp_block.mac_result,
            arp_block.ipv4_result,
            max_arp_entry_count,
            dynamic_lifetime,
            mtu,
            mss,
            rx_fifo_size,
            drop_tx_if_not_established,
            instant_ack,
            oos_seqnum,
            status_events,
            credit_events,
            retransmission_external_memory,
            retransmission_full_duplex_external_memory,
            retransmission_external_memory_latency,
            retransmission_memory_address_width,
            retransmission_memory_data_width,
            reordering,
            reordering_memory_address_width,
            reordering_memory_data_width,
            passive_close,
            maximum_segment_lifetime,
            name_index,
            name_data,
            std_interface::mac,
            std_interface::vlan_id,
            interface_vlan_priority,
            interface_vlan_drop_eligible,
            std_interface::address,
            std_interface::netmask,
            std_interface::gateway,
        };
        qorl::sim::add_fields(map, counters);
        map.insert(map.end(), std::begin(session_fields), std::end(session_fields));
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        declared.push_back({"table_size", 16});
        declared.push_back({"name", qorl::sim::text_parameter});
        declared.push_back({"tx_buffer", 32});
        declared.push_back({"tied_to", qorl::sim::text_parameter});
        return declared;
    }

    // 1: the ARP table of arp_table.h in the area; 2: the TCP engine after it;
    // 3: its delivery fault; 4: the states shown to reads; 5: the program
    // that opened each session; 7: the ends of the messages a session queued;
    // 8: the queues last, sparse.
    uint32_t state_version() const override { return 8; }

    qorl::sim::stack_kind stack() const override { return qorl::sim::stack_kind::tcp; }

    // The engine's network is every TCP stack of the card (and the IPv4 and
    // Ethernet cores that their own 506 reach), and a tied stack's FIX
    // engine core; the ARP table and the interfaces are the core's own.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        using namespace qorl::sim::hardware_id;
        return {{qorl::sim::reach_scope::card, {tcp_session_ull, tcp_std, fix_engine}}};
    }

    void init(core_context& context) override {
        qorl::sim::clear_arp_table(context);
        qorl::sim::apply_resets(context, resets);
        context.set(max_arp_entry_count, qorl::sim::arp_table_positions(context.config()));
        show_name(context);
        qorl::sim::tcp::init(context, where(context.config()));
    }

  protected:
    // The engine's part of the area follows the ARP table; the session block
    // is the second paged block.
    layout where(const core_config& config) const override {
        return {qorl::sim::arp_table_area_size(config), 1};
    }

    void own_write(core_context& context, const field& written) override {
        if (qorl::sim::overlaps(written, arp_block.start) && context.get(arp_block.start) == 1) {
            qorl::sim::run_arp_command(context, arp_block);
        }
    }

    std::vector<qorl::sim::control_request> own_requests(const core_config&) const override {
        std::vector<qorl::sim::control_request> rows = qorl::sim::arp_table_requests();
        rows.push_back(qorl::sim::set_request(counters));
        return rows;
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::tcp_std, tcp_std_model);

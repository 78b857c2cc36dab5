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
// (NAME as in the tables of counters, below and in tcp_engine_fields.h:
// etherrx_packet_count, rx_tcp_checksum_errors...); the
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
#include "sim/models/tcp_engine_fields.h"
#include "sim/tcp_engine.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using qorl::sim::inverted;
namespace std_interface = qorl::sim::std_interface;
using namespace qorl::sim::tcp_engine_fields;

// ---- Paging (the session block's fields are in tcp_engine_fields.h) ----
constexpr field interface_count{0x110, 0, 16};

// ---- Stack fields beside the TCP engine's ----
constexpr field arp_client_timeout{0x028, 0, 12};
constexpr field arp_server_disable{0x02c, 0, 1};
constexpr field checksum_verification_disable{0x03c, 0, 1};
constexpr field icmp_server_disable{0x050, 0, 1};
constexpr field max_arp_entry_count{0x09c, 0, 16};
constexpr field dynamic_lifetime{0x0a0, 0, 16};
constexpr field name_index{0x308, 0, 16};
constexpr field name_data{0x30a, 0, 16};

// Stack counters beside the engine's: plain storage that "set NAME VALUE"
// changes, as it does the engine's.
constexpr qorl::sim::named_field counters[] = {
    {"etherrx_packet_count", {0x118, 0, 32}},
    {"etherrx_crc_error_count", {0x11c, 0, 32}},
    {"ethertx_packet_count", {0x120, 0, 32}},
    {"ipv4_rx_checksum_error_count", {0x140, 0, 32}},
};

// ---- Interface fields beside the STD ones (models/stack_interfaces.h) ----
constexpr field interface_vlan_priority{0x017, 4, 3};
constexpr field interface_vlan_drop_eligible{0x017, 7, 1};

// ---- Session fields beside those both maps have ----
constexpr field session_safe_mode{0x20d, 0, 1};
constexpr field congestion_control_send_fast_retransmit{0x2f0, 0, 8};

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
             {session_page},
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
        qorl::sim::add_fields(map, stack_counters);
        map.insert(map.end(), std::begin(session_fields), std::end(session_fields));
        map.push_back(session_safe_mode);
        map.push_back(congestion_control_send_fast_retransmit);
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
    // 8: the queues last, sparse; 9: the bound of the sessions ever opened;
    // 10: the take-late hook.
    uint32_t state_version() const override { return 10; }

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
        std::vector<qorl::sim::named_field> settable(std::begin(counters), std::end(counters));
        settable.insert(settable.end(), std::begin(stack_counters), std::end(stack_counters));
        rows.push_back(qorl::sim::set_request(settable));
        return rows;
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::tcp_std, tcp_std_model);

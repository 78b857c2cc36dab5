// UDP standard stack core (60): the whole stack in one register map. Plain
// storage for the settings, counters, interface pages and the receive and
// transmit session pages; the name is served through its register pair. The
// core has no ARP table.
//
// Parameters (reset values): "interfaces" (pages, default 4), "rx_sessions"
// and "tx_sessions" (pages, default 32, at most 256: the select registers
// hold 8 bits), "name" (default the core's id), "mtu" (1500),
// "rx_fifo_size" and "tx_fifo_size" (maximum packet counts, 16),
// "arp_server", "icmp_server", "igmp" (1: on, so their disable flags start
// at 0), "arp_client_timeout" (1000).
#include <string>

#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

// Paging.
constexpr field interface_count{0x10c, 0, 16};
constexpr field interface_select{0x018, 0, 16};
constexpr field interface_flag{0x01c, 0, 1};
constexpr field rx_session_count{0x104, 0, 16};
constexpr field rx_session_select{0x200, 0, 8};
constexpr field rx_session_flag{0x204, 0, 1};
constexpr field tx_session_count{0x108, 0, 16};
constexpr field tx_session_select{0x300, 0, 8};
constexpr field tx_session_flag{0x304, 0, 1};

// Stack fields with reset values.
constexpr field arp_client_timeout{0x028, 0, 12};
constexpr field arp_server_disable{0x02c, 0, 1};
constexpr field icmp_server_disable{0x050, 0, 1};
constexpr field igmp_disable{0x054, 0, 1};
constexpr field mtu{0x100, 0, 16};
constexpr field rx_fifo_maximum_packet_count{0x106, 0, 8};
constexpr field tx_fifo_maximum_packet_count{0x10a, 0, 8};
constexpr field name_index{0x124, 0, 16};
constexpr field name_data{0x126, 0, 16};

constexpr uint64_t end_of_map = 0x32c;

uint32_t interfaces(const core_config& config) {
    return qorl::sim::capped_param(config, "interfaces", 4, 0xffff);
}
uint32_t rx_sessions(const core_config& config) {
    return qorl::sim::capped_param(config, "rx_sessions", 32, 256);
}
uint32_t tx_sessions(const core_config& config) {
    return qorl::sim::capped_param(config, "tx_sessions", 32, 256);
}

class udp_std_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            {interface_count,
             interface_select,
             interface_flag,
             {{0x010, 0x017}, {0x030, 0x03b}},
             interfaces(config)},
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

    void init(core_context& context) override {
        const core_config& c = context.config();
        context.set(interface_count, interfaces(c));
        context.set(rx_session_count, rx_sessions(c));
        context.set(tx_session_count, tx_sessions(c));

        context.set(arp_server_disable, c.param("arp_server", 1) == 0);
        context.set(icmp_server_disable, c.param("icmp_server", 1) == 0);
        context.set(igmp_disable, c.param("igmp", 1) == 0);
        context.set(arp_client_timeout, c.param("arp_client_timeout", 1000) & 0xfff);

        context.set(mtu, c.param("mtu", 1500) & 0xffff);
        context.set(rx_fifo_maximum_packet_count, c.param("rx_fifo_size", 16) & 0xff);
        context.set(tx_fifo_maximum_packet_count, c.param("tx_fifo_size", 16) & 0xff);

        context.set(name_index, 0);
        qorl::sim::show_name_chunk(context, name_index, name_data);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        if (qorl::sim::overlaps(written, name_index)) {
            qorl::sim::show_name_chunk(context, name_index, name_data);
        }
    }
};

}  // namespace

QORL_SIM_MODEL(60, udp_std_model);

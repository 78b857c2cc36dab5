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
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/model.h"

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
constexpr field arp_start{0x080, 0, 1};
constexpr field arp_command{0x081, 0, 2};
constexpr field arp_error{0x082, 0, 1};
constexpr field arp_mac_parameter{0x084, 0, 48};
constexpr field arp_index_parameter{0x08a, 0, 16};
constexpr field arp_ipv4_parameter{0x08c, 0, 32};
constexpr field arp_mac_result{0x090, 0, 48};
constexpr field arp_ipv4_result{0x098, 0, 32};

constexpr uint64_t end_of_map = 0x30c;

struct entry {
    uint32_t used;
    uint32_t dynamic;
    uint32_t ip;
    uint32_t reserved;
    uint64_t mac;
};

uint32_t positions(const core_config& config) {
    return static_cast<uint32_t>(std::min<uint64_t>(config.param("table_size", 16), 0xffff));
}

uint32_t pages(const core_config& config, std::string_view name, uint64_t fallback) {
    return static_cast<uint32_t>(std::min<uint64_t>(config.param(name, fallback), 0xffff));
}

bool parse_ip(const char* text, uint32_t& ip) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char extra = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255) {
        return false;
    }
    ip = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

bool parse_mac(const char* text, uint64_t& mac) {
    unsigned bytes[6];
    char extra = 0;
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &extra) != 6) {
        return false;
    }
    mac = 0;
    for (unsigned byte : bytes) {
        if (byte > 255) {
            return false;
        }
        mac = (mac << 8) | byte;
    }
    return true;
}

std::string print_entry(uint32_t index, const entry& e) {
    char text[96];
    std::snprintf(
        text, sizeof text, "%" PRIu32 " %u.%u.%u.%u %02x:%02x:%02x:%02x:%02x:%02x %s\n", index,
        (e.ip >> 24) & 0xff, (e.ip >> 16) & 0xff, (e.ip >> 8) & 0xff, e.ip & 0xff,
        static_cast<unsigned>((e.mac >> 40) & 0xff), static_cast<unsigned>((e.mac >> 32) & 0xff),
        static_cast<unsigned>((e.mac >> 24) & 0xff), static_cast<unsigned>((e.mac >> 16) & 0xff),
        static_cast<unsigned>((e.mac >> 8) & 0xff), static_cast<unsigned>(e.mac & 0xff),
        e.dynamic != 0 ? "dynamic" : "static");
    return text;
}

bool overlaps(const field& a, const field& b) {
    const uint64_t a_first = a.address * 8 + a.low;
    const uint64_t b_first = b.address * 8 + b.low;
    return a_first < b_first + b.width && b_first < a_first + a.width;
}

class tcp_std_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    size_t area_size(const core_config& config) const override {
        return positions(config) * sizeof(entry);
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
        std::memset(context.area(), 0, context.area_size());
        context.set(interface_count, pages(c, "interfaces", 4));
        context.set(session_count, pages(c, "sessions", 32));
        context.set(max_arp_entry_count, positions(c));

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

        context.set(arp_start, 0);
        context.set(arp_error, 0);
        context.set(name_index, 0);
        show_name_chunk(context);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        if (overlaps(written, arp_start) && context.get(arp_start) == 1) {
            run_arp_command(context);
        }
        if (overlaps(written, name_index)) {
            show_name_chunk(context);
        }
    }

    std::optional<std::string> control(core_context& context, std::string_view request) override {
        const std::string text(request);
        char word[32] = {};
        if (std::sscanf(text.c_str(), "%31s", word) != 1) {
            return std::nullopt;
        }
        if (std::strcmp(word, "arp-seed") == 0) {
            return seed(context, text);
        }
        if (std::strcmp(word, "arp-dump") == 0) {
            std::string reply;
            const entry* table = context.area_as<entry>();
            for (uint32_t i = 0; i < slots(context); ++i) {
                if (table[i].used != 0) {
                    reply += print_entry(i, table[i]);
                }
            }
            return reply;
        }
        return std::nullopt;
    }

  private:
    // Two characters a chunk, the first in the low byte; NUL past the end.
    static void show_name_chunk(core_context& context) {
        const std::string name = context.config().param_text("name", context.config().id);
        const uint64_t chunk = context.get(name_index);
        uint64_t value = 0;
        for (uint64_t i = 0; i < 2; ++i) {
            const uint64_t at = chunk * 2 + i;
            if (at < name.size()) {
                value |= static_cast<uint64_t>(static_cast<unsigned char>(name[at])) << (8 * i);
            }
        }
        context.set(name_data, value);
    }

    static uint32_t slots(core_context& context) {
        return static_cast<uint32_t>(context.area_size() / sizeof(entry));
    }

    // No check for duplicates: tests build tables the library must cope with.
    static std::string seed(core_context& context, const std::string& text) {
        unsigned index = 0;
        char ip_text[32] = {}, mac_text[32] = {}, kind[16] = "static";
        const int fields =
            std::sscanf(text.c_str(), "%*s %u %31s %31s %15s", &index, ip_text, mac_text, kind);
        uint32_t ip = 0;
        uint64_t mac = 0;
        const bool dynamic = std::strcmp(kind, "dynamic") == 0;
        if (fields < 3 || index >= slots(context) || !parse_ip(ip_text, ip) ||
            !parse_mac(mac_text, mac) || (!dynamic && std::strcmp(kind, "static") != 0)) {
            return "error: usage: arp-seed INDEX IP MAC [static|dynamic]";
        }
        context.area_as<entry>()[index] = entry{1, dynamic ? 1u : 0u, ip, 0, mac};
        return "ok";
    }

    static void run_arp_command(core_context& context) {
        entry* table = context.area_as<entry>();
        const uint32_t count = slots(context);
        const uint64_t mac = context.get(arp_mac_parameter);
        const uint32_t ip = static_cast<uint32_t>(context.get(arp_ipv4_parameter));
        const uint64_t index = context.get(arp_index_parameter);
        bool error = false;
        uint64_t out_mac = 0;
        uint64_t out_ip = 0;
        switch (context.get(arp_command)) {
            case 0: {  // add, static: refused when the address is held or no position is free
                entry* free_entry = nullptr;
                for (uint32_t i = 0; i < count && !error; ++i) {
                    if (table[i].used != 0 && table[i].ip == ip) {
                        error = true;
                    } else if (table[i].used == 0 && free_entry == nullptr) {
                        free_entry = &table[i];
                    }
                }
                if (!error && free_entry != nullptr) {
                    *free_entry = entry{1, 0, ip, 0, mac};
                } else {
                    error = true;
                }
                break;
            }
            case 1: {  // delete: the first entry holding both address and MAC
                error = true;
                for (uint32_t i = 0; i < count; ++i) {
                    if (table[i].used != 0 && table[i].ip == ip && table[i].mac == mac) {
                        table[i] = entry{};
                        error = false;
                        break;
                    }
                }
                break;
            }
            case 2:  // read: an empty or missing position is refused
                if (index < count && table[index].used != 0) {
                    out_mac = table[index].mac;
                    out_ip = table[index].ip;
                } else {
                    error = true;
                }
                break;
            default:  // flush of the learnt entries
                for (uint32_t i = 0; i < count; ++i) {
                    if (table[i].dynamic != 0) {
                        table[i] = entry{};
                    }
                }
                break;
        }
        context.set(arp_error, error ? 1 : 0);
        context.set(arp_mac_result, out_mac);
        context.set(arp_ipv4_result, out_ip);
        context.set(arp_start, 0);
    }
};

}  // namespace

QORL_SIM_MODEL(59, tcp_std_model);

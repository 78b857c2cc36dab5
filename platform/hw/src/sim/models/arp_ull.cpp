// ARP sub-core of a ULL stack (505): server switch, client time-out and the
// ARP table behind its command interface. The table lives in the model's area.
//
// Parameters: "table_size" (positions, default 16), "arp_server_available"
// and "arp_client_available" (minor 1 and later: the parts the core has,
// default 1), reset values "arp_server" (1), "arp_client_timeout" (1000),
// "dynamic_lifetime" (300).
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

constexpr qorl_hw_register_description server_enable{0x10, 0, 1};
constexpr qorl_hw_register_description client_timeout{0x28, 0, 12};
constexpr qorl_hw_register_description server_available{0x2c, 0, 1};
constexpr qorl_hw_register_description client_available{0x2c, 1, 1};
constexpr qorl_hw_register_description command_start{0x50, 0, 1};
constexpr qorl_hw_register_description command{0x51, 0, 2};
constexpr qorl_hw_register_description command_error{0x52, 0, 1};
constexpr qorl_hw_register_description command_mac{0x54, 0, 48};
constexpr qorl_hw_register_description command_index{0x5a, 0, 16};
constexpr qorl_hw_register_description command_ip{0x5c, 0, 32};
constexpr qorl_hw_register_description result_mac{0x60, 0, 48};
constexpr qorl_hw_register_description result_ip{0x68, 0, 32};
constexpr qorl_hw_register_description table_size{0x6c, 0, 16};
constexpr qorl_hw_register_description dynamic_lifetime{0x70, 0, 16};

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

bool covers(const qorl_hw_register_description& written,
            const qorl_hw_register_description& field) {
    const uint64_t first = written.address * 8 + written.low;
    const uint64_t last = first + written.width;
    const uint64_t field_first = field.address * 8 + field.low;
    return first < field_first + field.width && field_first < last;
}

class arp_ull_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return 0x74; }

    size_t area_size(const core_config& config) const override {
        return positions(config) * sizeof(entry);
    }

    void init(core_context& context) override {
        const core_config& config = context.config();
        std::memset(context.area(), 0, context.area_size());
        context.set(table_size, positions(config));
        if (config.minor >= 1) {
            context.set(server_available, config.param("arp_server_available", 1) != 0);
            context.set(client_available, config.param("arp_client_available", 1) != 0);
        }
        context.set(server_enable, config.param("arp_server", 1) != 0);
        context.set(client_timeout, config.param("arp_client_timeout", 1000) & 0xfff);
        context.set(dynamic_lifetime, config.param("dynamic_lifetime", 300) & 0xffff);
        context.set(command_start, 0);
        context.set(command_error, 0);
    }

    void on_write(core_context& context, const qorl_hw_register_description& field,
                  uint64_t) override {
        if (covers(field, command_start) && context.get(command_start) == 1) {
            run(context);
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
    static uint32_t slots(core_context& context) {
        return static_cast<uint32_t>(context.area_size() / sizeof(entry));
    }

    // "arp-seed INDEX IP MAC [static|dynamic]": an entry at a position, with
    // no check for duplicates (tests build tables the library must cope with).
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
        entry& e = context.area_as<entry>()[index];
        e = entry{1, dynamic ? 1u : 0u, ip, 0, mac};
        return "ok";
    }

    static void run(core_context& context) {
        entry* table = context.area_as<entry>();
        const uint32_t count = slots(context);
        const uint64_t kind = context.get(command);
        const uint64_t mac = context.get(command_mac);
        const uint32_t ip = static_cast<uint32_t>(context.get(command_ip));
        const uint64_t index = context.get(command_index);
        bool error = false;
        uint64_t out_mac = 0;
        uint64_t out_ip = 0;
        switch (kind) {
            case 0: {  // add: refused when the address is held or the table is full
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
        context.set(command_error, error ? 1 : 0);
        context.set(result_mac, out_mac);
        context.set(result_ip, out_ip);
        context.set(command_start, 0);
    }
};

}  // namespace

QORL_SIM_MODEL(505, arp_ull_model);

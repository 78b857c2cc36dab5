/*
 * Keeps a fixed-size ARP table in a model's area and works on it in two ways. run_arp_command
 * takes its parameters from register fields and puts the outcome back there, while the control
 * requests seed and print positions directly. Both paths share one array of entries, bounded by
 * slots(), so a seeded entry is visible to the next command. A position is free when its used word
 * is 0, and removal zeroes the whole entry. clear_arp_table has to come before the first command
 * wherever the area may hold old bytes.
 */
#include "sim/models/arp_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace qorl::sim {
namespace {

// One position, 24 bytes long. The first octet of ip is in its top byte, and the first byte of mac
// is in bits 47 to 40.
struct entry {
    uint32_t used;
    uint32_t dynamic;
    uint32_t ip;
    uint32_t reserved;
    uint64_t mac;
};

// The table is at the front of the area, which may hold more (the 59's TCP
// sessions follow it).
uint32_t slots(core_context& context) {
    // The smaller bound wins, so an area of size 0 gives 0 positions and the loops over the table
    // never touch its pointer.
    return static_cast<uint32_t>(std::min<size_t>(arp_table_positions(context.config()),
                                                  context.area_size() / sizeof(entry)));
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
        // Each byte pushes the earlier ones up, so 02:00:00:00:00:01 ends as 0x020000000001. On a
        // refusal mac may hold part of the address.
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

// No check for duplicates: tests build tables the library must cope with.
std::string seed(core_context& context, const std::string& text) {
    unsigned index = 0;
    char ip_text[32] = {}, mac_text[32] = {}, kind[16] = "static";
    // %*s skips the request's own name. Without a fourth word, kind keeps its preset "static" and
    // fields is 3.
    const int fields =
        std::sscanf(text.c_str(), "%*s %u %31s %31s %15s", &index, ip_text, mac_text, kind);
    uint32_t ip = 0;
    uint64_t mac = 0;
    const bool dynamic = std::strcmp(kind, "dynamic") == 0;
    // The index is checked here, before the area is used, so a table without positions refuses
    // every seed.
    if (fields < 3 || index >= slots(context) || !parse_ip(ip_text, ip) ||
        !parse_mac(mac_text, mac) || (!dynamic && std::strcmp(kind, "static") != 0)) {
        return "error: usage: arp-seed INDEX IP MAC [static|dynamic]";
    }
    context.area_as<entry>()[index] = entry{1, dynamic ? 1u : 0u, ip, 0, mac};
    return "ok";
}

std::string dump(core_context& context) {
    std::string reply;
    const entry* table = context.area_as<entry>();
    for (uint32_t i = 0; i < slots(context); ++i) {
        if (table[i].used != 0) {
            reply += print_entry(i, table[i]);
        }
    }
    return reply;
}

}  // namespace

uint32_t arp_table_positions(const core_config& config) {
    // The cap keeps every position within a 16-bit index.
    return static_cast<uint32_t>(std::min<uint64_t>(config.param("table_size", 16), 0xffff));
}

size_t arp_table_area_size(const core_config& config) {
    return arp_table_positions(config) * sizeof(entry);
}

void clear_arp_table(core_context& context) {
    if (void* table = context.area()) {  // a table of size 0 has no area
        // Clears the table's own bytes only; what follows it in the area stays.
        std::memset(table, 0, size_t{slots(context)} * sizeof(entry));
    }
}

void run_arp_command(core_context& context, const arp_command_block& block) {
    entry* table = context.area_as<entry>();
    const uint32_t count = slots(context);
    const uint64_t mac = context.get(block.mac_parameter);
    const uint32_t ip = static_cast<uint32_t>(context.get(block.ipv4_parameter));
    const uint64_t index = context.get(block.index_parameter);
    bool error = false;
    uint64_t out_mac = 0;
    uint64_t out_ip = 0;
    switch (context.get(block.command)) {
        case 0: {  // add, static: refused when the address is held or no position is free
            entry* free_entry = nullptr;
            // The scan goes on past the first free position, because a later one may already hold
            // the address.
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
            // One entry goes per command: a seeded duplicate further on stays until the next
            // delete.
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
                // Static entries stay, and a flush that finds nothing is no error.
                if (table[i].dynamic != 0) {
                    table[i] = entry{};
                }
            }
            break;
    }
    // Both results are 0 except after a successful read. Start is cleared last, after the outcome
    // has been set.
    context.set(block.error, error ? 1 : 0);
    context.set(block.mac_result, out_mac);
    context.set(block.ipv4_result, out_ip);
    context.set(block.start, 0);
}

std::vector<control_request> arp_table_requests() {
    return {
        {"arp-seed",
         {argument::text("INDEX"),
          argument::text("IP"),
          argument::text("MAC"),
          {"static|dynamic", argument_kind::word, true}},
         [](core_context& context, const request_words& words) -> request_reply {
             return seed(context, std::string(words.request));
         },
         "an entry at a position of the table (duplicates allowed)",
         "error: usage: arp-seed INDEX IP MAC [static|dynamic]"},
        {"arp-dump",
         {},
         [](core_context& context, const request_words&) -> request_reply { return dump(context); },
         "the used positions: INDEX IP MAC static|dynamic"},
    };
}

}  // namespace qorl::sim

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "color.h"
#include "qorl/v6/address.h"
#include "qorl/v6/arp.h"
#include "scopes.h"
#include "stacks.h"
#include "words.h"

namespace qorl::v6 {

namespace {

void write_usage() {
    std::cout << "Usage: qorl-net-hw-config arp show\n"
                 "       qorl-net-hw-config arp set server ( enable | disable )\n"
                 "       qorl-net-hw-config arp set reply_timeout TIMEOUT_MS\n"
                 "       qorl-net-hw-config arp table show\n"
                 "       qorl-net-hw-config arp table add IP_ADDR MAC_ADDR\n"
                 "       qorl-net-hw-config arp table delete IP_ADDR\n"
                 "       qorl-net-hw-config arp table find IP_ADDR\n"
                 "       qorl-net-hw-config arp table set lifetime LIFETIME_S\n"
                 "       qorl-net-hw-config arp table flush [ dynamic ]\n"
              << std::flush;
}

std::runtime_error unknown_action(char const* word) {
    return std::runtime_error(std::string("Unknown ACTION '") + word +
                              "', try 'qorl-net-hw-config arp help'");
}

std::runtime_error unknown_attribute(char const* word) {
    return std::runtime_error(std::string("Unknown attribute '") + word +
                              "', try 'qorl-net-hw-config arp help'");
}

// The registers hold 16 bits: a larger number is refused, never cut.
std::uint16_t read_16(char const* word, char const* name) {
    return static_cast<std::uint16_t>(read_number(word, 0xFFFF, name));
}

ipv4_address read_ip(char const* const*& begin, char const* const* end) {
    if (begin == end) {
        throw std::runtime_error("Expected IP_ADDR");
    }
    return ipv4_address(*begin++);
}

arp::arp create_arp(hw::v5::core& root, Application::StackType type, unsigned int index) {
    return select_stack<arp::arp>(root, type, index, any_stack);
}

void table_show(char const* const* begin, char const* const* end, arp::arp& arp) {
    ensure_end(begin, end);
    auto lifetime = arp.table_get_dynamic_lifetime();
    std::uint16_t const seconds = lifetime.access_value_or_throw();
    std::cout << "dynamic entry lifetime: " << seconds << "\n";
    std::cout << "arp table:\n";
    std::uint16_t const count = arp.table_get_max_entry();
    for (std::uint16_t position = 0; position < count; ++position) {
        auto entry = arp.table_get_entry(position);
        if (entry.failed) {
            continue;  // an empty position
        }
        auto const& value = entry.access_value_or_throw();
        std::cout << "\t" << Color::ipv4 << value.ip << Color::reset << "\t" << Color::mac
                  << value.mac << Color::reset << "\n";
    }
    std::cout << std::flush;
}

void show(char const* const* begin, char const* const* end, arp::arp& arp) {
    std::cout << "server: ";
    write_state(std::cout, arp.server_enabled());
    auto timeout = arp.get_client_timeout();
    std::uint16_t const milliseconds = timeout.access_value_or_throw();
    std::cout << "\nreply_timeout: " << milliseconds << "\n" << std::flush;
    table_show(begin, end, arp);
}

void set(char const* const* begin, char const* const* end, arp::arp& arp) {
    if (begin == end) {
        throw std::runtime_error("Expected { server | reply_timeout }");
    }
    char const* const attribute = *begin++;
    if (is_prefix(attribute, "server")) {
        if (begin == end) {
            throw std::runtime_error("Expected { enable | disable }");
        }
        char const* const state = *begin++;
        if (is_prefix(state, "enable")) {
            ensure_end(begin, end);
            arp.server_enable().access_value_or_throw();
        } else if (is_prefix(state, "disable")) {
            ensure_end(begin, end);
            arp.server_disable().access_value_or_throw();
        } else {
            throw unknown_attribute(state);
        }
    } else if (is_prefix(attribute, "reply_timeout")) {
        if (begin == end) {
            throw std::runtime_error("Expected TIMEOUT_MS");
        }
        std::uint16_t const timeout = read_16(*begin++, "TIMEOUT_MS");
        ensure_end(begin, end);
        arp.set_client_timeout(timeout).access_value_or_throw();
    } else {
        throw unknown_attribute(attribute);
    }
}

// Deletes every entry that can be read.
void flush_all(arp::arp& arp) {
    std::uint16_t const count = arp.table_get_max_entry();
    for (std::uint16_t position = 0; position < count; ++position) {
        auto entry = arp.table_get_entry(position);
        if (!entry.failed) {
            arp.table_delete_entry(entry.access_value_or_throw().ip).access_value_or_throw();
        }
    }
}

void table(char const* const* begin, char const* const* end, arp::arp& arp) {
    if (begin == end) {
        throw std::runtime_error("Expected { show | add | delete | find | set | flush }");
    }
    char const* const action = *begin++;
    if (is_prefix(action, "show")) {
        table_show(begin, end, arp);
    } else if (is_prefix(action, "add")) {
        ipv4_address const ip = read_ip(begin, end);
        if (begin == end) {
            throw std::runtime_error("Expected MAC_ADDR");
        }
        mac_address const mac(*begin++);
        ensure_end(begin, end);
        arp.table_add_entry(ip, mac).access_value_or_throw();
    } else if (is_prefix(action, "delete")) {
        ipv4_address const ip = read_ip(begin, end);
        ensure_end(begin, end);
        arp.table_delete_entry(ip).access_value_or_throw();
    } else if (is_prefix(action, "find")) {
        ipv4_address const ip = read_ip(begin, end);
        ensure_end(begin, end);
        auto found = arp.table_find_mac(ip);
        std::cout << found.access_value_or_throw() << "\n" << std::flush;
    } else if (is_prefix(action, "set")) {
        if (begin == end) {
            throw std::runtime_error("Expected lifetime");
        }
        char const* const attribute = *begin++;
        if (!is_prefix(attribute, "lifetime")) {
            throw unknown_action(attribute);
        }
        if (begin == end) {
            throw std::runtime_error("Expected LIFETIME_S");
        }
        std::uint16_t const lifetime = read_16(*begin++, "LIFETIME_S");
        ensure_end(begin, end);
        arp.table_set_dynamic_lifetime(lifetime).access_value_or_throw();
    } else if (is_prefix(action, "flush")) {
        if (begin == end) {
            flush_all(arp);
            return;
        }
        char const* const kind = *begin++;
        if (!is_prefix(kind, "dynamic")) {
            throw unknown_action(kind);
        }
        ensure_end(begin, end);
        arp.table_flush_dynamic_entries().access_value_or_throw();
    } else {
        throw unknown_action(action);
    }
}

}  // namespace

namespace ArpScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    arp::arp arp = create_arp(root, type, index);
    if (begin == end || is_prefix(*begin, "help")) {
        write_usage();
        return;
    }
    char const* const action = *begin++;
    if (is_prefix(action, "show")) {
        show(begin, end, arp);
    } else if (is_prefix(action, "set")) {
        set(begin, end, arp);
    } else if (is_prefix(action, "table")) {
        table(begin, end, arp);
    } else {
        throw unknown_action(action);
    }
}

}  // namespace ArpScope

}  // namespace qorl::v6

/*
 * Carries out the arp commands on one selected stack: showing and setting the server state and
 * reply timeout, and listing or editing the ARP table. Control goes down through keyword tables,
 * from run to set or table and on to one action, each level taking its word off the front of the
 * remaining ones. The actions that change settings or entries read and check their words before
 * the first write to the card. Failed results are turned into exceptions, which end the command.
 */
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "color.h"
#include "ip_prefix.h"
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

// The registers hold 16 bits: a larger number is refused, never cut.
std::uint16_t read_16(char const* word, char const* name) {
    // The limit is inclusive: 65535 is accepted, and the cast then loses nothing.
    return static_cast<std::uint16_t>(read_number(word, 0xFFFF, name));
}

// Takes begin by reference so that the caller's position moves past the address; table_add relies
// on this to find the MAC address next.
ipv4_address read_ip(char const* const*& begin, char const* const* end) {
    return read_ipv4(next_word(begin, end, "Expected IP_ADDR"), "IP_ADDR");
}

// The table's size: a table that was not read is no empty table.
std::uint16_t table_size(arp::arp const& arp) {
    return detail::count([&arp] { return arp.table_get_max_entry(); });
}

// The entry at a position, none when the core says the position is empty. A
// read that failed ends the command, whatever its errno (EBUSY from the lock
// or a register is no empty position): going on would report or flush a
// table that was not read.
std::optional<arp::arp_entry> position(arp::arp const& arp, std::uint16_t index) {
    // Kept in a named local so that the result outlives the access to its value on the next line.
    auto read = arp.table_read_position(index);
    return read.access_value_or_throw();
}

// A failed add may have reached the card before it failed (a command whose
// end or answer was not read): unless the table shows the entry absent, the
// user learns that it may be in place, where a retry finds it.
void add(arp::arp& arp, ipv4_address const& ip, mac_address const& mac) {
    auto added = arp.table_add_entry(ip, mac);
    if (!added.failed) {
        return;
    }
    // Refusals of the library itself, made before anything reached the card.
    for (std::errc const refusal :
         {std::errc::file_exists, std::errc::function_not_supported, std::errc::invalid_argument}) {
        // added has failed at this point, so on a match the call below throws the original error
        // and the table lookup is skipped.
        if (added.error == refusal) {
            added.access_value_or_throw();
        }
    }
    // The lookup settles whether the entry got in. A lookup failing with no_such_process shows
    // that it did not, and so does another MAC address under the same IP. A lookup failing for
    // another reason proves nothing, so absent stays false and the warning below is thrown.
    auto found = arp.table_find_mac(ip);
    bool const absent = found.failed ? found.error == std::errc::no_such_process
                                     : !(found.access_value_or_throw() == mac);
    if (absent) {
        added.access_value_or_throw();
    }
    throw std::system_error(added.error, "The entry may be in the ARP table");
}

// any_stack puts no limit of its own on the kind of stack, so the choice rests on type and index.
arp::arp create_arp(hw::v5::core& root, Application::StackType type, unsigned int index) {
    return select_stack<arp::arp>(root, type, index, any_stack);
}

void table_show(char const* const* begin, char const* const* end, arp::arp& arp) {
    // Comes before the first read and output, so a surplus word yields an error rather than a
    // table.
    ensure_end(begin, end);
    auto lifetime = arp.table_get_dynamic_lifetime();
    std::uint16_t const seconds = lifetime.access_value_or_throw();
    std::cout << "dynamic entry lifetime: " << seconds << "\n";
    std::cout << "arp table:\n";
    // This is the number of positions, not of entries in use, so the loop has to visit them all
    // and pass over the empty ones.
    std::uint16_t const count = table_size(arp);
    for (std::uint16_t index = 0; index < count; ++index) {
        std::optional<arp::arp_entry> const entry = position(arp, index);
        if (!entry) {
            continue;
        }
        std::cout << "\t" << Color::ipv4 << entry->ip << Color::reset << "\t" << Color::mac
                  << entry->mac << Color::reset << "\n";
    }
    std::cout << std::flush;
}

// Passes its remaining words to table_show, which checks that none are left and then appends the
// table to the report.
void show(char const* const* begin, char const* const* end, arp::arp& arp) {
    std::cout << "server: ";
    write_queried_state(std::cout, [&] { return arp.server_enabled(); });
    auto timeout = arp.get_client_timeout();
    std::uint16_t const milliseconds = timeout.access_value_or_throw();
    std::cout << "\nreply_timeout: " << milliseconds << "\n" << std::flush;
    table_show(begin, end, arp);
}

void set_server(char const* const* begin, char const* const* end, arp::arp& arp) {
    // Both the state word and the end of the line are checked before the server is switched, so a
    // mistyped command changes nothing.
    bool const on = read_enable(begin, end, "arp");
    ensure_end(begin, end);
    (on ? arp.server_enable() : arp.server_disable()).access_value_or_throw();
}

void set_reply_timeout(char const* const* begin, char const* const* end, arp::arp& arp) {
    std::uint16_t const timeout =
        read_16(next_word(begin, end, "Expected TIMEOUT_MS"), "TIMEOUT_MS");
    ensure_end(begin, end);
    arp.set_client_timeout(timeout).access_value_or_throw();
}

void set(char const* const* begin, char const* const* end, arp::arp& arp) {
    static keywords<action<arp::arp>> const attributes{
        {"server", set_server},
        {"reply_timeout", set_reply_timeout},
    };
    char const* const attribute = next_word(begin, end, "Expected { server | reply_timeout }");
    // The action found is called at once, with begin already past the attribute, so it starts at
    // its own value.
    attributes.value_or_throw(attribute, [&] { return unknown_attribute(attribute, "arp"); })(
        begin, end, arp);
}

// Deletes every entry, the empty positions skipped.
void flush_all(arp::arp& arp) {
    std::uint16_t const count = table_size(arp);
    // Entries are found by position but deleted by IP address. The first failure ends the loop by
    // an exception, and entries deleted before it stay deleted.
    for (std::uint16_t index = 0; index < count; ++index) {
        if (std::optional<arp::arp_entry> const entry = position(arp, index)) {
            arp.table_delete_entry(entry->ip).access_value_or_throw();
        }
    }
}

// The order of the reads is the order of the words: IP address, then MAC address. Goes through add
// rather than straight to the library, so that a failure with an uncertain outcome is reported as
// such.
void table_add(char const* const* begin, char const* const* end, arp::arp& arp) {
    ipv4_address const ip = read_ip(begin, end);
    mac_address const mac = read_mac(next_word(begin, end, "Expected MAC_ADDR"), "MAC_ADDR");
    ensure_end(begin, end);
    add(arp, ip, mac);
}

void table_delete(char const* const* begin, char const* const* end, arp::arp& arp) {
    ipv4_address const ip = read_ip(begin, end);
    ensure_end(begin, end);
    arp.table_delete_entry(ip).access_value_or_throw();
}

void table_find(char const* const* begin, char const* const* end, arp::arp& arp) {
    ipv4_address const ip = read_ip(begin, end);
    ensure_end(begin, end);
    // An address without an entry comes back as a failed result, so it ends in an error instead of
    // printed text.
    auto found = arp.table_find_mac(ip);
    std::cout << found.access_value_or_throw() << "\n" << std::flush;
}

void table_set(char const* const* begin, char const* const* end, arp::arp& arp) {
    char const* const attribute = next_word(begin, end, "Expected lifetime");
    // A prefix is enough here, so "life" is taken for "lifetime".
    if (!is_prefix(attribute, "lifetime")) {
        throw unknown_action(attribute, "arp");
    }
    std::uint16_t const lifetime =
        read_16(next_word(begin, end, "Expected LIFETIME_S"), "LIFETIME_S");
    ensure_end(begin, end);
    arp.table_set_dynamic_lifetime(lifetime).access_value_or_throw();
}

// Without a further word the whole table is emptied entry by entry through flush_all; with
// "dynamic" a single library call removes the dynamic entries alone.
void table_flush(char const* const* begin, char const* const* end, arp::arp& arp) {
    if (begin == end) {
        flush_all(arp);
        return;
    }
    // The test above has shown that a word is left, so begin can be read and advanced directly.
    char const* const kind = *begin++;
    if (!is_prefix(kind, "dynamic")) {
        throw unknown_action(kind, "arp");
    }
    ensure_end(begin, end);
    arp.table_flush_dynamic_entries().access_value_or_throw();
}

void table(char const* const* begin, char const* const* end, arp::arp& arp) {
    // The table actions share one signature, which lets set and flush read further words while
    // show, add, delete and find end the line themselves.
    static keywords<action<arp::arp>> const actions{
        {"show", table_show}, {"add", table_add}, {"delete", table_delete},
        {"find", table_find}, {"set", table_set}, {"flush", table_flush},
    };
    char const* const word =
        next_word(begin, end, "Expected { show | add | delete | find | set | flush }");
    actions.value_or_throw(word, [&] { return unknown_action(word, "arp"); })(begin, end, arp);
}

}  // namespace

namespace ArpScope {

// The stack is selected before the action word is looked up, so a type or index that matches no
// stack fails first, whatever the action.
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    static keywords<action<arp::arp>> const actions{
        {"help", usage_action<arp::arp, write_usage>},
        {"show", show},
        {"set", set},
        {"table", table},
    };
    arp::arp arp = create_arp(root, type, index);
    run_action(actions, "arp", begin, end, arp);
}

}  // namespace ArpScope

}  // namespace qorl::v6

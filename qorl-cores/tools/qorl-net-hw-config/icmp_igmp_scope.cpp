/*
 * Runs the "icmp" and "igmp" commands on one selected stack. Each run function selects its stack
 * first, then lets run_action look up the next word in a table of actions and call the match with
 * the words that follow. Showing writes a label and a queried state; changing a state throws if
 * the stack reports failure.
 */
#include <iostream>
#include <stdexcept>
#include <string>

#include "color.h"
#include "qorl/v6/icmp.h"
#include "qorl/v6/igmp.h"
#include "scopes.h"
#include "stacks.h"
#include "words.h"

namespace qorl::v6 {

namespace {

igmp::igmp create_igmp(hw::v5::core& root, Application::StackType type, unsigned int index) {
    // IGMP is offered only on the two UDP stack kinds of this mask, while ICMP below accepts
    // any_stack.
    return select_stack<igmp::igmp>(root, type, index, udp_std_stack | udp_ull_stack);
}

void write_icmp_usage() {
    std::cout << "Usage: qorl-net-hw-config icmp show\n"
                 "       qorl-net-hw-config icmp set server ( enable | disable )\n"
              << std::flush;
}

void write_igmp_usage() {
    std::cout << "Usage: qorl-net-hw-config igmp show\n"
                 "       qorl-net-hw-config igmp ( enable | disable )\n"
              << std::flush;
}

// The label goes out before the state is read.
void show_icmp(icmp::icmp& icmp) {
    std::cout << "server: ";
    write_queried_state(std::cout, [&] { return icmp.enabled(); });
    std::cout << "\n" << std::flush;
}

void show_igmp(igmp::igmp& igmp) {
    std::cout << "IGMP: ";
    write_queried_state(std::cout, [&] { return igmp.enabled(); });
    std::cout << "\n" << std::flush;
}

void icmp_set(char const* const* begin, char const* const* end, icmp::icmp& icmp) {
    char const* const attribute = next_word(begin, end, "Expected server");
    if (!is_prefix(attribute, "server")) {
        throw unknown_attribute(attribute, "icmp");
    }
    bool const on = read_enable(begin, end, "icmp");
    // The whole command is checked before the stack is touched, so a stray word after "enable"
    // leaves the server as it was.
    ensure_end(begin, end);
    (on ? icmp.enable() : icmp.disable()).access_value_or_throw();
}

}  // namespace

namespace IcmpScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    static keywords<action<icmp::icmp>> const actions{
        {"help", usage_action<icmp::icmp, write_icmp_usage>},
        {"show", show_action<icmp::icmp, show_icmp>},
        {"set", icmp_set},
    };
    // The stack is selected before the action word is looked up, so even "icmp help" needs a stack
    // that can be selected.
    icmp::icmp icmp = select_stack<icmp::icmp>(root, type, index, any_stack);
    run_action(actions, "icmp", begin, end, icmp);
}

}  // namespace IcmpScope

namespace IgmpScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    // Here "enable" and "disable" are actions themselves, where icmp takes them after "set
    // server".
    static keywords<action<igmp::igmp>> const actions{
        {"help", usage_action<igmp::igmp, write_igmp_usage>},
        {"show", show_action<igmp::igmp, show_igmp>},
        {"enable", switch_action<igmp::igmp, true>},
        {"disable", switch_action<igmp::igmp, false>},
    };
    // As with icmp, selection comes first, so "igmp help" also fails when no matching stack can be
    // selected.
    igmp::igmp igmp = create_igmp(root, type, index);
    run_action(actions, "igmp", begin, end, igmp);
}

}  // namespace IgmpScope

}  // namespace qorl::v6

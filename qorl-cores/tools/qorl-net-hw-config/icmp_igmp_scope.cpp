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

std::runtime_error icmp_unknown_attribute(char const* word) {
    return std::runtime_error(std::string("Unknown attribute '") + word +
                              "', try 'qorl-net-hw-config icmp help'");
}

igmp::igmp create_igmp(hw::v5::core& root, Application::StackType type, unsigned int index) {
    return select_stack<igmp::igmp>(root, type, index, udp_std_stack | udp_ull_stack);
}

}  // namespace

namespace IcmpScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    static keywords<action<icmp::icmp>> const actions{
        {"help",
         [](char const* const*, char const* const*, icmp::icmp&) {
             std::cout << "Usage: qorl-net-hw-config icmp show\n"
                          "       qorl-net-hw-config icmp set server ( enable | disable )\n"
                       << std::flush;
         }},
        {"show",
         [](char const* const*, char const* const*, icmp::icmp& icmp) {
             std::cout << "server: ";
             write_state(std::cout, icmp.enabled());
             std::cout << "\n" << std::flush;
         }},
        {"set",
         [](char const* const* begin, char const* const* end, icmp::icmp& icmp) {
             char const* const attribute = next_word(begin, end, "Expected server");
             if (!is_prefix(attribute, "server")) {
                 throw icmp_unknown_attribute(attribute);
             }
             bool const on = read_enable(begin, end, "icmp");
             ensure_end(begin, end);
             (on ? icmp.enable() : icmp.disable()).access_value_or_throw();
         }},
    };
    icmp::icmp icmp = select_stack<icmp::icmp>(root, type, index, any_stack);
    run_action(actions, "icmp", begin, end, icmp);
}

}  // namespace IcmpScope

namespace IgmpScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    static keywords<action<igmp::igmp>> const actions{
        {"help",
         [](char const* const*, char const* const*, igmp::igmp&) {
             std::cout << "Usage: qorl-net-hw-config igmp show\n"
                          "       qorl-net-hw-config igmp ( enable | disable )\n"
                       << std::flush;
         }},
        {"show",
         [](char const* const*, char const* const*, igmp::igmp& igmp) {
             std::cout << "IGMP: ";
             write_state(std::cout, igmp.enabled());
             std::cout << "\n" << std::flush;
         }},
        {"enable", switch_action<igmp::igmp, true>},
        {"disable", switch_action<igmp::igmp, false>},
    };
    igmp::igmp igmp = create_igmp(root, type, index);
    run_action(actions, "igmp", begin, end, igmp);
}

}  // namespace IgmpScope

}  // namespace qorl::v6

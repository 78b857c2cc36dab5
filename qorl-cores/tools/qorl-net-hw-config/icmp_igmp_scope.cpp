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
    icmp::icmp icmp = select_stack<icmp::icmp>(root, type, index, any_stack);
    if (begin == end || is_prefix(*begin, "help")) {
        std::cout << "Usage: qorl-net-hw-config icmp show\n"
                     "       qorl-net-hw-config icmp set server ( enable | disable )\n"
                  << std::flush;
        return;
    }
    char const* const action = *begin++;
    if (is_prefix(action, "show")) {
        std::cout << "server: ";
        write_state(std::cout, icmp.enabled());
        std::cout << "\n" << std::flush;
    } else if (is_prefix(action, "set")) {
        char const* const attribute = next_word(begin, end, "Expected server");
        if (!is_prefix(attribute, "server")) {
            throw icmp_unknown_attribute(attribute);
        }
        bool const on = read_enable(begin, end, "icmp");
        ensure_end(begin, end);
        (on ? icmp.enable() : icmp.disable()).access_value_or_throw();
    } else {
        throw std::runtime_error(std::string("Unknown ACTION '") + action +
                                 "', try 'qorl-net-hw-config icmp help'");
    }
}

}  // namespace IcmpScope

namespace IgmpScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    igmp::igmp igmp = create_igmp(root, type, index);
    if (begin == end || is_prefix(*begin, "help")) {
        std::cout << "Usage: qorl-net-hw-config igmp show\n"
                     "       qorl-net-hw-config igmp ( enable | disable )\n"
                  << std::flush;
        return;
    }
    char const* const action = *begin++;
    if (is_prefix(action, "show")) {
        std::cout << "IGMP: ";
        write_state(std::cout, igmp.enabled());
        std::cout << "\n" << std::flush;
    } else if (is_prefix(action, "enable")) {
        ensure_end(begin, end);
        igmp.enable().access_value_or_throw();
    } else if (is_prefix(action, "disable")) {
        ensure_end(begin, end);
        igmp.disable().access_value_or_throw();
    } else {
        throw std::runtime_error(std::string("Unknown ACTION '") + action +
                                 "', try 'qorl-net-hw-config igmp help'");
    }
}

}  // namespace IgmpScope

}  // namespace qorl::v6

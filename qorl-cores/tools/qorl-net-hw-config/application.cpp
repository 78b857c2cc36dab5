#include "application.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "qorl/hw/v5/hw.h"
#include "qorl/v6/lookup.h"
#include "scopes.h"
#include "words.h"

namespace qorl::v6::Application {

namespace {

void write_usage() {
    std::cout << "Usage: qorl-net-hw-config [ OPTIONS ] interface\n"
                 "Usage: qorl-net-hw-config [ OPTIONS ] arp\n"
                 "Usage: qorl-net-hw-config [ OPTIONS ] icmp\n"
                 "Usage: qorl-net-hw-config [ OPTIONS ] igmp\n"
                 "Usage: qorl-net-hw-config [ OPTIONS ] ethernet_filter\n"
                 "Usage: qorl-net-hw-config [ OPTIONS ] ethernet_flow_control\n"
                 "OPTIONS := { -a | --accelerator-id |\n"
                 "             -t | --stack-type STACK_TYPE |\n"
                 "             -s | --stack-index |\n"
                 "             -c | --color COLOR_MODE}\n"
                 "STACK_TYPE := { all | tcp_std | udp_std | tcp_ull | udp_ull | tcp | udp}\n"
                 "COLOR_MODE := { always | auto | never }\n"
              << std::flush;
}

}  // namespace

std::istream& operator>>(std::istream& in, StackType& type) {
    std::string word;
    in >> word;
    if (word == "tcp_std") {
        type = StackType::tcp_std;
    } else if (word == "udp_std") {
        type = StackType::udp_std;
    } else if (word == "tcp_ull") {
        type = StackType::tcp_ull;
    } else if (word == "udp_ull") {
        type = StackType::udp_ull;
    } else if (word == "all") {
        type = StackType::all;
    } else if (word == "tcp") {
        type = StackType::tcp;
    } else if (word == "udp") {
        type = StackType::udp;
    } else {
        throw std::runtime_error("Unknown stack type '" + word + "'");
    }
    return in;
}

void run(char const* const* begin, char const* const* end, std::string const& accelerator_text,
         StackType type, unsigned int index) {
    hw::v5::accelerator accelerator = create_accelerator(accelerator_text);
    hw::v5::mmio mmio = get_first_mmio(accelerator);
    hw::v5::core_tree tree = hw::v5::enumerate_cores(mmio);
    hw::v5::core root = tree.root();

    char const* const scope =
        next_word(begin, end, "Missing SCOPE argument, try 'qorl-net-hw-config help'");
    if (is_prefix(scope, "help")) {
        write_usage();
    } else if (is_prefix(scope, "interface")) {
        InterfaceScope::run(begin, end, root, type, index);
    } else if (is_prefix(scope, "arp")) {
        ArpScope::run(begin, end, root, type, index);
    } else if (is_prefix(scope, "icmp")) {
        IcmpScope::run(begin, end, root, type, index);
    } else if (is_prefix(scope, "igmp")) {
        IgmpScope::run(begin, end, root, type, index);
    } else if (is_prefix(scope, "ethernet_filter")) {
        FilterScope::run(begin, end, root, type, index);
    } else if (is_prefix(scope, "ethernet_flow_control")) {
        EthernetFlowControlScope::run(begin, end, root, type, index);
    } else {
        throw std::runtime_error(std::string("Unknown SCOPE '") + scope +
                                 "', try 'qorl-net-hw-config help'");
    }
}

}  // namespace qorl::v6::Application

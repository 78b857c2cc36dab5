/*
 * Opens the chosen accelerator and hands its root core to the scope named by the first word. The
 * stack type word is turned into a StackType by operator>>, and run passes that type and the stack
 * index on without interpreting them. The words after the scope word are left for the scope to
 * read. Hardware is opened before the scope word is looked at, so a failure to open is reported
 * ahead of a missing or unknown scope.
 */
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

// Abbreviations are off because "tcp" is a word of its own and also the start of "tcp_std" and
// "tcp_ull". An unknown word throws before the assignment, so type keeps its former value.
std::istream& operator>>(std::istream& in, StackType& type) {
    static options::word_table<StackType> const types{options::abbreviation::none,
                                                      {{"tcp_std", StackType::tcp_std},
                                                       {"udp_std", StackType::udp_std},
                                                       {"tcp_ull", StackType::tcp_ull},
                                                       {"udp_ull", StackType::udp_ull},
                                                       {"all", StackType::all},
                                                       {"tcp", StackType::tcp},
                                                       {"udp", StackType::udp}}};
    std::string const word = options::read_word(in);
    type = types.value_or_throw(
        word, [&] { return std::runtime_error("Unknown stack type '" + word + "'"); });
    return in;
}

void run(char const* const* begin, char const* const* end, std::string const& accelerator_text,
         StackType type, unsigned int index) {
    using scope_run = void (*)(char const* const* begin, char const* const* end, hw::v5::core& root,
                               StackType type, unsigned int index);
    // One signature for all scopes lets the table hold plain function pointers; the help entry
    // captures nothing, so it converts to one and ignores its arguments.
    static keywords<scope_run> const scopes{
        {"help", [](char const* const*, char const* const*, hw::v5::core&, StackType,
                    unsigned int) { write_usage(); }},
        {"interface", InterfaceScope::run},
        {"arp", ArpScope::run},
        {"icmp", IcmpScope::run},
        {"igmp", IgmpScope::run},
        {"ethernet_filter", FilterScope::run},
        {"ethernet_flow_control", EthernetFlowControlScope::run},
    };

    // These four locals live until the scope has returned, which keeps the hardware open while it
    // works on root.
    hw::v5::accelerator accelerator = create_accelerator(accelerator_text);
    hw::v5::mmio mmio = get_first_mmio(accelerator);
    hw::v5::core_tree tree = hw::v5::enumerate_cores(mmio);
    hw::v5::core root = tree.root();

    // Moves begin past the scope word, so the scope starts at its own first word.
    char const* const scope =
        next_word(begin, end, "Missing SCOPE argument, try 'qorl-net-hw-config help'");
    // The local name hides the enclosing function: the call below goes to the scope found here,
    // not back into this function.
    scope_run const run = scopes.value_or_throw(scope, [&] {
        return std::runtime_error(std::string("Unknown SCOPE '") + scope +
                                  "', try 'qorl-net-hw-config help'");
    });
    run(begin, end, root, type, index);
}

}  // namespace qorl::v6::Application

/*
 * Shows and changes the network interfaces of a stack: their IP settings, their link settings and
 * whether they are configured. InterfaceScope::run creates the net_interfaces object and
 * dispatches on the scope word; "ip" and "link" pass it on to run_settings_scope, which serves
 * both through a settings_scope holding their usage, show function and attribute table. Commands
 * with an optional interface number go through for_interfaces, while "set" demands a number and
 * hands the words after the attribute to that attribute's function. These functions read all their
 * words before changing the card, and failures travel up as exceptions.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "color.h"
#include "ip_prefix.h"
#include "qorl/v6/address.h"
#include "qorl/v6/net_interface.h"
#include "scopes.h"
#include "stacks.h"
#include "words.h"

namespace qorl::v6 {

namespace {

using net_interface::net_interfaces;

// Interface numbers are 16 bits wide: a larger one would reach another
// interface under the number typed.
std::uint16_t read_interface(char const* word) {
    // The limit makes the cast exact. Without it 65536 would wrap to 0 and act on interface 0.
    return static_cast<std::uint16_t>(read_number(word, 0xFFFF, "IF_INDEX"));
}

// One interface when a number is given, else every interface in turn.
template <typename Action>
void for_interfaces(char const* const* begin, char const* const* end, net_interfaces& interfaces,
                    Action action) {
    if (begin != end) {
        std::uint16_t const id = read_interface(*begin);
        // Checked before the action, so "configure 1 2" is refused without configuring interface
        // 1.
        ensure_end(begin + 1, end);
        action(id);
        return;
    }
    // The count answers 0 when its read fails: errno tells that from a stack
    // without interfaces.
    errno = 0;
    // errno is cleared just before the call because a value left by earlier work would make a true
    // count of 0 look like a failed read.
    std::uint16_t const count = interfaces.count();
    if (count == 0 && errno != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Failed to retrieve interface count");
    }
    // An exception from the action ends the loop. With three interfaces, a failure on 1 leaves the
    // change made to 0 in place and never reaches 2. A count of 0 does nothing and succeeds.
    for (std::uint16_t id = 0; id < count; ++id) {
        action(id);
    }
}

// The state is read before anything of the interface is written: a state
// that could not be read is an error, never shown as <UNCONFIGURED>.
void write_number_and_state(net_interfaces& interfaces, std::uint16_t id) {
    errno = 0;
    // A false answer alone is ambiguous, so errno, cleared above, decides between "not configured"
    // and "could not be read".
    bool const configured = interfaces.configured(id);
    if (!configured && errno != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Failed to retrieve state of interface " + std::to_string(id));
    }
    std::cout << Color::index << id << Color::reset << ": ";
    if (configured) {
        std::cout << Color::enabled << "<CONFIGURED>" << Color::reset;
    } else {
        std::cout << Color::disabled << "<UNCONFIGURED>" << Color::reset;
    }
}

// Gives the value of a result, or throws its error with text in front so that the operator sees
// which read failed. The parameter is a non-const reference, so callers must keep the result in a
// named variable, which also keeps it alive while they use the returned reference.
template <typename T>
T& value_or_throw(hw::v5::result<T>& outcome, std::string const& text) {
    if (outcome.failed) {
        throw std::system_error(outcome.error, text);
    }
    return outcome.access_value_or_throw();
}

// Sets an attribute of an interface from the words after the attribute.
using attribute_set = void (*)(net_interfaces& interfaces, std::uint16_t id,
                               char const* const* begin, char const* const* end);

// A scope of per-interface settings ("interface ip", "interface link"):
// "help", "show [IF_INDEX]" and "set IF_INDEX ATTRIBUTE ...".
struct settings_scope {
    // Used both to dispatch the action word and to name the scope when an attribute is unknown.
    char const* name;
    void (*usage)();
    // Writes one interface; for_interfaces calls it once for each number it visits.
    void (*show)(net_interfaces&, int);
    char const* missing_attribute;  // the error naming the attributes
    // Held by reference, so the table must outlive the scope; the two tables below are namespace
    // constants.
    keywords<attribute_set> const& attributes;
};

// Bundles what an action needs into the single target argument that run_action passes along. It
// only refers to its parts, so it must not outlive the run_settings_scope call that builds it.
struct settings {
    settings_scope const& scope;
    net_interfaces& interfaces;
};

// Reads the interface number, then the attribute, and leaves the rest to the attribute's function.
// For "set 3 vlan 100 voice" the id is 3 and the vlan function receives "100 voice".
void set_setting(char const* const* begin, char const* const* end, settings& target) {
    std::uint16_t const id = read_interface(next_word(begin, end, "Expected IF_INDEX"));
    char const* const attribute = next_word(begin, end, target.scope.missing_attribute);
    attribute_set const set = target.scope.attributes.value_or_throw(
        attribute, [&] { return unknown_attribute(attribute, target.scope.name); });
    try {
        set(target.interfaces, id, begin, end);
    } catch (std::system_error const& error) {
        // A configured ULL interface refuses every change with EBUSY; said so
        // only when the card shows it configured.
        if (error.code() != std::errc::device_or_resource_busy ||
            !target.interfaces.configured(id)) {
            // Rethrows the original error unchanged: either it is not EBUSY, or the interface is
            // not configured and the advice below would mislead.
            throw;
        }
        throw std::runtime_error("Interface " + std::to_string(id) +
                                 " is configured and refuses changes: unconfigure it first "
                                 "(interface unconfigure " +
                                 std::to_string(id) + ")");
    }
}

void run_settings_scope(settings_scope const& scope, char const* const* begin,
                        char const* const* end, net_interfaces& interfaces) {
    // This static table is built once and shared by both settings scopes. Its functions must
    // therefore take the scope from target: one that captured the scope parameter would stay bound
    // to the first call.
    static keywords<action<settings>> const actions{
        {"help",
         [](char const* const*, char const* const*, settings& target) { target.scope.usage(); }},
        {"show",
         [](char const* const* begin, char const* const* end, settings& target) {
             for_interfaces(begin, end, target.interfaces,
                            [&](std::uint16_t id) { target.scope.show(target.interfaces, id); });
         }},
        {"set", set_setting},
    };
    settings target{scope, interfaces};
    run_action(actions, scope.name, begin, end, target);
}

// Leading one bits, first byte first.
int prefix_length(ipv4_address const& netmask) {
    int length = 0;
    for (std::uint8_t byte : netmask.get()->bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((byte >> bit & 1) == 0) {
                return length;
            }
            ++length;
        }
    }
    return length;
}

void write_interface_usage() {
    std::cout << "Usage: qorl-net-hw-config interface { ip | link }\n"
                 "       qorl-net-hw-config interface [un]configure [ IF_INDEX ]\n"
              << std::flush;
}

void write_ip_usage() {
    std::cout << "Usage: qorl-net-hw-config interface ip show [ IF_INDEX ]\n"
                 "       qorl-net-hw-config interface ip set IF_INDEX gateway IP\n"
                 "       qorl-net-hw-config interface ip set IF_INDEX address IP_ADDRESS\n"
                 "IP_ADDRESS := IP/PREFIX\n"
              << std::flush;
}

void write_link_usage() {
    std::cout << "Usage: qorl-net-hw-config interface link show [ IF_INDEX ]\n"
                 "       qorl-net-hw-config interface link set IF_INDEX address MAC_ADDR\n"
                 "       qorl-net-hw-config interface link set IF_INDEX vlan VLAN_ID [ VLAN_PCP "
                 "[ VLAN_DEI ] ]\n"
                 "VLAN_PCP := { best_effort | background | excellent_effort |\n"
                 "              critical_application | video | voice |\n"
                 "              internetwork_control | network_control }\n"
                 "VLAN_DEI := { true | false }\n"
              << std::flush;
}

net_interfaces create_interfaces(hw::v5::core& root, Application::StackType type,
                                 unsigned int index) {
    return select_stack<net_interfaces>(root, type, index, any_stack);
}

}  // namespace

namespace IpScope {

void show(net_interfaces& interfaces, int interface) {
    // The int parameter only matches the signature in settings_scope. The numbers come from
    // for_interfaces as 16-bit values, so the cast loses nothing.
    auto const id = static_cast<std::uint16_t>(interface);
    write_number_and_state(interfaces, id);

    // By now the number and state are written and their line is still open. If this read throws,
    // end_partial_line finishes that line before main prints the error.
    auto config = interfaces.get_ip_config(id);
    auto& ip = value_or_throw(
        config, "Failed to retrieve IP configuration from interface " + std::to_string(interface));
    std::cout << "\n\tinet " << Color::ipv4 << ip.address << Color::reset << "/"
              << prefix_length(ip.netmask);

    auto gateway = interfaces.get_gateway(id);
    auto& address =
        value_or_throw(gateway, "Failed to retrieve gateway configuration from interface " +
                                    std::to_string(interface));
    // An all-zero gateway stands for none, so its line is left out.
    if (!(address == ipv4_address())) {
        std::cout << "\n\tgateway " << Color::ipv4 << address << Color::reset;
    }
    std::cout << "\n" << std::flush;
}

namespace {

keywords<attribute_set> const attributes{
    {"gateway",
     [](net_interfaces& interfaces, std::uint16_t id, char const* const* begin,
        char const* const* end) {
         // A word of white space alone leaves 0.0.0.0, no gateway.
         char const* const word = next_word(begin, end, "Expected IP");
         std::istringstream in(word);
         std::string text;
         ipv4_address gateway;
         if (in >> text) {
             gateway = read_ipv4(text, "IP");
         }
         // Words left over are refused before the gateway is changed.
         ensure_end(begin, end);
         interfaces.set_gateway(id, gateway).access_value_or_throw();
     }},
    {"address",
     [](net_interfaces& interfaces, std::uint16_t id, char const* const* begin,
        char const* const* end) {
         // Kept as a string because the refusal below quotes the prefix exactly as typed.
         std::string const value = next_word(begin, end, "Expected IP_ADDRESS");
         auto const [address, prefix] = read_ip_with_prefix(value);
         ensure_end(begin, end);
         // Named as typed: strtol turns a number too large for a long into
         // its limit.
         if (prefix < 0 || prefix > 32) {
             throw std::runtime_error("IPv4 prefix (" + value.substr(value.find('/') + 1) +
                                      ") can't be greater than 32");
         }
         // Address and netmask are set together in one call. netmask_of does not check its
         // argument, so the range test above has to come first: a prefix of 40 would otherwise
         // quietly become the mask of 32.
         interfaces.set_ip_config(id, {address, netmask_of(prefix)}).access_value_or_throw();
     }},
};

}  // namespace

void run(char const* const* begin, char const* const* end, net_interfaces& interfaces) {
    run_settings_scope(
        {"interface ip", write_ip_usage, show, "Expected { gateway | address }", attributes}, begin,
        end, interfaces);
}

}  // namespace IpScope

namespace LinkScope {

void show(net_interfaces& interfaces, int interface) {
    auto const id = static_cast<std::uint16_t>(interface);
    write_number_and_state(interfaces, id);

    auto mac = interfaces.get_mac(id);
    auto& address =
        value_or_throw(mac, "Failed to retrieve MAC from interface " + std::to_string(interface));
    // The MAC goes out before the VLAN is read, so it is still shown when that second read fails.
    std::cout << "\n\tlink " << Color::mac << address << Color::reset;

    auto vlan = interfaces.get_vlan_config(id);
    auto& config =
        value_or_throw(vlan, "Failed to retrieve VLAN from interface " + std::to_string(interface));
    // Identifier 0 is shown as no VLAN at all, and its priority and DEI are then not shown either.
    if (config.id != 0) {
        std::cout << "\n\tvlan " << net_interface::print_vlan_config(config);
    }
    std::cout << "\n" << std::flush;
}

namespace {

keywords<attribute_set> const attributes{
    {"address",
     [](net_interfaces& interfaces, std::uint16_t id, char const* const* begin,
        char const* const* end) {
         mac_address const mac = read_mac(next_word(begin, end, "Expected MAC_ADDR"), "MAC_ADDR");
         // The address is already parsed here, so neither a bad address nor an extra word reaches
         // set_mac.
         ensure_end(begin, end);
         interfaces.set_mac(id, mac).access_value_or_throw();
     }},
    {"vlan",
     [](net_interfaces& interfaces, std::uint16_t id, char const* const* begin,
        char const* const* end) {
         // Identifiers are 12 bits on the wire.
         net_interfaces::vlan_config config{};
         // The limit of 4095 also makes the cast to 16 bits exact. An identifier of 0 is accepted,
         // and show then writes no vlan line.
         config.id = static_cast<std::uint16_t>(
             read_number(next_word(begin, end, "Expected VLAN_ID"), 4095, "VLAN_ID"));
         // The optional words go by position, so DEI can only follow a PCP word: "100 voice true"
         // sets all three, "100" only the identifier.
         if (begin != end) {
             std::istringstream pcp(*begin++);
             std::string name;
             // A blank PCP word keeps the default priority, which lets DEI be given without naming
             // one.
             if (pcp >> name) {
                 config.pcp = net_interface::parse_vlan_pcp(name);
             }
             if (begin != end) {
                 std::istringstream dei(*begin++);
                 bool flag = false;
                 dei >> std::boolalpha >> flag;
                 config.dei = flag;
                 // Only this branch can have words left over; in the shorter forms begin has
                 // already reached end.
                 ensure_end(begin, end);
             }
         }
         // The configuration is built afresh and written whole. Setting "vlan 100" on an interface
         // that had a priority therefore puts PCP and DEI back to their defaults instead of
         // keeping them.
         interfaces.set_vlan_config(id, config).access_value_or_throw();
     }},
};

}  // namespace

void run(char const* const* begin, char const* const* end, net_interfaces& interfaces) {
    // The settings_scope built here is a temporary. It lives until run_settings_scope returns,
    // which is as long as the settings object inside refers to it.
    run_settings_scope(
        {"interface link", write_link_usage, show, "Expected { address | vlan }", attributes},
        begin, end, interfaces);
}

}  // namespace LinkScope

namespace InterfaceScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    // Scopes and direct actions share one table because IpScope::run and LinkScope::run have the
    // signature of an action.
    static keywords<action<net_interfaces>> const scopes{
        {"help", usage_action<net_interfaces, write_interface_usage>},
        {"ip", IpScope::run},
        {"link", LinkScope::run},
        {"unconfigure",
         [](char const* const* begin, char const* const* end, net_interfaces& interfaces) {
             // Without a number this unconfigures every interface of the stack, and the first
             // failure stops it.
             for_interfaces(begin, end, interfaces, [&](std::uint16_t id) {
                 interfaces.unconfigure(id).access_value_or_throw();
             });
         }},
        {"configure",
         [](char const* const* begin, char const* const* end, net_interfaces& interfaces) {
             for_interfaces(begin, end, interfaces, [&](std::uint16_t id) {
                 interfaces.configure(id).access_value_or_throw();
             });
         }},
    };
    // The interfaces are created before the scope word is read, so "interface help" also needs a
    // selectable stack.
    net_interfaces interfaces = create_interfaces(root, type, index);
    char const* const word =
        next_word(begin, end, "Missing SCOPE argument, try 'qorl-net-hw-config help'");
    // Looked up here and not through run_action, so that a missing or unknown word is reported as
    // a SCOPE. The local run hides the function of the same name, and the call below goes to the
    // chosen action.
    action<net_interfaces> const run = scopes.value_or_throw(word, [&] {
        return std::runtime_error(std::string("Unknown SCOPE '") + word +
                                  "', try 'qorl-net-hw-config interface help'");
    });
    run(begin, end, interfaces);
}

}  // namespace InterfaceScope

}  // namespace qorl::v6

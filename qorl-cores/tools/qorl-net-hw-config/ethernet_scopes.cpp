/*
 * Carries out the ethernet_filter and ethernet_flow_control commands. Each scope's run selects one
 * stack, wraps it, and lets a keyword table choose the action that works on the wrapper. The show
 * actions read state and numbers one after another and print them as they go, so a failed read
 * ends a report partway. The set actions read and check all their words first and touch the card
 * last.
 */
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "color.h"
#include "qorl/v6/ethernet_filter.h"
#include "qorl/v6/ethernet_flow_control.h"
#include "scopes.h"
#include "stacks.h"
#include "words.h"

namespace qorl::v6 {

namespace {

using filter_wrapper = ethernet_filter::ethernet_filter;
using flow_control_wrapper = ethernet_flow_control::ethernet_flow_control;

// TCP ULL stacks are counted before UDP ULL stacks, whatever the tree order.
filter_wrapper create_ethernet_filter(hw::v5::core& root, Application::StackType type,
                                      unsigned int index) {
    // A bit mask of the stack kinds that type allows; only the two ULL kinds are tested against
    // it, as no others are searched for a filter.
    unsigned const kinds = accepted_kinds(type);
    // Both kinds go into one list, so index counts across them: with two TCP ULL stacks and one
    // UDP ULL stack, the UDP one is third.
    std::vector<filter_wrapper> filters;
    for (stack_kind kind : {tcp_ull_stack, udp_ull_stack}) {
        if ((kinds & kind) != 0) {
            for (hw::v5::core const& stack : root.enumerate(hardware_id_of(kind))) {
                filters.emplace_back(stack);
            }
        }
    }
    return keep_stack(filters, index);
}

flow_control_wrapper create_ethernet_flow_control(hw::v5::core& root, Application::StackType type,
                                                  unsigned int index) {
    // Restricts the choice to UDP ULL stacks, whatever wider type was asked for.
    return select_stack<flow_control_wrapper>(root, type, index, udp_ull_stack);
}

// The number of sessions is not asked for but found by trying numbers from 0 until the filter
// refuses one.
void filter_show(filter_wrapper& filter) {
    std::cout << "filtering: ";
    write_queried_state(std::cout, [&] { return filter.is_enabled(); });
    std::cout << "\nunicast_promiscuous: ";
    write_queried_state(std::cout, [&] { return filter.unicast_promiscuous_enabled(); });
    std::cout << "\nUDP session copy: ";
    // The first number past the filter's sessions fails with ERANGE, and
    // every number on a filter without session copy with ENOSYS; any other
    // failure (a lock, a read) is an error, not the end of the list.
    std::uint32_t session = 0;
    // The counter is wider than the 16-bit session number so that it can reach 65536 and end the
    // loop; a 16-bit one would wrap to 0 and go on forever.
    for (; session <= std::numeric_limits<std::uint16_t>::max(); ++session) {
        auto copied = filter.udp_session_copy_enabled(static_cast<std::uint16_t>(session));
        if (copied.failed && (copied.error == std::errc::result_out_of_range ||
                              copied.error == std::errc::function_not_supported)) {
            break;
        }
        bool const on = copied.access_value_or_throw();
        // Starts a new line before sessions 0, 4, 8 and so on, giving four to a row.
        if (session % 4 == 0) {
            std::cout << "\n";
        }
        std::cout << "\t" << session << ": ";
        write_state(std::cout, on);
    }
    // Still 0 only if the very first number was refused, so there was no session to list.
    if (session == 0) {
        std::cout << Color::disabled << "unavailable" << Color::reset;
    }
    std::cout << "\n" << std::flush;
}

// Reads the attribute, then the state, then a session number for udp_session_copy alone, as in
// "udp_session_copy enable 3".
void filter_set(char const* const* begin, char const* const* end, filter_wrapper& filter) {
    enum which_t { filtering, unicast_promiscuous, udp_session_copy };
    static keywords<which_t> const attributes{
        {"filtering", filtering},
        {"unicast_promiscuous", unicast_promiscuous},
        {"udp_session_copy", udp_session_copy},
    };
    char const* const attribute =
        next_word(begin, end, "Expected { filtering | unicast_promiscuous | udp_session_copy }");
    which_t const which = attributes.value_or_throw(
        attribute, [&] { return unknown_attribute(attribute, "ethernet_filter"); });
    // Read ahead of the switch because each attribute takes the state as its next word.
    bool const on = read_enable(begin, end, "ethernet_filter");
    switch (which) {
        case filtering:
            // The end check sits in each case, not before the switch, because udp_session_copy
            // still has a word to read. In all three it precedes the change, so a surplus word
            // leaves the filter as it was.
            ensure_end(begin, end);
            (on ? filter.enable() : filter.disable()).access_value_or_throw();
            break;
        case unicast_promiscuous:
            ensure_end(begin, end);
            (on ? filter.enable_unicast_promiscuous() : filter.disable_unicast_promiscuous())
                .access_value_or_throw();
            break;
        case udp_session_copy: {
            // Session numbers are 16 bits: a larger one would reach another
            // session.
            auto const session = static_cast<std::uint16_t>(read_number(
                next_word(begin, end, "Expected UDP session id"), 0xFFFF, "UDP_SESSION_ID"));
            ensure_end(begin, end);
            (on ? filter.enable_udp_session_copy(session)
                : filter.disable_udp_session_copy(session))
                .access_value_or_throw();
            break;
        }
    }
}

// The bold token goes out before the value is read.
template <typename Read>
void write_number(char const* label, Read read, char const* unit) {
    // If the read then fails, the exception skips the reset below; with colour on, color_left_on
    // then reports the open token.
    std::cout << label << Color::bold;
    auto value = read();
    std::cout << value.access_value_or_throw() << Color::reset << unit;
}

// Each value is a separate read of the core, so the used buffer size and the pause frame count may
// belong to slightly different moments.
void flow_control_show(flow_control_wrapper& control) {
    std::cout << "ethernet_flow_control: ";
    write_queried_state(std::cout, [&] { return control.is_enabled(); });
    write_number(
        "\nbuffer size: ", [&] { return control.get_buffer_size(); }, "B");
    write_number(
        "\ninternal word size: ", [&] { return control.get_internal_word_size(); }, "B");
    write_number(
        "\nused buffer size: ", [&] { return control.get_used_buffer(); }, "B");
    write_number(
        "\ngenerated pause frame count: ", [&] { return control.get_pause_frame_count(); }, "");
    write_number(
        "\npause threshold: ", [&] { return control.get_pause_threshold(); }, "B");
    write_number(
        "\nresume threshold: ", [&] { return control.get_resume_threshold(); }, "B");
    write_number(
        "\npause length: ", [&] { return control.get_pause_time(); },
        " pause units (512 bit times)");
    std::cout << "\n" << std::flush;
}

// A number that the flow control takes; one that does not fit its register
// is refused, never cut.
struct number_setting {
    // Message for the case that the value is missing from the command line.
    char const* expected;
    // Largest value accepted. It must fit the number type of the setter behind set, because the
    // cast in set_number does not check.
    std::uint64_t max;
    char const* name;
    // Takes 64 bits for every setting, so that setters of different widths fit in one table.
    void (*set)(flow_control_wrapper& control, std::uint64_t value);
};

// Making the setter a template argument turns each combination into an ordinary function that
// number_setting can point to. The cast is exact because flow_control_set has already held the
// value to the setting's max: 0xFFFF for the 16-bit pause time, the 32-bit maximum for the
// thresholds.
template <typename Number, hw::v5::result<void> (flow_control_wrapper::*setter)(Number)>
void set_number(flow_control_wrapper& control, std::uint64_t value) {
    (control.*setter)(static_cast<Number>(value)).access_value_or_throw();
}

void flow_control_set(char const* const* begin, char const* const* end,
                      flow_control_wrapper& control) {
    constexpr std::uint64_t largest_threshold = std::numeric_limits<std::uint32_t>::max();
    static keywords<number_setting> const attributes{
        {"pause_threshold",
         {"Expected pause threshold in bytes", largest_threshold, "pause threshold",
          set_number<std::uint32_t, &flow_control_wrapper::set_pause_threshold>}},
        {"resume_threshold",
         {"Expected resume threshold in bytes", largest_threshold, "resume threshold",
          set_number<std::uint32_t, &flow_control_wrapper::set_resume_threshold>}},
        {"pause_time",
         {"Expected pause time value", 0xFFFF, "pause time",
          set_number<std::uint16_t, &flow_control_wrapper::set_pause_time>}},
    };
    char const* const attribute = next_word(begin, end, "Expected feature to set");
    // Looked up before the value is read, since the setting supplies the message, the limit and
    // the name for that read.
    number_setting const setting = attributes.value_or_throw(
        attribute, [&] { return unknown_attribute(attribute, "ethernet_flow_control"); });
    std::uint64_t const value =
        read_number(next_word(begin, end, setting.expected), setting.max, setting.name);
    // Last check before the write: a surplus word after the number leaves the register unchanged.
    ensure_end(begin, end);
    setting.set(control, value);
}

void write_filter_usage() {
    std::cout << "Usage: qorl-net-hw-config ethernet_filter show\n"
                 "       qorl-net-hw-config ethernet_filter set filtering ( enable | disable )\n"
                 "       qorl-net-hw-config ethernet_filter set unicast_promiscuous ( enable | "
                 "disable)\n"
                 "       qorl-net-hw-config ethernet_filter set udp_session_copy ( enable | "
                 "disable) UDP_SESSION_ID\n"
              << std::flush;
}

void write_flow_control_usage() {
    std::cout << "Usage: qorl-net-hw-config ethernet_flow_control show\n"
                 "       qorl-net-hw-config ethernet_flow_control ( enable | disable )\n"
                 "       qorl-net-hw-config ethernet_flow_control set pause_threshold "
                 "<THRESHOLD>\n"
                 "       qorl-net-hw-config ethernet_flow_control set resume_threshold "
                 "<THRESHOLD>\n"
                 "       qorl-net-hw-config ethernet_flow_control set pause_time <VALUE>\n"
              << std::flush;
}

}  // namespace

namespace FilterScope {

// Selects the filter before run_action looks at the action word, so even help needs a matching
// stack.
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    // The wrappers give functions with shorter parameter lists the common action signature;
    // filter_set has it already and reads its own words.
    static keywords<action<filter_wrapper>> const actions{
        {"help", usage_action<filter_wrapper, write_filter_usage>},
        {"show", show_action<filter_wrapper, filter_show>},
        {"set", filter_set},
    };
    filter_wrapper filter = create_ethernet_filter(root, type, index);
    run_action(actions, "ethernet_filter", begin, end, filter);
}

}  // namespace FilterScope

namespace EthernetFlowControlScope {

void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index) {
    // Enable and disable are actions of their own here, while the filter takes them as a state
    // word after an attribute. The bool template argument tells the two uses of switch_action
    // apart.
    static keywords<action<flow_control_wrapper>> const actions{
        {"help", usage_action<flow_control_wrapper, write_flow_control_usage>},
        {"show", show_action<flow_control_wrapper, flow_control_show>},
        {"set", flow_control_set},
        {"enable", switch_action<flow_control_wrapper, true>},
        {"disable", switch_action<flow_control_wrapper, false>},
    };
    // The wrapper is a local that outlasts run_action, so the chosen action can work on it by
    // reference.
    flow_control_wrapper control = create_ethernet_flow_control(root, type, index);
    run_action(actions, "ethernet_flow_control", begin, end, control);
}

}  // namespace EthernetFlowControlScope

}  // namespace qorl::v6

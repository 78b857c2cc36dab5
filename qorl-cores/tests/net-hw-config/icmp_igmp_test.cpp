// The icmp and igmp scopes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "boards.h"
#include "tool.h"

namespace qorl::config_test {
namespace {

// Covers the icmp and igmp scopes: switching the ICMP server and IGMP on and off, reading the
// state back with show, and the words each scope refuses. The switch is an action of its own in
// igmp but an attribute below "set server" in icmp, hence the opposite errors for "icmp enable"
// and "igmp set enable". The scopes also count differently: every stack kind answers icmp, while
// igmp sees UDP stacks only. Even "igmp help" needs a valid stack, unlike the top-level help.
INSTANTIATE_TEST_SUITE_P(
    icmp_igmp, failing_command,
    ::testing::Values(
        // enable and disable sit under set server in the icmp scope.
        failure_case{words("icmp enable"),
                     "Unknown ACTION 'enable', try 'qorl-net-hw-config icmp help'"},
        failure_case{words("icmp set"), "Expected server"},
        failure_case{words("icmp set client enable"),
                     "Unknown attribute 'client', try 'qorl-net-hw-config icmp help'"},
        failure_case{words("icmp set server"), "Expected { enable | disable }"},
        failure_case{words("icmp set server on"),
                     "Unknown attribute 'on', try 'qorl-net-hw-config icmp help'"},
        failure_case{words("icmp set server enable now"), "Spurious argument 'now'"},
        failure_case{words("igmp set enable"),
                     "Unknown ACTION 'set', try 'qorl-net-hw-config igmp help'"},
        failure_case{words("igmp enable now"), "Spurious argument 'now'"},
        failure_case{words("igmp disable now"), "Spurious argument 'now'"},
        // Only UDP stacks have IGMP.
        failure_case{words("-t tcp igmp show"), "Expected at least 1 stack(s)"},
        failure_case{words("-t tcp_ull -s 2 igmp help"), "Expected at least 3 stack(s)"},
        failure_case{words("-t tcp_std igmp"), "Expected at least 1 stack(s)"},
        failure_case{words("-s 2 igmp show"), "Expected at least 3 stack(s)"},
        failure_case{words("-s 5 icmp show"), "Expected at least 6 stack(s)"}));

class icmp_igmp_scopes : public config_tool {};

TEST_F(icmp_igmp_scopes, icmp_server_on_and_off_on_every_stack_kind) {
    // Each kind goes from enabled to disabled and back, with a separate run of the tool for every
    // step, so the report has to come from state that outlives a run.
    for (char const* type : {"tcp_ull", "udp_ull", "tcp_std", "udp_std"}) {
        EXPECT_EQ(run({"-t", type, "icmp", "show"}).out, "server: enabled\n") << type;
        change({"-t", type, "icmp", "set", "server", "disable"});
        EXPECT_EQ(run({"-t", type, "icmp", "show"}).out, "server: disabled\n") << type;
        // Extra words after show are ignored.
        EXPECT_EQ(run({"-t", type, "icmp", "show", "extra"}).out, "server: disabled\n") << type;
        change({"-t", type, "icmp", "set", "server", "enable"});
        EXPECT_EQ(run({"-t", type, "icmp", "show"}).out, "server: enabled\n") << type;
    }
}

TEST_F(icmp_igmp_scopes, a_refused_icmp_word_changes_nothing) {
    // The trailing word has to be found before anything is written. If the server were switched
    // off first, the command would fail and still leave the stack changed.
    EXPECT_EQ(run(words("icmp set server disable now")).status, 1);
    EXPECT_EQ(run(words("icmp show")).out, "server: enabled\n");
}

TEST_F(icmp_igmp_scopes, igmp_on_and_off_on_udp_stacks) {
    // Both kinds end enabled again, which the index check after the loop relies on.
    for (char const* type : {"udp_ull", "udp_std"}) {
        EXPECT_EQ(run({"-t", type, "igmp", "show"}).out, "IGMP: enabled\n") << type;
        change({"-t", type, "igmp", "disable"});
        EXPECT_EQ(run({"-t", type, "igmp", "show", "extra"}).out, "IGMP: disabled\n") << type;
        change({"-t", type, "igmp", "enable"});
        EXPECT_EQ(run({"-t", type, "igmp", "show"}).out, "IGMP: enabled\n") << type;
    }
    // With type all, the igmp scope counts UDP stacks only: index 1 is UDP STD.
    change(words("-s 1 igmp disable"));
    EXPECT_EQ(run(words("-t udp_std igmp show")).out, "IGMP: disabled\n");
    // The UDP ULL stack, index 0 in this scope, must stay as it was, so the change reached the
    // indexed stack alone.
    EXPECT_EQ(run(words("-t udp_ull igmp show")).out, "IGMP: enabled\n");
}

TEST_F(icmp_igmp_scopes, a_udp_stack_without_igmp_stops_the_scope_whatever_the_index) {
    // The first stack has IGMP and the second does not. The scope creates an IGMP object for every
    // UDP stack before it applies the index, so index 0 fails too, although its own stack would
    // do.
    use_board(board_of({ull_stack("first", 524, 0x10000),
                        ull_stack("second", 524, 0x20000, {.params = "\"igmp_available\": 0"})}));
    for (auto const& command :
         {words("igmp show"), words("-s 1 igmp show"), words("igmp help"), words("-s 5 igmp")}) {
        program_result result = run(command);
        EXPECT_EQ(result.status, 1) << ::testing::PrintToString(command);
        EXPECT_EQ(result.out, "");
        // For "-s 5" the creation error comes ahead of the stack count error, which would
        // otherwise ask for 6 stacks.
        EXPECT_EQ(result.err, "Failed to create IGMP: " + errno_text(EINVAL) + ".\n");
    }
    // The other scopes still work on that stack.
    EXPECT_EQ(run(words("-s 1 icmp show")).out, "server: enabled\n");
}

}  // namespace
}  // namespace qorl::config_test

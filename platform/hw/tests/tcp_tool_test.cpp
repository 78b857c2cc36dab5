// The TCP engine's requests through qorl-sim, as a shell test uses them on
// the default card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

// Works on one TCP stack from two sides: the test process opens sessions through the library,
// while qorl-sim, run as a separate program with the same environment variables, sets a fault on
// that stack and lists its sessions.
class tcp_tool : public qorl::testing::sim_test {
  protected:
    qorl::testing::program_result run(const std::vector<std::string>& arguments) {
        return qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), arguments,
                                          sim_.variables());
    }
};

TEST_F(tcp_tool, faults_set_from_the_shell_reach_the_program_and_sessions_are_listed) {
    opened card;
    tcp_stack stack(card, "std");
    stack.configure(0, ipv4("10.0.0.1"), 0x020000000001);

    auto refuse = run({"control", "tcp_std", "open-refuse", "1"});
    ASSERT_EQ(refuse.status, 0) << refuse.err;
    EXPECT_EQ(refuse.out, "ok\n");
    bool refused = false;
    // open returns 0 both times; the refusal shows only in the flag. The count of 1 is used up by
    // the first open, so the same session opens on the second.
    ASSERT_EQ(stack.open(4, false, 0, 5000, 0, 0, 40000, &refused), 0);
    EXPECT_TRUE(refused);
    ASSERT_EQ(stack.open(4, false, 0, 5000, 0, 0, 40000, &refused), 0);
    EXPECT_FALSE(refused);

    auto listed = run({"control", "tcp_std", "sessions"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Only the start of the listing is compared, so what follows the queued count is left open.
    EXPECT_EQ(listed.out.rfind("4 state 1 peer 0.0.0.0:0 queued 0", 0), 0u) << listed.out;

    auto bad = run({"control", "tcp_std", "open-stuck", "many"});
    expect_output(bad, 1, "",
                  "qorl-sim: the model of tcp_std refuses \"open-stuck many\": bad count\n");
}

}  // namespace
}  // namespace qorl::sim::testing

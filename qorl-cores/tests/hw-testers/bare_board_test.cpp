// The three tools on a card whose firmware holds none of their cores: the
// hardware error comes after the announcement, with status 1.
#include <cerrno>

#include "tool.h"

namespace qorl::hw_testers_test {
namespace {

// The only node is a root with hardware id 1 and no children, so a tool can open the card but
// finds no core to work on.
constexpr char const* bare_board = R"({"accelerators": [{"name": "bare", "mmios": [
    {"name": "bar0", "size": "0x100000", "root": {"id": "top", "hwid": 1, "base": "0x0"}}]}]})";

struct bare_case {
    char const* program;
    std::vector<std::string> arguments;
    // The exact standard output and standard error expected; the transceiver row has no
    // announcement, so its out is empty.
    std::string out;
    std::string err;
};

// Found by googletest through the namespace of bare_case; it names the program in failure messages
// instead of dumping the bytes of the struct.
void PrintTo(bare_case const& c, std::ostream* out) {
    *out << c.program;
}

class bare_card : public ::testing::TestWithParam<bare_case> {
  protected:
    // Built anew for each case. The tool is a separate process, so the board reaches it through
    // the variables passed to run_program.
    qorl::testing::sim_environment sim_{bare_board};
};

TEST_P(bare_card, refuses_after_the_announcement) {
    bare_case const& expected = GetParam();
    program_result const result = qorl::testing::run_program(
        qorl::testing::program_path(expected.program), expected.arguments, sim_.variables());
    expect_output(result, 1, expected.out, expected.err);
}

// The numbers after --reg-addr and --addr are read as hex without a prefix: 9f is announced as
// 0x9f and 50 as 0x50.
INSTANTIATE_TEST_SUITE_P(
    without_cores, bare_card,
    ::testing::Values(bare_case{"qorl-flash-tester",
                                {"-a", "bare", "-r", "--reg-addr", "9f", "-s", "3"},
                                "Reading register 0x9f\n",
                                "Failed to create flash management subsystem: " +
                                    errno_text(ESRCH) + "\n"},
                      bare_case{"qorl-i2c-tester",
                                {"-a", "0", "-b", "0", "-r", "--addr", "50", "-s", "1"},
                                "Reading 1 bytes from device at address 0x50 \n",
                                "Failed to create i2c object.: " + errno_text(ESRCH) + "\n"},
                      bare_case{"qorl-transceiver-tester",
                                {"-a", "bare", "--show"},
                                "",
                                "Cannot create transceiver subsystem\n"}));

}  // namespace
}  // namespace qorl::hw_testers_test

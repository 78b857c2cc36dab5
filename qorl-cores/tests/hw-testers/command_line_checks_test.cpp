// What Boost's parser lets through on the three tools' command lines: a
// negative number for an unsigned option (it would wrap onto a large one)
// and a word of no option (it would be dropped). Both are refused before the
// card is touched.
#include "tool.h"

namespace qorl::hw_testers_test {
namespace {

class command_line_checks : public tool_test {};

TEST_F(command_line_checks, negative_numbers_and_stray_words_are_refused) {
    struct {
        char const* program;
        std::vector<std::string> arguments;
        std::string err;
    } const cases[] = {
        {"qorl-flash-tester",
         {"-a", "0", "-r", "--section-id", "-1", "-s", "4"},
         "the argument ('-1') for option '--section-id' is invalid: it must not be negative"},
        {"qorl-flash-tester",
         {"-a", "0", "-r", "--size=-4294967295"},
         "the argument ('-4294967295') for option '--size' is invalid: it must not be negative"},
        {"qorl-flash-tester",
         {"-a", "0", "-r", "read", "-s", "4"},
         "unexpected argument 'read': every value follows its option"},
        {"qorl-i2c-tester",
         {"-a", "0", "-b", "-1", "-r", "--addr", "50"},
         "the argument ('-1') for option '--bus' is invalid: it must not be negative"},
        {"qorl-i2c-tester",
         {"-a", "0", "-b", "0", "-r", "50"},
         "unexpected argument '50': every value follows its option"},
        {"qorl-transceiver-tester",
         {"-a", "0", "--qsfp", "-1", "--reset"},
         "the argument ('-1') for option '--qsfp' is invalid: it must not be negative"},
        {"qorl-transceiver-tester",
         {"-a", "0", "-s", "all"},
         "unexpected argument 'all': every value follows its option"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.err);
        program_result const result = run(c.program, c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace qorl::hw_testers_test

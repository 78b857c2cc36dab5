// Board descriptions that cannot describe a card are refused with a message
// naming the file and the fault.
#include <gtest/gtest.h>

#include <string>

#include "card.h"
#include "qorl/testing/testing.h"
#include "sim/board.h"

namespace qorl::sim::testing {
namespace {

// Board texts with a fault are given to the parser or to a whole simulated card, and the tests
// check that the refusal names the fault. The helper wraps a root core and a list of streams in a
// board with one accelerator \"a\" and one MMIO of 0x10000 bytes, the size that the range cases
// are measured against. Parser tests expect a description_error; tests through the hardware calls
// expect error returns, errno and a message on stderr. The last two tests use valid boards, one of
// them to read versions and stream counters back.
std::string accelerator(const std::string& root, const std::string& streams = "[]") {
    return R"({"accelerators": [{"name": "a", "mmios": [{"name": "m", "size": "0x10000", "root": )" +
           root + R"(}], "streams": )" + streams + "}]}";
}

// The streams of the stack cases name this core by its id \"s\", so the id must stay in step with
// them.
const std::string tcp_stack_core =
    R"({"hwid": 106, "children": [{"id": "s", "hwid": 507, "base": "0x1000"}]})";
// Two list elements without the brackets, so that a case can append a third stream and close the
// list itself. Both directions are present, which leaves the appended stream as the only fault.
const std::string emi_pair =
    R"({"name": "TCP0_CHAN0_EMI", "dir": "a2c", "core": "s"},
       {"name": "TCP0_CHAN0_EMI", "dir": "c2a", "core": "s"})";

// Most limits are missed by little, to pin down where they lie. A core of 0x200 bytes at 0xff00
// ends at 0x10100, past the MMIO's 0x10000; the value 16 needs five bits and its field has four; a
// core of 0x1000 bytes at 0x1000 runs into one at 0x1800. A ring must be larger than the message
// it carries: 67 bytes are still too few for an MTU of 64.
TEST(descriptions, faults_are_named) {
    struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {"{", "not valid JSON"},
        {"{}", "no \"accelerators\""},
        {accelerator(R"({"hwid": 1, "base": "0xff00", "size": "0x200"})"), "outside its MMIO"},
        {accelerator(R"({"base": "0x0"})"), "has no \"hwid\""},
        {accelerator(R"({"hwid": 4242, "size": "0x80"})"), "smaller than the register map"},
        {accelerator(R"({"hwid": 1, "init": {"0x100": 1}, "size": "0x100"})"), "not a field"},
        {accelerator(R"({"hwid": 1, "init": {"0x0:0:4": 16}})"), "wider than its field"},
        {accelerator(R"({"hwid": 1, "major": 256})"), "out of range"},
        {accelerator(
             tcp_stack_core,
             "[" + emi_pair + R"(, {"name": "TCP1_CHAN0_DATA", "dir": "a2c", "core": "s"}])"),
         "does not match its stack"},
        {accelerator(
             tcp_stack_core,
             "[" + emi_pair + R"(, {"name": "UDP0_CHAN0_DATA", "dir": "a2c", "core": "s"}])"),
         "does not match its stack"},
        {accelerator(tcp_stack_core, R"([{"name": "TCP0_CHAN0_EMI", "dir": "a2c", "core": "s"}])"),
         "exactly one EMI stream in each direction"},
        {accelerator(
             tcp_stack_core,
             "[" + emi_pair + R"(, {"name": "TCP0_CHAN1_EMI", "dir": "c2a", "core": "s"}])"),
         "exactly one EMI stream in each direction"},
        {accelerator(tcp_stack_core,
                     "[" + emi_pair + R"(, {"name": "X", "dir": "a2c", "core": "t"}])"),
         "no core has the id \"t\""},
        {accelerator(R"({"hwid": 1})", R"([{"name": "X", "dir": "c2a", "loopback": "Y"}])"),
         "loopback names no a2c stream"},
        {accelerator(
             R"({"hwid": 1, "children": [{"id": "x", "hwid": 2}, {"id": "x", "hwid": 3}]})"),
         "two cores have the id \"x\""},
        {R"({"accelerators": [{"product_version": "1.2"}]})", "not MAJOR.MINOR.PATCH"},
        // Sizes a card cannot have, and cores that share addresses.
        {R"({"accelerators": [{"mmios": [{"size": "0xffffffffffffffff", "root": {"hwid": 1}}]}]})",
         "out of range"},
        {accelerator(R"({"hwid": 1, "size": "0x2000000"})"), "out of range"},
        {accelerator(R"({"hwid": 1, "children": [{"id": "x", "hwid": 2, "base": "0x1000"},
                                                 {"id": "y", "hwid": 3, "base": "0x1800"}]})"),
         "core \"x\" (base 0x1000, size 0x1000) overlaps core \"y\" (base 0x1800"},
        {accelerator(
             R"({"hwid": 1, "size": "0x2000", "children": [{"hwid": 2, "base": "0x1000"}]})"),
         "overlaps"},
        {accelerator(R"({"hwid": 1, "children": [
            {"id": "p", "hwid": 2, "base": "0x1000", "children": [{"hwid": 3, "base": "0x4000"}]},
            {"id": "q", "hwid": 4, "base": "0x3000"}]})"),
         "core \"p/3\" (base 0x4000, size 0x1000) lies outside the range of its parent \"p\""},
        {accelerator(R"({"hwid": 1, "children": [
            {"id": "p", "hwid": 2, "base": "0x2000", "children": [{"hwid": 3, "base": "0x1000"}]}]})"),
         "lies outside the range of its parent"},
        // Nesting beyond the limits.
        {accelerator(std::string(100, '[') + std::string(100, ']')), "nested more than 64 levels"},
        {[] {
             std::string core = R"({"hwid": 9, "size": "0x10"})";
             // Each round wraps the core in one object and one array, so 40 rounds add 80 levels
             // of JSON, past the limit of 64. The innermost core and the board around it only add
             // to that.
             for (int depth = 0; depth < 40; ++depth) {
                 core = R"({"hwid": 9, "size": "0x10", "children": [)" + core + "]}";
             }
             return accelerator(core);
         }(),
         "nested more than 64 levels"},
        // Streams and names.
        {accelerator(R"({"hwid": 1})", R"([{"name": "O", "dir": "a2c", "size": 64},
                                          {"name": "I", "dir": "c2a", "mtu": 64, "loopback": "O"}])"),
         "stream \"O\": its ring of 64 bytes cannot hold a message of the MTU of its loopback "
         "\"I\" (64 bytes)"},
        {accelerator(R"({"hwid": 1})", R"([{"name": "I", "dir": "c2a", "mtu": 64, "size": 67}])"),
         "stream \"I\": its ring of 67 bytes cannot hold a message of its MTU (64 bytes)"},
        {accelerator(R"({"hwid": 1})",
                     R"([{"name": "X", "dir": "a2c"}, {"name": "X", "dir": "a2c"}])"),
         "two a2c streams have the name \"X\""},
        {R"({"accelerators": [{"name": "a", "uid": "u"}, {"name": "b", "uid": "u"}]})",
         "two accelerators have the uid \"u\""},
        {R"({"accelerators": [{"name": "a\u0000b"}]})", "\"name\" holds a NUL character"},
        {accelerator(R"({"hwid": 1})", R"([{"name": "X\u0000Y", "dir": "a2c"}])"), "NUL character"},
    };
    // A case passes only if the parser throws. The fault may stand anywhere in the message, but
    // the file name has to come first.
    for (const auto& c : cases) {
        try {
            parse_board(c.text, "board.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const description_error& error) {
            std::string what = error.what();
            // A backward search that starts at position 0 can match only there, so this checks the
            // beginning of the message.
            EXPECT_EQ(what.rfind("board.json: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.fault), std::string::npos) << what;
        }
    }
}

TEST(descriptions, a_faulty_file_fails_every_call_with_one_message) {
    // The root core is twice as large as the MMIO that holds it, 0x20000 bytes against 0x10000.
    qorl::testing::sim_environment sim(accelerator(R"({"hwid": 1, "size": "0x20000"})"));
    ::testing::internal::CaptureStderr();
    // A count of 0 could also mean a board without accelerators, so errno has to tell the failure
    // apart. It is cleared first to show that this call set it.
    errno = 0;
    EXPECT_EQ(qorl_hw_count_accelerators(), 0u);
    EXPECT_EQ(errno, EINVAL);
    const qorl_hw_accelerator_descriptor* found[1];
    EXPECT_EQ(qorl_hw_enumerate_accelerators(nullptr, found, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_hw_shared_mutex_create("x"), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The message names the file by its path, which is taken from the variable that points the
    // simulator to the board. The variable must be set here, as a string cannot be made from a
    // null pointer.
    std::string file = std::getenv("QORL_SIM_BOARD");
    // The whole output is compared, not searched: three calls failed, and a second copy of the
    // message would make this fail.
    EXPECT_EQ(err, "qorl-hw: " + file +
                       ": accelerator \"a\" MMIO \"m\" core \"top\" (base 0x0, size 0x20000) lies "
                       "outside its MMIO of size 0x10000\n");
}

TEST(descriptions, cores_nested_deeper_than_the_limit_are_refused) {
    // Small enough for the JSON limit, deeper than the core limit.
    std::string core = R"({"hwid": 9, "size": "0x10"})";
    // Twenty rounds make 21 nested cores, over the limit of 16. In JSON they take 41 levels and
    // the board around them 5 more, so the total of 46 stays below 64 and the core limit is the
    // one that answers.
    for (int depth = 0; depth < 20; ++depth) {
        core = R"({"hwid": 9, "size": "0x10", "children": [)" + core + "]}";
    }
    try {
        parse_board(accelerator(core), "board.json");
        ADD_FAILURE() << "accepted";
    } catch (const description_error& error) {
        EXPECT_NE(std::string(error.what()).find("nested more than 16 levels"), std::string::npos)
            << error.what();
    }
}

TEST(descriptions, a_state_larger_than_a_card_can_have_is_refused) {
    // The ring alone asks for 0x80000000 bytes, which is 2048 MiB and twice what the whole state
    // may take.
    qorl::testing::sim_environment sim(
        accelerator(R"({"hwid": 1})", R"([{"name": "A", "dir": "a2c", "size": "0x80000000"}])"));
    ::testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(qorl_hw_count_accelerators(), 0u);
    EXPECT_EQ(errno, EINVAL);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the card's state would be larger than 1024 MiB"), std::string::npos) << err;
}

TEST(descriptions, a_core_without_product_version_and_stream_counters_set_by_a_test) {
    qorl::testing::sim_environment sim(accelerator(
        R"({"hwid": 1, "children": [
            {"id": "none", "hwid": 2, "base": "0x1000", "product_version": null},
            {"id": "given", "hwid": 3, "major": 4, "minor": 5, "base": "0x2000"}]})",
        R"([{"name": "A", "dir": "a2c"}])"));
    opened card("a");
    // Starts with numbers that no core here has, so the 4 and 5 read below must come from the
    // call.
    qorl_hw_product_version version{9, 9, 9};
    errno = 0;
    // An explicit null takes the product version away, and the call fails with ENOSYS. Leaving the
    // entry out does not: \"given\" then reports its major and minor, and the root, which states
    // no version at all, still succeeds.
    EXPECT_EQ(qorl_hw_core_get_product_version(card.core("none"), &version), -1);
    EXPECT_EQ(errno, ENOSYS);
    ASSERT_EQ(qorl_hw_core_get_product_version(card.core("given"), &version), 0);
    EXPECT_EQ(version.major, 4);
    EXPECT_EQ(version.minor, 5);
    ASSERT_EQ(qorl_hw_core_get_product_version(card.root(), &version), 0);

    // Five different values, so that two counters swapped on the way would show. The last one
    // fills all 32 bits, which a narrower or signed counter would not bring back.
    ASSERT_EQ(qorl_sim_stream_set_counters("A", 1, 2, 3, 4, 0xffffffff), 0);
    // The board has no stream \"B\". An unknown name is an error of its own, ESRCH, and errno
    // still held ENOSYS from the call above, so the new value is known to come from here.
    EXPECT_EQ(qorl_sim_stream_set_counters("B", 1, 2, 3, 4, 5), -1);
    EXPECT_EQ(errno, ESRCH);
    const qorl_hw_a2c_stream_descriptor* stream = nullptr;
    ASSERT_EQ(qorl_hw_accelerator_enumerate_all_a2c_streams(card.accelerator(), &stream, 1), 1);
    uint32_t counts[5] = {};
    EXPECT_EQ(qorl_hw_a2c_stream_descriptor_get_packet_count(stream, &counts[0]), 0);
    EXPECT_EQ(qorl_hw_a2c_stream_descriptor_get_backpressure(stream, &counts[1]), 0);
    EXPECT_EQ(qorl_hw_a2c_stream_descriptor_get_fifo_errors(stream, &counts[2]), 0);
    EXPECT_EQ(qorl_hw_a2c_stream_descriptor_get_truncated_count(stream, &counts[3]), 0);
    EXPECT_EQ(qorl_hw_a2c_stream_descriptor_get_errors(stream, &counts[4]), 0);
    // The descriptor is handed back only after the last counter was read through it; the counts
    // are copies and can be checked afterwards.
    qorl_hw_a2c_stream_put_descriptor(stream);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 2u);
    EXPECT_EQ(counts[2], 3u);
    EXPECT_EQ(counts[3], 4u);
    EXPECT_EQ(counts[4], 0xffffffffu);
}

TEST(descriptions, the_default_board_is_valid) {
    // The second argument stands where the other tests pass a file name.
    EXPECT_NO_THROW(parse_board(default_board_text(), "default"));
}

}  // namespace
}  // namespace qorl::sim::testing

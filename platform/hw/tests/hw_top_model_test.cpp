// The top-level core model through its raw registers: texts behind their
// register pairs, the parameter text of major 2, live uptime and the
// self-clearing reset bits.
#include <chrono>
#include <string>
#include <thread>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

using field = qorl_hw_register_description;

// The params text goes unescaped between the braces of a JSON object, so it must be
// comma-separated members such as "build_date": 7.
std::string hw_top_board(int major, const std::string& params) {
    return R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"id": "top", "hwid": 106,
      "major": )" +
           std::to_string(major) + R"(, "size": "0x100", "params": {)" + params + "}}}]}]}";
}

// Reads a text through an index register at pair and a data register two bytes above it, both 16
// bits wide: 0x24 uses 0x24 and 0x26. The zeroed buffer keeps the result terminated if the read
// fails.
std::string text(qorl_hw_core* core, uint64_t pair) {
    const field index{pair, 0, 16};
    const field data{pair + 2, 0, 16};
    char buffer[256] = {};
    EXPECT_EQ(qorl_hw_read_str(core, &index, &data, buffer, sizeof buffer), 0);
    return buffer;
}

TEST(hw_top_model, major_1_texts_and_values) {
    qorl::testing::sim_environment sim(
        hw_top_board(1, R"("board_name": "xilinx_u50", "identifier": 2748)"));
    opened card;
    qorl_hw_core* top = card.root();
    EXPECT_EQ(text(top, 0x24), "xilinx_u50");
    EXPECT_EQ(text(top, 0x14), "NONE");
    // 2748 is 0xabc.
    EXPECT_EQ(get(top, {0x4c, 0, 64}), 0xabcu);
    // Each byte from 0x38 holds its own distance from there, lowest first: 0x40 is 8 further on,
    // hence 0x0b0a0908.
    EXPECT_EQ(get(top, {0x38, 0, 32}), 0x03020100u);
    EXPECT_EQ(get(top, {0x40, 0, 32}), 0x0b0a0908u);
    EXPECT_EQ(get(top, {0x44, 0, 16}), 452u);
    EXPECT_EQ(get(top, {0x70, 0, 8}), 4u);
}

TEST(hw_top_model, major_2_parameter_text) {
    {
        qorl::testing::sim_environment sim(hw_top_board(2, R"("top_name": "t", "build_date": 7)"));
        opened card;
        const std::string params = text(card.root(), 0x10);
        // rfind from position 0 matches only at the start; the host name's value stays unchecked.
        EXPECT_EQ(params.rfind("TOP_NAME=t\nHOSTNAME=", 0), 0u) << params;
        EXPECT_NE(params.find("\nBUILD_DATE=7\n"), std::string::npos) << params;
    }
    {
        // A parameter itself called params replaces the whole generated text.
        qorl::testing::sim_environment sim(hw_top_board(2, R"("params": "A=b")"));
        opened card;
        EXPECT_EQ(text(card.root(), 0x10), "A=b");
    }
}

TEST(hw_top_model, uptime_runs_and_reset_bits_clear_themselves) {
    qorl::testing::sim_environment sim(hw_top_board(2, ""));
    opened card;
    qorl_hw_core* top = card.root();
    const field uptime{0x18, 0, 32};
    EXPECT_EQ(get(top, uptime), 0u);
    // Just over one second, so a count of whole seconds must have moved; a slow machine may show
    // more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_GE(get(top, uptime), 1u);

    const field module_reset{0x38, 1, 1};
    const field update{0x44, 0, 1};
    ASSERT_EQ(qorl_hw_write(top, &module_reset, 1), 0);
    EXPECT_EQ(get(top, module_reset), 0u);
    ASSERT_EQ(qorl_hw_write(top, &update, 1), 0);
    EXPECT_EQ(get(top, update), 0u);
    char reply[256] = {};
    ASSERT_EQ(qorl_sim_model_control(qorl_sim_core_of(top), "status", reply, sizeof reply), 0);
    // Reading 0 back can't tell a cleared bit from an ignored write; these counts show that each
    // write took effect once.
    EXPECT_STREQ(reply, "global 0\nmodule 1\nphy 0\nphy_selection 0x0\nupdates 1\n");
}

}  // namespace
}  // namespace qorl::sim::testing

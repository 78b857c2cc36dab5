// What models declare: their register map (strict mode refuses any other
// access), their parameters (the loader refuses unknown and over-wide ones),
// their reset values as rows, and the version of what they keep in the state.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"
#include "sim/board.h"
#include "sim/model.h"

namespace qorl::sim::testing {
namespace {

// A small model with a fixed register map, reset rows and parameters sits on a three-core board,
// and the tests check how the simulator uses what the model declares. The board text goes either
// straight to parse_board, where a bad parameter throws, or into a sim_environment, whose card is
// then opened and accessed. Two pieces of process-wide state steer the runs: the QORL_SIM_STRICT
// variable and the state version the model reports. The tests call qorl_sim_reload after a change
// to either before they look at its effect, and put the old value back for the tests that follow.
constexpr uint16_t declaring_model_id = 4243;

constexpr qorl_hw_register_description depth{0x10, 0, 16};
constexpr qorl_hw_register_description quiet_disable{0x14, 0, 1};
constexpr qorl_hw_register_description block_count{0x20, 0, 16};
constexpr qorl_hw_register_description block_select{0x24, 0, 16};
constexpr qorl_hw_register_description block_flag{0x26, 0, 1};
constexpr qorl_hw_register_description block_word{0x30, 0, 32};  // in the window

// A row holds a field, the parameter that sets it and a default. The default of an inverted row is
// in the parameter's terms: quiet 1 leaves quiet_disable at 0, and quiet 0 sets it to 1. With no
// parameter name, block_count starts at 2 whatever the board says.
constexpr reset_value resets[] = {
    {depth, "depth", 7},
    {quiet_disable, "quiet", 1, inverted},
    {block_count, nullptr, 2},
};

// Raised by a test to stand for a new build of the model.
uint32_t declared_state_version = 1;

class declaring_model : public model {
  public:
    uint64_t minimum_size(const core_config&) const override { return 0x40; }
    // The count, select and flag registers are named here and not in fields(), yet strict mode has
    // to let them through for a page change to work. The window 0x30 to 0x33 is exactly the four
    // bytes of block_word.
    std::vector<paged_block> paged_blocks(const core_config&) const override {
        return {{block_count, block_select, block_flag, {{0x30, 0x33}}, 2}};
    }
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {depth, quiet_disable, block_word};
    }
    // The reset rows double as parameter declarations, so the width of a row's field is also the
    // limit of its parameter: 16 bits for depth, 1 bit for quiet. The label belongs to no register
    // and is added by hand to have a text parameter to check.
    std::vector<parameter> parameters(const core_config&) const override {
        auto declared = parameters_of(resets);
        declared.push_back({"label", text_parameter});
        return declared;
    }
    // Reads the variable at the time of the call, so a test can change the version while the
    // process runs.
    uint32_t state_version() const override { return declared_state_version; }
    void init(core_context& context) override { apply_resets(context, resets); }
    // Clears the flag on a write that touches it in any way, not just on a write of exactly that
    // field. A 32-bit write at 0x24, for instance, also covers the flag's byte at 0x26.
    void on_write(core_context& context, const qorl_hw_register_description& field,
                  uint64_t) override {
        if (overlaps(field, block_flag)) {
            context.set(block_flag, 0);
        }
    }
};

// The board text below spells this id out as hwid 4243, so the two must change together.
QORL_SIM_MODEL(declaring_model_id, declaring_model);

// "strict" (declares its map), "loose" (the test model, which declares none)
// and "plain" (no model).
std::string declaring_board(const std::string& params = "{}") {
    // The params text is spliced in unquoted and must be a whole JSON object; the default is the
    // empty one.
    return R"({"accelerators": [{"name": "acc", "mmios": [{"name": "m", "size": "0x10000",
        "root": {"hwid": 106, "major": 1, "size": "0x1000", "children": [
          {"id": "strict", "hwid": 4243, "base": "0x1000", "size": "0x100", "params": )" +
           params + R"(},
          {"id": "loose", "hwid": 4242, "base": "0x2000", "size": "0x100"},
          {"id": "plain", "hwid": 77, "base": "0x3000", "size": "0x100"}]}}]}]})";
}

// Looks at a register from the simulator's side. It also works on fields that strict mode refuses,
// and it adds no line to the trace, which the refusal test relies on.
uint64_t peek(qorl_hw_core* core, qorl_hw_register_description field) {
    uint64_t value = 0;
    EXPECT_EQ(qorl_sim_peek(qorl_sim_core_of(core), &field, &value), 0);
    return value;
}

TEST(strict_mode, refuses_any_field_the_models_do_not_declare_with_efault_and_a_trace_line) {
    qorl::testing::sim_environment sim(declaring_board());
    opened card;
    qorl_hw_core* strict = card.core("strict");
    ASSERT_NE(strict, nullptr);
    qorl_sim_trace_start();
    // Declared fields, the paging registers and a window field pass.
    uint64_t value = 0;
    EXPECT_EQ(qorl_hw_write(strict, &depth, 300), 0);
    EXPECT_EQ(qorl_hw_read(strict, &depth, &value), 0);
    EXPECT_EQ(value, 300u);
    EXPECT_EQ(qorl_hw_change_page(strict, &block_count, &block_select, &block_flag, 1), 0);
    EXPECT_EQ(qorl_hw_write(strict, &block_word, 0xabcd), 0);
    // Drops the lines of the accepted accesses, so that each refused access below finds only its
    // own line.
    take_trace();

    // A line gives the direction, the core id, the field's offset, first bit and width, and the
    // value. A refused write shows the value it tried to store, a refused read shows 0.
    const struct {
        qorl_hw_register_description field;
        bool write;
        const char* line;
    } refused[] = {
        {{0x10, 0, 8}, false, "r strict 0x10 0 8 0x0"},    // part of a field
        {{0x10, 0, 32}, false, "r strict 0x10 0 32 0x0"},  // more than a field
        {{0x12, 0, 16}, true, "w strict 0x12 0 16 0x5"},   // between fields
        {{0x14, 1, 1}, true, "w strict 0x14 1 1 0x1"},     // the next bit
        {{0x30, 0, 16}, false, "r strict 0x30 0 16 0x0"},  // half a window field
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.line);
        errno = 0;
        if (r.write) {
            uint64_t before = peek(strict, r.field);
            // A one-bit field can hold no more than 1, so the value is picked by width; a 5 there
            // could be turned down for its size instead of for the missing declaration. The peeks
            // on either side show that a refused write stores nothing.
            EXPECT_EQ(qorl_hw_write(strict, &r.field, r.field.width == 1 ? 1 : 5), -1);
            EXPECT_EQ(peek(strict, r.field), before);
        } else {
            EXPECT_EQ(qorl_hw_read(strict, &r.field, &value), -1);
        }
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(take_trace(), std::vector<std::string>{r.line});
    }
    qorl_sim_trace_stop();

    // Cores whose models declare no map stay plain storage.
    for (const char* id : {"loose", "plain"}) {
        SCOPED_TRACE(id);
        // Nine bits from bit 3 reach from the byte at 0x81 into the one at 0x82, and 0x1ff sets
        // all nine, so a bit lost at the byte border would show.
        const qorl_hw_register_description odd{0x81, 3, 9};
        EXPECT_EQ(qorl_hw_write(card.core(id), &odd, 0x1ff), 0);
        EXPECT_EQ(qorl_hw_read(card.core(id), &odd, &value), 0);
        EXPECT_EQ(value, 0x1ffu);
    }
}

TEST(strict_mode, is_off_unless_asked_for) {
    qorl::testing::sim_environment sim(declaring_board());
    unsetenv("QORL_SIM_STRICT");
    qorl_sim_reload();
    {
        // The inner block closes the card before strict mode is switched on again and the
        // simulator reloaded.
        opened card;
        // The low half of depth, which strict mode refuses in the test above. Here it reads 7, the
        // low byte of the reset value.
        const qorl_hw_register_description half{0x10, 0, 8};
        uint64_t value = 0;
        EXPECT_EQ(qorl_hw_read(card.core("strict"), &half, &value), 0);
        EXPECT_EQ(value, 7u);
    }
    setenv("QORL_SIM_STRICT", "1", 1);
    qorl_sim_reload();
}

TEST(model_parameters, unknown_over_wide_and_mistyped_parameters_are_refused_with_their_place) {
    const std::string place =
        "board.json: accelerator \"acc\" MMIO \"m\" core \"strict\": parameter ";
    // The values sit on both sides of each limit: 65535 is the most that 16 bits hold and 65536
    // the first too many. Numbers may also come as hexadecimal text, and quiet takes true as well
    // as 0.
    const struct {
        std::string params;
        std::string fault;  // empty: accepted
    } cases[] = {
        {R"({"depth": 65535, "quiet": true, "label": "x"})", ""},
        {R"({"depth": "0xffff", "quiet": 0})", ""},
        {R"({"dpeth": 3})", place + "\"dpeth\" is not one that the core's models read"},
        {R"({"depth": 65536})", place + "\"depth\" 65536 does not fit its 16 bits"},
        {R"({"quiet": 2})", place + "\"quiet\" 2 does not fit its 1 bit"},
        {R"({"depth": -1})", place + "\"depth\" is not a non-negative number"},
        {R"({"depth": "deep"})", place + "\"depth\" is not a non-negative number"},
        {R"({"label": 5})", place + "\"label\" is not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        try {
            parse_board(declaring_board(c.params), "board.json");
            // Reached only if the board was accepted, so a case that names a fault fails here.
            EXPECT_EQ(c.fault, "");
        } catch (const description_error& error) {
            EXPECT_EQ(error.what(), c.fault);
        }
    }
}

TEST(model_parameters, cores_are_checked_by_what_their_models_declare) {
    // Wraps one core in the smallest board around it, so that a case need only spell out the core.
    const auto board = [](const std::string& core) {
        return R"({"accelerators": [{"name": "acc", "mmios": [{"name": "m", "size": "0x10000",
            "root": {"hwid": 106, "major": 1, "size": "0x1000", "children": [)" +
               core + "]}}]}]}";
    };
    const struct {
        std::string core;
        std::string fault;
    } cases[] = {
        // A core without a model has nobody to read a parameter.
        {R"({"id": "c", "hwid": 77, "base": "0x1000", "params": {"x": 1}})",
         "is not one that the core's models read"},
        // The standard stack models declare theirs.
        {R"({"id": "c", "hwid": 59, "major": 2, "minor": 3, "base": "0x1000",
             "params": {"mtu": 70000}})",
         "parameter \"mtu\" 70000 does not fit its 16 bits"},
        {R"({"id": "c", "hwid": 60, "major": 1, "minor": 5, "base": "0x1000",
             "params": {"checksum_verification": 0}})",
         "parameter \"checksum_verification\" is not one"},
        {R"({"id": "c", "hwid": 505, "base": "0x1000", "params": {"arp_client_timeout": 4096}})",
         "does not fit its 12 bits"},
        {R"({"id": "c", "hwid": 505, "base": "0x1000", "params": {"arp_client_timeout": 4095}})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.core);
        try {
            parse_board(board(c.core), "board.json");
            EXPECT_EQ(c.fault, "");
        } catch (const description_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
            // An empty fault is found in any message, so the search above would pass even if a
            // board that should be accepted were refused. This line catches that.
            EXPECT_FALSE(c.fault.empty()) << error.what();
        }
    }
}

// Each case starts a card of its own and peeks at the registers before anything is written, so the
// values are those that init left.
TEST(reset_rows, set_each_field_from_its_parameter_or_default) {
    const struct {
        std::string params;
        uint64_t depth;
        uint64_t quiet_disable;
    } cases[] = {
        {"{}", 7, 0},
        {R"({"depth": 9, "quiet": 0})", 9, 1},
        {R"({"quiet": 1})", 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        qorl::testing::sim_environment sim(declaring_board(c.params));
        opened card;
        EXPECT_EQ(peek(card.core("strict"), depth), c.depth);
        EXPECT_EQ(peek(card.core("strict"), quiet_disable), c.quiet_disable);
        EXPECT_EQ(peek(card.core("strict"), block_count), 2u);
    }
}

TEST(state_version, a_new_version_of_a_model_makes_the_card_anew) {
    qorl::testing::sim_environment sim(declaring_board());
    // This helper and the next open a card of their own and close it on return, so no card stays
    // open across a reload.
    const auto poke_depth = [](uint64_t value) {
        opened card;
        ASSERT_EQ(qorl_sim_poke(qorl_sim_core_of(card.core("strict")), &depth, value), 0);
    };
    const auto depth_now = [] {
        opened card;
        return peek(card.core("strict"), depth);
    };
    poke_depth(1234);
    qorl_sim_reload();
    EXPECT_EQ(depth_now(), 1234u);  // the same models keep the state

    declared_state_version = 2;
    qorl_sim_reload();
    EXPECT_EQ(depth_now(), 7u);  // same sizes, new version: reset values again
    // A value poked under version 2 must outlast the next reload. This shows that the new version
    // was kept with the new state, and that the state is not made anew each time.
    poke_depth(99);
    qorl_sim_reload();
    EXPECT_EQ(depth_now(), 99u);
    // The variable outlives the test, so it goes back to its first value.
    declared_state_version = 1;
}

}  // namespace
}  // namespace qorl::sim::testing

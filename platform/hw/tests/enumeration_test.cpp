// Finding accelerators, MMIOs and cores on the default and on a test board.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

using qorl::testing::sim_environment;
using qorl::testing::sim_test;

// Boards are searched through the public calls, and the accelerators, MMIOs, cores and streams
// found are compared with what the board describes. Lookups follow one pattern: a filter or a core
// id goes in, an array of descriptors or cores comes back with a count, and names are read through
// the properties. Descriptors from the enumerate calls are put back after use, and filters are
// destroyed by the test that made them. Some tests bring their own board; those built on sim_test
// check the default one, so a change to that board has to be repeated in their tables.
std::string name_of(const qorl_hw_properties* properties) {
    char buffer[64] = {};
    EXPECT_EQ(qorl_hw_prop_get_name(properties, buffer, sizeof buffer), 0);
    return buffer;
}

// A negative count skips the loop, so a failed call gives an empty list just as a filter without a
// match does. Each name is copied before its descriptor is put back.
std::vector<std::string> accelerators_matching(qorl_hw_filter* filter) {
    const qorl_hw_accelerator_descriptor* found[8] = {};
    ssize_t count = qorl_hw_enumerate_accelerators(filter, found, 8);
    std::vector<std::string> names;
    for (ssize_t i = 0; i < count; ++i) {
        names.push_back(name_of(qorl_hw_accelerator_get_properties(found[i])));
        qorl_hw_accelerator_put_descriptor(found[i]);
    }
    return names;
}

// Both accelerators have an MMIO called \"a\", so an MMIO name means something only within one
// accelerator.
const char* two_accelerators = R"({"accelerators": [
    {"name": "first", "mmios": [{"name": "a", "root": {"hwid": 106}},
                                {"name": "b", "root": {"hwid": 106}}]},
    {"name": "second", "mmios": [{"name": "a", "root": {"hwid": 106}}]}]})";

// A filter by position, by name or both, and the names it selects.
struct filter_case {
    // Left empty, the position sets no condition, which is different from position 0.
    std::optional<uint32_t> index;
    // Null sets no condition, while an empty text is a condition that no accelerator here meets.
    const char* name;
    std::vector<std::string> expected;
};

// Only the conditions that are present are set, so a case with neither gives a filter that lets
// everything through. The caller owns the result and must destroy it.
qorl_hw_filter* filter_of(const filter_case& c) {
    qorl_hw_filter* filter = qorl_hw_filter_create();
    if (c.index) {
        qorl_hw_filter_set_index(filter, *c.index);
    }
    if (c.name != nullptr) {
        qorl_hw_filter_set_name(filter, c.name);
    }
    return filter;
}

TEST(accelerator_filter, selects_by_position_and_by_exact_name) {
    sim_environment sim(two_accelerators);
    ASSERT_EQ(qorl_hw_count_accelerators(), 2u);
    // A position past the end selects nothing, and so does \"secon\", since a name has to match in
    // full. With both conditions set, both must hold: \"second\" is at position 1, so asking for
    // it at position 0 finds nothing.
    const filter_case cases[] = {
        {std::nullopt, nullptr, {"first", "second"}},
        {1, nullptr, {"second"}},
        {0, nullptr, {"first"}},
        {2, nullptr, {}},
        {std::nullopt, "second", {"second"}},
        {std::nullopt, "secon", {}},
        {std::nullopt, "", {}},
        {0, "second", {}},
    };
    for (const auto& c : cases) {
        qorl_hw_filter* filter = filter_of(c);
        EXPECT_EQ(accelerators_matching(filter), c.expected)
            << (c.name ? c.name : "-") << " " << (c.index ? int(*c.index) : -1);
        qorl_hw_filter_destroy(filter);
    }
}

TEST(mmio_filter, selects_by_position_and_by_name) {
    sim_environment sim(two_accelerators);
    // Positions are counted within the opened accelerator: \"a\" is 0 and \"b\" is 1, so the last
    // case, \"b\" at position 0, finds nothing.
    opened card("first");
    ASSERT_EQ(qorl_hw_accelerator_count_mmios(card.accelerator()), 2);
    const filter_case cases[] = {
        {1, nullptr, {"b"}}, {std::nullopt, "a", {"a"}}, {5, nullptr, {}}, {0, "b", {}}};
    for (const auto& c : cases) {
        qorl_hw_filter* filter = filter_of(c);
        const qorl_hw_mmio_descriptor* found[4] = {};
        ssize_t count = qorl_hw_accelerator_enumerate_mmios(card.accelerator(), filter, found, 4);
        std::vector<std::string> names;
        for (ssize_t i = 0; i < count; ++i) {
            names.push_back(name_of(qorl_hw_mmio_descriptor_get_properties(found[i])));
            qorl_hw_mmio_put_descriptor(found[i]);
        }
        EXPECT_EQ(names, c.expected);
        qorl_hw_filter_destroy(filter);
    }
}

TEST_F(sim_test, default_card_is_found_by_index_and_by_name) {
    opened by_index;
    opened by_name("sim0");
    // The uid is read from the card opened without a name and the index from the one opened by
    // name, so each way of opening is checked by a property it was not given.
    char uid[32] = {};
    EXPECT_EQ(qorl_hw_prop_get_uid(qorl_hw_accelerator_get_properties(by_index.descriptor()), uid,
                                   sizeof uid),
              0);
    EXPECT_STREQ(uid, "sim-0001");
    // Starts at 7, so that the 0 expected below can only come from the call.
    uint32_t index = 7;
    EXPECT_EQ(
        qorl_hw_prop_get_index(qorl_hw_accelerator_get_properties(by_name.descriptor()), &index),
        0);
    EXPECT_EQ(index, 0u);
}

TEST_F(sim_test, default_core_tree_in_pre_order) {
    opened card;
    struct expected_core {
        const char* id;
        uint16_t hardware_id;
        uint8_t major;
        uint8_t minor;
    };
    // The order of the rows is part of the check: a parent comes before its children, and siblings
    // follow in board order. The checks after the loop also use fixed positions, with 2 for
    // tcp_ull, 3 for its 502 core, 9 for udp_ull and 10 for its 502 core. A row added near the top
    // shifts all of these.
    const expected_core expected[] = {
        {"top", 1, 0, 0},
        {"hw_top", 106, 1, 0},
        {"tcp_ull", 507, 0, 0},
        {"tcp_ull/502", 502, 0, 1},
        {"tcp_ull/503", 503, 0, 0},
        {"tcp_ull/504", 504, 0, 0},
        {"tcp_ull/505", 505, 0, 1},
        {"tcp_ull/506", 506, 0, 0},
        {"tcp_ull/514", 514, 0, 1},
        {"udp_ull", 524, 0, 0},
        {"udp_ull/502", 502, 0, 1},
        {"udp_ull/503", 503, 0, 0},
        {"udp_ull/504", 504, 0, 0},
        {"udp_ull/505", 505, 0, 1},
        {"udp_ull/514", 514, 0, 1},
        {"udp_ull/523", 523, 0, 0},
        {"tcp_std", 59, 2, 3},
        {"udp_std", 60, 1, 5},
        {"flash", 66, 1, 0},
        {"eth_if0", 178, 0, 1},
        {"eth_if0_rx", 12, 0, 5},
        {"eth_if0_tx", 12, 0, 5},
        {"eth_if1", 178, 0, 1},  // without test points
        {"memory0", 405, 0, 0},
        {"memory1", 405, 0, 0},
        {"memory_shell", 406, 0, 0},
        {"mtg", 493, 1, 1},
        {"collector0", 496, 1, 0},
        {"probe0", 494, 1, 1},
        {"probe1", 494, 1, 1},
        {"i2c", 540, 0, 0},
        {"i2c/128", 128, 0, 0},
        {"i2c/123", 123, 0, 0},
        {"i2c/124", 124, 0, 0},
        {"uart", 407, 0, 0},
        {"transceivers", 539, 0, 0},
        {"fix0_tcp", 59, 2, 3},
        {"fix0", 562, 2, 0},
    };
    auto cores = card.pre_order();
    // Stops the test if the lengths differ, as the loop uses one index for both lists.
    ASSERT_EQ(cores.size(), std::size(expected));
    for (size_t i = 0; i < cores.size(); ++i) {
        const auto* descriptor = qorl_hw_core_get_descriptor(cores[i]);
        EXPECT_STREQ(qorl_sim_core_id(qorl_sim_core_of(cores[i])), expected[i].id);
        EXPECT_EQ(descriptor->hardware_id, expected[i].hardware_id) << expected[i].id;
        EXPECT_EQ(descriptor->major, expected[i].major) << expected[i].id;
        EXPECT_EQ(descriptor->minor, expected[i].minor) << expected[i].id;
        EXPECT_GE(qorl_hw_core_get_address_space_size(cores[i]), 0x1000u) << expected[i].id;
    }
    // The root has no parent, and a null pointer says so.
    EXPECT_EQ(qorl_hw_core_get_parent(card.root()), nullptr);
    EXPECT_EQ(qorl_hw_core_get_parent(cores[1]), card.root());
    EXPECT_EQ(qorl_hw_core_get_parent(cores[3]), cores[2]);
    EXPECT_EQ(qorl_hw_core_get_child(card.root(), 0), cores[1]);
    // Twenty children below the root, the FIX engine core last.
    EXPECT_EQ(qorl_hw_core_get_child(card.root(), 19), cores.back());
    // One past the last child gives null. The table has 22 rows below the root without a slash but
    // the root has only 20 children: a core with an id of its own does not show its parent in it,
    // so depth cannot be read from the ids.
    EXPECT_EQ(qorl_hw_core_get_child(card.root(), 20), nullptr);

    qorl_hw_core* found[2] = {};
    // The result is the number of matches, not of entries stored: with room for one core it still
    // reports both 502 cores and stores the first in pre-order.
    EXPECT_EQ(qorl_hw_core_enumerate(card.root(), 502, found, 1), 2);
    EXPECT_EQ(found[0], cores[3]);
    // The search covers only what lies below the given core, so from udp_ull the 502 core of
    // tcp_ull is not found.
    EXPECT_EQ(qorl_hw_core_enumerate(cores[9], 502, found, 2), 1);
    EXPECT_EQ(found[0], cores[10]);
    // The top-level core lies below the root, where a search finds it.
    EXPECT_EQ(qorl_hw_core_enumerate(card.root(), 106, found, 2), 1);
    EXPECT_EQ(found[0], cores[1]);
    // No match is an ordinary answer of 0, not an error.
    EXPECT_EQ(qorl_hw_core_enumerate(card.root(), 9999, found, 2), 0);
}

TEST_F(sim_test, default_streams_are_named_after_their_stacks) {
    opened card;
    ssize_t count = qorl_hw_accelerator_count_a2c_streams(card.accelerator());
    // The count is asked for first so that the list has room for every stream; the check after the
    // second call makes sure that all its pointers were filled before they are used.
    std::vector<const qorl_hw_a2c_stream_descriptor*> list(static_cast<size_t>(count));
    ASSERT_EQ(
        qorl_hw_accelerator_enumerate_all_a2c_streams(card.accelerator(), list.data(), list.size()),
        count);
    std::vector<std::string> names;
    for (const auto* descriptor : list) {
        names.push_back(name_of(qorl_hw_a2c_stream_descriptor_get_properties(descriptor)));
        qorl_hw_a2c_stream_put_descriptor(descriptor);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "TCP0_CHAN0_DATA", "TCP0_CHAN1_DATA", "TCP0_CHAN0_EMI", "UDP0_CHAN0_DATA",
                         "UDP0_CHAN1_DATA", "TCP1_CHAN0_DATA", "TCP1_CHAN1_DATA", "TCP1_CHAN0_EMI",
                         "UDP1_CHAN0_DATA", "UDP1_CHAN1_DATA", "TCP2_CHAN0_EMI", "FIX0_A2C",
                         "PROBES0_EVENTS"}));
    // Probe events flow one way only.
    EXPECT_EQ(qorl_hw_accelerator_count_c2a_streams(card.accelerator()), count - 1);
}

TEST(core_ids, generated_from_parent_and_hardware_id) {
    // A core without an id gets its parent's id, a slash and its hardware id. The second unnamed 5
    // below the root would clash with the first and becomes \"top/5.1\". The named one keeps its
    // name and passes it on, which gives \"named/7\".
    sim_environment sim(R"({"accelerators": [{"mmios": [{"root": {"hwid": 1, "children": [
        {"hwid": 5, "base": "0x1000", "children": [{"hwid": 7, "base": "0x2000"}]},
        {"hwid": 5, "base": "0x3000"},
        {"id": "named", "hwid": 5, "base": "0x4000", "children": [{"hwid": 7, "base": "0x5000"}]}]}}]}]})");
    opened card;
    std::vector<std::string> ids;
    for (qorl_hw_core* core : card.pre_order()) {
        ids.push_back(qorl_sim_core_id(qorl_sim_core_of(core)));
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"top", "top/5", "top/5/7", "top/5.1", "named", "named/7"}));
    EXPECT_NE(qorl_sim_find_core("top/5.1"), nullptr);
    // The board has no core with this id, and the lookup says so with null and ESRCH.
    EXPECT_EQ(qorl_sim_find_core("top/5.3"), nullptr);
    EXPECT_EQ(errno, ESRCH);
}

TEST(versions, of_accelerator_and_cores) {
    sim_environment sim(test_board());
    opened card;
    qorl_hw_product_version version{};
    ASSERT_EQ(qorl_hw_accelerator_get_version(card.descriptor(), &version), 0);
    char text[16];
    EXPECT_EQ(qorl_hw_product_version_print(&version, text, sizeof text), 5);
    EXPECT_STREQ(text, "2.5.7");
    ASSERT_EQ(qorl_hw_core_get_product_version(card.core("dev"), &version), 0);
    // The return value is the length of the whole text, 5 for a text such as \"2.5.7\", even if
    // the buffer is too small. With 3 bytes, two characters and the terminator fit, which leaves
    // \"0.\".
    EXPECT_EQ(qorl_hw_product_version_print(&version, text, 3), 5);
    EXPECT_STREQ(text, "0.");
    uint64_t base = 0;
    EXPECT_EQ(qorl_hw_core_get_base_address(card.core("dev"), &base), 0);
    EXPECT_EQ(base, 0x1000u);
}

TEST_F(sim_test, text_getters_terminate_within_the_buffer) {
    opened card;
    const qorl_hw_properties* properties = qorl_hw_accelerator_get_properties(card.descriptor());
    // Filled with other characters, so the terminator that ends \"sim\" must have been written by
    // the call.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(qorl_hw_prop_get_name(properties, small, sizeof small), -1);  // "sim0" needs 5
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(small, "sim");
    // With a size of 0 there is no room even for the terminator, and the call fails as well.
    EXPECT_EQ(qorl_hw_prop_get_name(properties, small, 0), -1);
}

}  // namespace
}  // namespace qorl::sim::testing

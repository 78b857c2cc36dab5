// The lookup helpers: accelerator by index or name, first MMIO, n-th stack,
// streams by name.
#include "qorl/v6/lookup.h"

#include <qorl/hw/sim.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "board.h"

namespace {

namespace hw = qorl::hw::v5;
namespace v6 = qorl::v6;
using bindings_test::generic;
using bindings_test::system_error_of;

// std::system_error derives from std::runtime_error, so it has to be caught first. The prefix then
// shows when an errno failure arrived where a plain lookup message was expected. An exception of
// another type passes through to the caller.
template <typename F>
std::string runtime_error_of(F&& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return std::string("system_error: ") + e.what();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

// Reads the index back through the accelerator's own descriptor, so a test can tell which device
// was opened, not just that one was. If the read fails, the expectation is recorded and the
// function still returns.
std::uint32_t index_of(const hw::accelerator& accelerator) {
    std::uint32_t index = 0;
    EXPECT_EQ(qorl_hw_prop_get_index(
                  qorl_hw_accelerator_get_properties(accelerator.descriptor().get()), &index),
              0);
    return index;
}

// A core without a simulator object gives "?", because a std::string must not be built from a null
// pointer.
std::string core_id_of(const hw::core& core) {
    qorl_sim_core* sim = qorl_sim_core_of(core.get());
    return sim == nullptr ? "?" : qorl_sim_core_id(sim);
}

using lookup = bindings_test::fixture;

TEST_F(lookup, accelerator_text_selects_by_index_or_name) {
    struct row {
        std::string id;
        std::uint32_t index;
    };
    // Numbers are read with their C base prefix, so "010" is octal and gives 8. "08" has no octal
    // reading as a whole and lands on index 5, neither 0 nor 8; "1a" likewise gives 6, not 1. Such
    // text is therefore matched as a name.
    const row rows[] = {
        {"0", 0},  {"0x1", 1}, {"0X1", 1}, {"010", 8},   {" 2", 2},
        {"+3", 3}, {"08", 5},  {"1a", 6},  {"alpha", 0}, {"seven", 7},
    };
    for (const row& c : rows) {
        SCOPED_TRACE("'" + c.id + "'");
        {
            hw::accelerator accelerator = v6::create_accelerator(c.id);
            EXPECT_EQ(index_of(accelerator), c.index);
            // While the accelerator lives, it holds one device handle and one descriptor. The
            // filter used for the selection must already be gone.
            EXPECT_EQ(qorl_sim_open_handles("accelerator"), 1);
            EXPECT_EQ(qorl_sim_open_handles("accelerator_descriptor"), 1);
            EXPECT_EQ(qorl_sim_open_handles("filter"), 0);
        }
        // Counted after the inner block, when the accelerator has been destroyed.
        EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
    }
}

TEST_F(lookup, accelerator_text_matching_none_or_several_is_refused) {
    // Out-of-range indexes must not wrap onto another accelerator.
    for (const std::string id : {"", "twin", "nosuch", "9", "1 ", "0x", "-1", "4294967296",
                                 "-4294967295", "99999999999999999999"}) {
        SCOPED_TRACE("'" + id + "'");
        // The text is quoted back as it was given, even where it looks like a number.
        EXPECT_EQ(runtime_error_of([&] { v6::create_accelerator(id); }),
                  "Can't find accelerator '" + id + "'");
        EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
    }
}

TEST_F(lookup, accelerator_that_cannot_be_opened_gives_errno) {
    // The device exists here, so the lookup itself succeeds and only the open fails. The caller
    // must get the errno and not the "Can't find accelerator" message.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_accelerator_get", EBUSY, 1), 0);
    EXPECT_EQ(system_error_of([] { v6::create_accelerator("beta"); }), generic(EBUSY));
}

TEST_F(lookup, first_mmio) {
    {
        hw::accelerator accelerator = v6::create_accelerator("alpha");
        hw::mmio region = v6::get_first_mmio(accelerator);
        EXPECT_NE(region.get(), nullptr);
        // The region is open by now, and neither the descriptor it was opened from nor a filter
        // may remain.
        EXPECT_EQ(qorl_sim_open_handles("mmio_descriptor"), 0);
        EXPECT_EQ(qorl_sim_open_handles("filter"), 0);
        // Armed only after the first region was opened, so the fault hits the second attempt.
        ASSERT_EQ(qorl_sim_api_fault("qorl_hw_mmio_create", EACCES, 1), 0);
        EXPECT_EQ(system_error_of([&] { v6::get_first_mmio(accelerator); }), generic(EACCES));
        // The one handle left is the region from the first call; the failed second call must add
        // nothing and must not close the first.
        EXPECT_EQ(qorl_sim_open_handles("mmio"), 1);
    }
    // An accelerator with no MMIO at all gives a plain runtime_error, in contrast to the errno of
    // a failed open above.
    hw::accelerator bare = v6::create_accelerator("nommio");
    EXPECT_EQ(runtime_error_of([&] { v6::get_first_mmio(bare); }), "Excepting at least one mmio");
}

class stacks : public lookup {
  protected:
    // The accelerator is a local and the MMIO a temporary, so both owners are gone when this
    // returns. The tree is usable afterwards only because it keeps the hardware open itself.
    hw::core_tree tree_of(const std::string& id) {
        hw::accelerator accelerator = v6::create_accelerator(id);
        return hw::enumerate_cores(v6::get_first_mmio(accelerator));
    }
};

TEST_F(stacks, nth_stack_counts_both_families_in_pre_order) {
    struct row {
        bool tcp;
        std::uint32_t index;
        std::string expected;  // core id or error text
    };
    // The index counts within one family: index 0 is tcp_a for TCP and udp_a for UDP. The message
    // reports index + 1, so index 2 asks for at least 3. For 4294967295 that sum is 4294967296,
    // which needs more than 32 bits; in 32 bits it would wrap to 0.
    const row rows[] = {
        {true, 0, "tcp_a"},
        {true, 1, "tcp_b"},
        {true, 2, "Expected at least 3 stack(s)"},
        {false, 0, "udp_a"},
        {false, 1, "udp_b"},
        {false, 2, "Expected at least 3 stack(s)"},
        {false, 4294967295u, "Expected at least 4294967296 stack(s)"},
    };
    hw::core_tree tree = tree_of("alpha");
    for (const row& c : rows) {
        SCOPED_TRACE((c.tcp ? "tcp " : "udp ") + std::to_string(c.index));
        std::string found;
        // The id found and the error text go into the same string, so one comparison below covers
        // rows that succeed and rows that fail.
        try {
            found = core_id_of(c.tcp ? v6::find_tcp_core(tree, c.index)
                                     : v6::find_udp_core(tree, c.index));
        } catch (const std::runtime_error& e) {
            found = e.what();
        }
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(stacks, single_udp_stack) {
    hw::core_tree tree = tree_of("seven");
    EXPECT_EQ(core_id_of(v6::find_udp_core(tree, 0)), "udp_only");
    EXPECT_EQ(runtime_error_of([&] { v6::find_udp_core(tree, 1); }),
              "Expected at least 2 stack(s)");
    // The only stack on this card is UDP, so a TCP search must fail even at index 0 and not fall
    // back to the other family.
    EXPECT_EQ(runtime_error_of([&] { v6::find_tcp_core(tree, 0); }),
              "Expected at least 1 stack(s)");
}

TEST_F(stacks, stack_keeps_the_hardware_open) {
    // Declared outside the block so that the core outlives the tree it was found in.
    std::optional<hw::core> stack;
    {
        hw::core_tree tree = tree_of("alpha");
        stack = v6::find_tcp_core(tree, 1);
    }
    // The tree variable is gone, yet the core still holds the tree and the accelerator. Without
    // that, reading the hardware id below would use released handles.
    EXPECT_EQ(qorl_sim_open_handles("tree"), 1);
    EXPECT_EQ(qorl_sim_open_handles("accelerator"), 1);
    EXPECT_EQ(stack->hardware_id(), 507);
}

TEST(stream_name_regex, accepts_the_stack_names_in_full) {
    struct row {
        std::string prefix;
        std::uint32_t index;
        std::string suffix;
        std::string name;
        bool matches;
    };
    // The index is written in plain decimal with no leading zero, so TCP01 is not stack 0, and
    // index 1 must not match TCP10 by its first digit. CHAN needs at least one digit, and 12 shows
    // that it may have more.
    const row rows[] = {
        {"TCP", 0, "DATA", "TCP0_CHAN0_DATA", true},
        {"TCP", 0, "DATA", "TCP0_CHAN12_DATA", true},
        {"TCP", 0, "DATA", "TCP01_CHAN0_DATA", false},
        {"TCP", 0, "DATA", "TCP0_CHAN_DATA", false},
        {"TCP", 0, "DATA", "TCP0_CHAN0_DATA_X", false},
        {"TCP", 0, "DATA", "xTCP0_CHAN0_DATA", false},
        {"TCP", 1, "DATA", "TCP10_CHAN0_DATA", false},
        {"TCP", 10, "DATA", "TCP10_CHAN0_DATA", true},
        {"UDP", 0, "DATA", "TCP0_CHAN0_DATA", false},
        {"TCP", 0, "EMI", "TCP0_CHAN0_EMI", true},
        {"TCP", 0, "EMI", "TCP0_CHAN0_DATA", false},
        // Prefix and suffix are pattern text.
        {"T.P", 0, "DATA", "TXP0_CHAN0_DATA", true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        // regex_match requires the whole name to match; with regex_search, "xTCP0_CHAN0_DATA" and
        // "TCP0_CHAN0_DATA_X" could pass on their middle part.
        EXPECT_EQ(std::regex_match(c.name, v6::get_stream_name_regex(c.prefix, c.index, c.suffix)),
                  c.matches);
    }
}

// Keeps "alpha" open for the length of one test. Tests reach it through alpha(), which
// dereferences the optional and so is valid only between SetUp and TearDown.
class streams : public lookup {
  protected:
    void SetUp() override { held_.emplace(v6::create_accelerator("alpha")); }
    void TearDown() override {
        // Members are destroyed only after TearDown returns, so without this reset the base class
        // would run its teardown with the accelerator still open.
        held_.reset();
        lookup::TearDown();
    }
    hw::accelerator& alpha() { return *held_; }
    std::optional<hw::accelerator> held_;
};

TEST_F(streams, data_streams_are_the_full_matches_of_the_stack) {
    struct row {
        std::string name;
        std::string prefix;
        std::uint32_t index;
        bool matches;
    };
    const row rows[] = {
        {"TCP0_CHAN3_DATA", "TCP", 0, true},    {"TCP0_CHAN3_DATA", "TCP", 1, false},
        {"TCP0_CHAN3_DATA", "UDP", 0, false},   {"TCP0_CHAN12_DATA", "TCP", 0, true},
        {"TCP10_CHAN0_DATA", "TCP", 1, false},  {"TCP10_CHAN0_DATA", "TCP", 10, true},
        {"TCP01_CHAN0_DATA", "TCP", 0, false},  {"TCP0_CHAN_DATA", "TCP", 0, false},
        {"TCP0_CHAN0_DATA_X", "TCP", 0, false}, {"xTCP0_CHAN0_DATA", "TCP", 0, false},
        {"UDP0_CHAN0_DATA", "UDP", 0, true},
    };
    const auto all = alpha().enumerate_a2c_streams();
    for (const row& c : rows) {
        SCOPED_TRACE(c.name + " as " + c.prefix + std::to_string(c.index));
        // Each row gets a list holding just the named descriptor, so the outcome depends on that
        // name alone and not on the card's other streams.
        std::vector<hw::a2c_stream_descriptor> one;
        for (const auto& d : all) {
            if (bindings_test::name_of(d) == c.name) {
                one.push_back(d);
            }
        }
        // Proves that the card has the name exactly once. A row that expects no match then fails
        // because of the pattern, not because the stream is absent.
        ASSERT_EQ(one.size(), 1u);
        // The opened streams live inside the lambda and are closed when it returns, which lets the
        // handle count below be 0 for matching rows too.
        const std::string outcome = runtime_error_of([&] {
            auto opened = v6::get_data_streams<hw::a2c_stream>(one, c.index, c.prefix, "DATA");
            EXPECT_EQ(opened.size(), 1u);
        });
        EXPECT_EQ(outcome, c.matches ? "no exception"
                                     : c.prefix + " stack " + std::to_string(c.index) +
                                           " has no associated DATA stream matching");
        EXPECT_EQ(qorl_sim_open_handles("a2c_stream"), 0);
    }
}

TEST_F(streams, data_streams_of_a_stack_in_both_directions) {
    {
        auto sources =
            v6::get_data_streams<hw::a2c_stream>(alpha().enumerate_a2c_streams(), 0, "TCP", "DATA");
        // Stack 0 has channels 0, 3 and 12. TCP0_CHAN0_DATA_X, TCP0_CHAN_DATA and TCP01_CHAN0_DATA
        // are on the card as well and must not be counted.
        EXPECT_EQ(sources.size(), 3u);
        EXPECT_EQ(qorl_sim_open_handles("a2c_stream"), 3);
        // The descriptor list was a temporary of the call, so the opened streams have to work
        // without it.
        EXPECT_EQ(qorl_sim_open_handles("a2c_stream_descriptor"), 0);
        auto sinks =
            v6::get_data_streams<hw::c2a_stream>(alpha().enumerate_c2a_streams(), 1, "UDP", "DATA");
        EXPECT_EQ(sinks.size(), 2u);
        EXPECT_EQ(qorl_sim_open_handles("c2a_stream"), 2);
    }
    EXPECT_EQ(qorl_sim_open_handles("a2c_stream") + qorl_sim_open_handles("c2a_stream"), 0);
}

TEST_F(streams, name_and_open_failures) {
    const auto all = alpha().enumerate_a2c_streams();
    // A name that cannot be read ends the search, whatever was opened before.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_name", EIO, 1), 0);
    EXPECT_EQ(system_error_of([&] { v6::get_data_streams<hw::a2c_stream>(all, 0, "TCP", "DATA"); }),
              generic(EIO));
    // The name fault was armed for a single call and is spent by the lookup above. Names can be
    // read again, so this lookup gets as far as opening a stream.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_a2c_stream_create", EBUSY, 1), 0);
    EXPECT_EQ(system_error_of([&] { v6::get_data_streams<hw::a2c_stream>(all, 0, "TCP", "DATA"); }),
              generic(EBUSY));
    EXPECT_EQ(qorl_sim_open_handles("a2c_stream"), 0);
    qorl_sim_api_fault_clear();

    // A name that fills the whole buffer is read up to the buffer's end only.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_name", QORL_SIM_UNTERMINATED, 1), 0);
    auto name = all.at(0).name();
    ASSERT_FALSE(name.failed);
    EXPECT_EQ(name.access_value_or_throw().size(), 1024u);
    // With -1 the fault lasts for every name read, not just the first. Each name is then 1024
    // characters long and matches nothing, so the result is the ordinary message for no match.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_name", QORL_SIM_UNTERMINATED, -1), 0);
    EXPECT_EQ(
        runtime_error_of([&] { v6::get_data_streams<hw::a2c_stream>(all, 0, "TCP", "DATA"); }),
        "TCP stack 0 has no associated DATA stream matching");
}

TEST_F(streams, event_streams_must_be_exactly_one) {
    struct row {
        bool source;
        std::uint32_t index;
        std::string outcome;
    };
    // Unlike data streams, of which a stack may have several, event streams must be unique: two
    // matches are an error that gives the count. With no match, the message is the one the data
    // stream lookup uses.
    const row rows[] = {
        {true, 0, "Expected exactly 1 event stream associated with TCP stack 0, got 2"},
        {true, 1, "no exception"},
        {true, 2, "TCP stack 2 has no associated EMI stream matching"},
        {false, 0, "no exception"},
        {false, 1, "Expected exactly 1 event stream associated with TCP stack 1, got 2"},
        {false, 255, "TCP stack 255 has no associated EMI stream matching"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE((c.source ? "source " : "sink ") + std::to_string(c.index));
        EXPECT_EQ(runtime_error_of([&] {
                      if (c.source) {
                          hw::a2c_stream s = v6::get_tcp_events_source(alpha(), c.index);
                          EXPECT_EQ(qorl_sim_open_handles("a2c_stream"), 1);
                      } else {
                          hw::c2a_stream s =
                              v6::get_tcp_events_sink(alpha(), static_cast<std::uint8_t>(c.index));
                          EXPECT_NE(s.get(), nullptr);
                          EXPECT_EQ(qorl_sim_open_handles("c2a_stream"), 1);
                      }
                  }),
                  c.outcome);
        // Also covers the rows that got 2 matches: whatever was opened before the count was
        // refused must be closed again.
        EXPECT_EQ(qorl_sim_open_handles("a2c_stream") + qorl_sim_open_handles("c2a_stream") +
                      qorl_sim_open_handles("a2c_stream_descriptor") +
                      qorl_sim_open_handles("c2a_stream_descriptor"),
                  0);
    }
}

TEST_F(streams, stack_without_streams_never_counts_zero) {
    // This card has no streams, so the lookup stops at "no associated EMI stream" and never
    // reports "got 0".
    hw::accelerator beta = v6::create_accelerator("beta");
    EXPECT_EQ(runtime_error_of([&] { v6::get_tcp_events_source(beta, 0); }),
              "TCP stack 0 has no associated EMI stream matching");
    EXPECT_EQ(runtime_error_of([&] { v6::get_tcp_events_sink(beta, 0); }),
              "TCP stack 0 has no associated EMI stream matching");
}

}  // namespace

namespace {

TEST_F(streams, stream_by_exact_name) {
    const auto sources = alpha().enumerate_a2c_streams();
    const auto sinks = alpha().enumerate_c2a_streams();
    struct row {
        std::string name;
        std::string outcome;  // the name found, or the error
    };
    const row rows[] = {
        {"TCP0_CHAN3_DATA", "TCP0_CHAN3_DATA"},
        {"TCP0_CHAN0_DATA", "TCP0_CHAN0_DATA"},  // not TCP0_CHAN0_DATA_X, listed later
        {"TCP0_CHAN0_DATA_", "Could not find stream TCP0_CHAN0_DATA_"},
        {"TCP0_CHAN0", "Could not find stream TCP0_CHAN0"},  // a prefix
        {"tcp0_chan0_data", "Could not find stream tcp0_chan0_data"},
        {"", "Could not find stream "},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        // Throws the name that was found, so a hit and a miss both come back as text from
        // runtime_error_of. "no exception" cannot occur here.
        EXPECT_EQ(runtime_error_of([&] {
                      throw std::runtime_error(
                          bindings_test::name_of(v6::filter_stream_by_name(sources, c.name)));
                  }),
                  c.outcome);
    }
    // c2a descriptors go the same way.
    EXPECT_EQ(bindings_test::name_of(v6::filter_stream_by_name(sinks, "UDP1_CHAN4_DATA")),
              "UDP1_CHAN4_DATA");
}

TEST_F(streams, first_of_two_streams_of_one_name_is_taken) {
    auto first = alpha().enumerate_c2a_streams();
    auto second = alpha().enumerate_c2a_streams();
    // The second list is reversed, which puts the two equal names side by side. With six sinks,
    // TCP1_CHAN7_EMI is the last of the first list at position 5 and the first of the reversed one
    // at position 6.
    std::vector<hw::c2a_stream_descriptor> both(second.rbegin(), second.rend());
    both.insert(both.begin(), first.begin(), first.end());
    const auto found = v6::filter_stream_by_name(both, "TCP1_CHAN7_EMI");
    // Both candidates have the same name, so only the handle shows which was chosen.
    EXPECT_EQ(found.get(), first.back().get());
    EXPECT_EQ(bindings_test::name_of(found), "TCP1_CHAN7_EMI");
}

TEST_F(streams, stream_lookup_without_streams_or_names) {
    hw::accelerator beta = v6::create_accelerator("beta");
    // Checks the premise first: the list searched below is empty, so the error comes from having
    // nothing to search.
    EXPECT_TRUE(beta.enumerate_a2c_streams().empty());
    EXPECT_TRUE(beta.enumerate_c2a_streams().empty());
    EXPECT_EQ(runtime_error_of([&] {
                  v6::filter_stream_by_name(beta.enumerate_a2c_streams(), "TCP0_CHAN0_DATA");
              }),
              "Could not find stream TCP0_CHAN0_DATA");
    // A name that cannot be read is an error, not a mismatch.
    const auto all = alpha().enumerate_a2c_streams();
    // The fault hits the first name read. Treating it as a mismatch would let the search go on and
    // hide the EIO.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_name", EIO, 1), 0);
    EXPECT_EQ(system_error_of([&] { v6::filter_stream_by_name(all, "TCP0_CHAN0_DATA"); }),
              generic(EIO));
}

}  // namespace

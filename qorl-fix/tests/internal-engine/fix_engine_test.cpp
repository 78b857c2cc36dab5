// The FIX engine core driver against the simulated card, register by register:
// literal addresses are an independent reading of the core's map.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine_card.h"
#include "fix_engine.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"

namespace {

using fix_test::access;
using fix_test::take;
using fix_test::W;
using fix_test::writes_of;
using qorl::fix::fix_engine;
namespace model = qorl::fix::model;

// Stands first in every expected trace of a locked operation. A call refused before it takes the
// lock leaves an empty trace, without even this entry, and several tests below tell early refusals
// from late ones that way.
const access L{'L'};
// Closes the trace of a locked operation. Tests of failing calls look for it at the back, since a
// lock kept after an error would block later users of the core.
const access U{'U'};

// The three block numbers go to peek_page and poke_page, which reach one page of a paged table
// directly. They must match the simulated card's own numbering, not a register address.
constexpr size_t session_block = 0;
constexpr size_t currency_block = 1;
constexpr size_t month_block = 2;

// Gives each test a fresh simulated board, a card bound to it and one driver. Tests call the
// driver, compare the recorded accesses with literal expectations through take(), and look at the
// resulting tables through dump().
class fix_engine_test : public ::testing::Test {
  protected:
    // The members are already built here, so the register accesses of the driver's constructor
    // come before the trace. The take() throws away whatever is recorded so far, and each test
    // starts from an empty trace.
    void SetUp() override {
        qorl_sim_trace_start();
        take();
    }
    // The clock hook is static and outlives the engine, so a test that replaced it would otherwise
    // pass its fake time on to the next one.
    void TearDown() override {
        qorl_sim_trace_stop();
        fix_engine::set_clock(nullptr);
    }

    // Looks the core up by its hardware id, for tests that call the register helpers directly
    // rather than through the driver.
    qorl::hw::v5::core fix_core() const { return card_.root.enumerate(562).at(0); }
    std::string dump() const { return qorl::testing::control("fix", "fix-dump"); }
    // Matches a whole line, not a part of one: "session 1" is not found in "session 1 open 0". The
    // newline put before the text lets its first line match too; the last line matches only if the
    // text ends in a newline.
    static bool has_line(const std::string& text, const std::string& line) {
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }

    // The order of these members matters. The board must exist before the card is bound to it, and
    // the engine is built from the card's root; destruction runs the other way round.
    qorl::testing::sim_environment sim_{fix_test::engine_board()};
    fix_test::bound_card card_;
    fix_engine engine_{card_.root};
    qorl::testing::log_capture log_;
};

// Unwraps a result for a comparison. A failed result throws and so fails the test at once, instead
// of comparing a value that was never read.
template <typename T>
T value_of(qorl::hw::v5::result<T> outcome) {
    return outcome.access_value_or_throw();
}

// Checks the error number only, not its category. Both checks are non-fatal, so a loop over
// several cases goes on after a mismatch.
void expect_error(const qorl::hw::v5::result<void>& outcome, int error) {
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.error.value(), error) << outcome.error.message();
}

// One table command at CONTROL: its flag bits from bit 2 up, the WORDS it
// carries, then the command bit.
std::vector<access> command(uint64_t control, const std::vector<uint64_t>& flags,
                            const std::vector<access>& words) {
    std::vector<access> writes;
    // A clear flag is written as well, as a 0. With control 0x92, flags {1, 0, 1, 1} become
    // single-bit writes of 1, 0, 1, 1 to bits 2, 3, 4 and 5. Bit 1 is left out because it is the
    // table's reset bit, which the reset test covers.
    for (size_t bit = 0; bit < flags.size(); ++bit) {
        writes.push_back(W(control, static_cast<unsigned>(2 + bit), 1, flags[bit]));
    }
    writes.insert(writes.end(), words.begin(), words.end());
    // Comes last, so that the flags and words are in place by the time the command is given.
    writes.push_back(W(control, 0, 1, 1));
    return writes;
}

// PARTS one after the other.
std::vector<access> joined(std::initializer_list<std::vector<access>> parts) {
    std::vector<access> writes;
    for (const std::vector<access>& part : parts) {
        writes.insert(writes.end(), part.begin(), part.end());
    }
    return writes;
}

// ---- Finding the core ----------------------------------------------------

TEST(fix_engine_core, is_found_below_the_parent_and_checked) {
    // The first board has a root and nothing below it. The second has a core of major version 3,
    // which is refused although it is higher than the expected 2.
    struct row {
        std::string board;
        std::string text;
    } rows[] = {
        {R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1}}]}]})",
         "No fix_engine core found"},
        {fix_test::engine_board(3),
         "Incompatible fix_engine core found with version 3.1. Expected at least major version 2 "
         "and minor version >= 0."},
    };
    // Board and card are local to the loop body, so each row's environment is gone before the next
    // one is set up.
    for (const row& r : rows) {
        qorl::testing::sim_environment sim(r.board);
        fix_test::bound_card card;
        try {
            fix_engine engine(card.root);
            // Reached only if the constructor accepted the board, which is the failure this test
            // looks for.
            ADD_FAILURE() << r.text;
        } catch (const std::runtime_error& error) {
            // The whole text is compared, as it is what an operator gets to read when the engine
            // cannot be opened.
            EXPECT_EQ(error.what(), r.text);
        }
    }
}

// The register view makes its own check, apart from the driver's: it throws a system_error with a
// code, where the driver throws a runtime_error with a text. Both a wrong version of the right
// core and an entirely different core, the root, must be refused.
TEST(fix_engine_core, register_view_refuses_another_core) {
    qorl::testing::sim_environment sim(fix_test::engine_board(3));
    fix_test::bound_card card;
    const struct {
        qorl::hw::v5::core core;
        std::string text;
    } rows[] = {
        {card.root.enumerate(562).at(0), "Invalid Core: { id: 562, major: 3, minor: 1}"},
        {card.root, "Invalid Core: { id: 1, major: 0, minor: 0}"},
    };
    for (const auto& r : rows) {
        try {
            qorl::hw::fix_engine_2_0 view(r.core);
            ADD_FAILURE() << r.text;
        } catch (const std::system_error& error) {
            // Compares the code with a portable condition, while the next check ties down the
            // text: the core's description, a colon and the system's words for EINVAL.
            EXPECT_EQ(error.code(), std::errc::invalid_argument);
            EXPECT_EQ(error.what(), r.text + ": " + std::strerror(EINVAL));
        }
    }
}

// ---- Fields and groups ----------------------------------------------------

TEST_F(fix_engine_test, field_with_group_writes_parameters_in_order) {
    // The group field 453 has two members. 448 is the separator and also the first member, as the
    // driver demands; 452 is neither mandatory nor forwarded, so all of its flags are 0.
    const model::field_def party_id{"PartyID", 448, model::field_type::String, {}, {}};
    const model::field_def party_role{"PartyRole", 452, model::field_type::int_, {}, {}};
    const model::field_def parties{
        "NoPartyIDs", 453, model::field_type::NumInGroup, model::validator::zero{},
        model::repeatable_group{party_id, {{party_id, true, true}, {party_role, false, false}}}};

    ASSERT_FALSE(engine_.add_fix_model_field(parties).failed);
    // One lock spans the whole sequence. The tag entry comes first: tag 453, type 1, validator
    // type 4, value 0, command bit. Three group commands follow, the field's own and then one a
    // member in model order. Their flags sit in bits 2 to 5 and appear in the dump as s, p, m and
    // f, so {0, 1, 1, 1} for 448 reads "pmf".
    const std::vector<access> expected = joined({
        {L, W(0x81, 0, 16, 453), W(0x83, 0, 4, 1), W(0x84, 0, 4, 4), W(0x88, 0, 32, 0),
         W(0x80, 0, 1, 1)},
        command(0x92, {1, 0, 1, 1}, {W(0x9a, 0, 16, 453)}),
        command(0x92, {0, 1, 1, 1}, {W(0x9a, 0, 16, 448)}),
        command(0x92, {0, 0, 0, 0}, {W(0x9a, 0, 16, 452)}),
        {U},
    });
    EXPECT_EQ(take(), expected);
    const std::string table = dump();
    // The numbers after the tag are the field type, the validator type and the validator value,
    // the same three that were written to 0x83, 0x84 and 0x88.
    EXPECT_TRUE(has_line(table, "tag 453 1 4 0x0")) << table;
    EXPECT_NE(table.find("group 453 smf\ngroup 448 pmf\ngroup 452 -\n"), std::string::npos)
        << table;
}

TEST_F(fix_engine_test, refused_groups_and_tags) {
    // These definitions cover separate ways to be refused: a separator that is not the first
    // member, a group with no members, a tag too wide for its register, and such a tag hidden
    // inside a group whose own tag is fine.
    const model::field_def a{"A", 600, model::field_type::String, {}, {}};
    const model::field_def b{"B", 601, model::field_type::String, {}, {}};
    const model::field_def wide{"Wide", 70000, model::field_type::String, {}, {}};
    const model::field_def out_of_order{"NoB",
                                        602,
                                        model::field_type::NumInGroup,
                                        {},
                                        model::repeatable_group{a, {{b, true, true}}}};
    const model::field_def empty{
        "NoNone", 603, model::field_type::NumInGroup, {}, model::repeatable_group{a, {}}};
    const model::field_def wide_member{"NoWide",
                                       604,
                                       model::field_type::NumInGroup,
                                       {},
                                       model::repeatable_group{wide, {{wide, true, true}}}};

    // The group's own entry is written before its members are checked.
    for (const model::field_def* def : {&out_of_order, &empty}) {
        expect_error(engine_.add_fix_model_field(*def), EINVAL);
        const std::vector<access> written = writes_of(take());
        ASSERT_FALSE(written.empty());
        // The last write is the command bit of the group's own entry, so no member's command was
        // started after it.
        EXPECT_EQ(written.back(), W(0x92, 0, 1, 1)) << def->name;
        EXPECT_TRUE(
            qorl::testing::log_capture::has("Repeated group separator inconsisency for "
                                            "field: " +
                                            def->name));
    }
    // The refused group is not rolled back: its own entry stays in the table until the model is
    // reset.
    EXPECT_TRUE(has_line(dump(), "group 602 smf"));

    // 70000 would be programmed as Text's 58.
    for (const model::field_def* def : {&wide, &wide_member}) {
        // Tag registers are 16 bits wide, so 65535 is the largest tag they hold. The empty trace
        // shows that the check, for members too, comes before the lock and before the first write.
        expect_error(engine_.add_fix_model_field(*def), ERANGE);
        EXPECT_TRUE(take().empty()) << def->name;
    }

    // The core refuses a tag it already holds.
    ASSERT_FALSE(engine_.add_fix_model_field(a).failed);
    // This refusal comes from the core after the command was given, unlike the range check above,
    // so the lock is held at that moment. The trace must still end in its release.
    expect_error(engine_.add_fix_model_field(a), EINVAL);
    EXPECT_TRUE(qorl::testing::log_capture::has(
        "fix_engine returned non zero when adding tag configuration"));
    EXPECT_EQ(take().back(), U);

    // A type number the driver has no encoding for. It is turned down before the lock, so no
    // half-written tag entry can result.
    model::field_def unknown{"Odd", 605, static_cast<model::field_type>(40), {}, {}};
    expect_error(engine_.add_fix_model_field(unknown), EINVAL);
    EXPECT_TRUE(qorl::testing::log_capture::has("Unhandled field type"));
    EXPECT_TRUE(take().empty());
}

TEST(fix_engine_validators, encode_as_the_core_reads_them) {
    using qorl::hw::fix_engine_2_0;
    // Accepted characters are packed with the first one highest: 'a', 'b' gives 0x6162, and four
    // characters fill the 32 bits. Ranges take two bytes each, the lower bound in the low byte:
    // '0' to '9' is 0x3930. A second range goes into the upper half, so a to f with A to F gives
    // 0x46416661, and an unused {0, 0} leaves that half zero. A maximum length is the plain
    // number.
    const struct {
        std::optional<model::validator_variant> validator;
        fix_engine::validation_type type;
        uint32_t value;
    } rows[] = {
        {std::nullopt, fix_engine_2_0::none, 0},
        {model::validator::accepted_values{{'a', 'b'}}, fix_engine_2_0::accepted_values, 0x6162},
        {model::validator::accepted_values{{}}, fix_engine_2_0::accepted_values, 0},
        {model::validator::accepted_values{{'\xe9', 'a', 'b', 'c'}},
         fix_engine_2_0::accepted_values, 0xe9616263},
        {model::validator::accepted_ranges{{{{'0', '9'}, {0, 0}}}}, fix_engine_2_0::accepted_ranges,
         0x3930},
        {model::validator::accepted_ranges{{{{'a', 'f'}, {'A', 'F'}}}},
         fix_engine_2_0::accepted_ranges, 0x46416661},
        {model::validator::max_length{32}, fix_engine_2_0::max_length, 32},
        {model::validator::zero{}, fix_engine_2_0::zero, 0},
    };
    for (const auto& r : rows) {
        // The function is static and needs no card, so the encoding is checked here without a
        // simulated board.
        const auto [type, value] = fix_engine::get_validator_type_value(r.validator);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(value, r.value) << std::hex << value;
    }
}

// ---- The command protocol -------------------------------------------------

TEST_F(fix_engine_test, command_bit_that_never_clears_times_out_with_the_lock_released) {
    // Keeps the reset bit of the first table at 0x90 from clearing, so the driver's wait for
    // completion cannot end by itself.
    qorl::testing::add_fault("fix", QORL_SIM_FAULT_HOLD_FIELD, {0x90, 1, 1}, 0, -1, 1);
    // A steady clock does not jump when the system time is set, so the difference below is the
    // time really waited.
    const auto start = std::chrono::steady_clock::now();
    expect_error(engine_.reset_fix_model(), ETIMEDOUT);
    // The card counts whole milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(490));
    // The common, group and tag resets are never asked for.
    const std::vector<access> expected{L, W(0x90, 1, 1, 1), U};
    // After the timeout there is one write and then the release: the reset gives up at the first
    // table that does not finish.
    EXPECT_EQ(take(), expected);
}

TEST_F(fix_engine_test, reset_clears_every_table) {
    // Something must be in the tables first, or finding them empty after the reset would prove
    // nothing.
    const model::field_def a{"A", 600, model::field_type::String, {}, {}};
    const model::message m{"M", "UX", {{a, true, false}}};
    ASSERT_FALSE(engine_.add_fix_model_field(a).failed);
    ASSERT_FALSE(engine_.add_message_template(m, false).failed);
    ASSERT_FALSE(engine_.add_common_field({a, false, true}).failed);
    std::string table = dump();
    EXPECT_TRUE(has_line(table, "template 'UX' 600 m")) << table;
    EXPECT_TRUE(has_line(table, "common 600 f")) << table;
    // Drops the accesses made while filling the tables, so the next trace holds the reset alone.
    take();

    ASSERT_FALSE(engine_.reset_fix_model().failed);
    // The reset takes the lock twice: templates, common fields and groups are cleared through bit
    // 1 of their control registers under the first, the tags at 0x80 under the second. Between the
    // two the lock is free.
    const std::vector<access> expected{
        L, W(0x90, 1, 1, 1), W(0x91, 1, 1, 1), W(0x92, 1, 1, 1), U, L, W(0x80, 1, 1, 1), U};
    EXPECT_EQ(take(), expected);
    table = dump();
    // The leading newline ties each word to the start of a line, so the same word in the middle of
    // another line does not count.
    for (const char* kind : {"\ntag ", "\ntemplate ", "\ncommon ", "\ngroup "}) {
        EXPECT_EQ(table.find(kind), std::string::npos) << kind << table;
    }
}

TEST_F(fix_engine_test, a_failed_lock_touches_and_releases_nothing) {
    // The failure is set for one lock attempt. The caller gets the lock's own error, and since the
    // lock was never gained there must be no release either, as that could end somebody else's
    // hold.
    qorl::testing::add_fault("fix", QORL_SIM_FAULT_LOCK, {}, EIO, 1);
    expect_error(engine_.set_connection_id(1, 7), EIO);
    EXPECT_TRUE(take(true).empty());
}

// ---- Templates and common fields ------------------------------------------

TEST_F(fix_engine_test, templates_and_common_fields_write_their_commands) {
    const model::field_def a{"A", 600, model::field_type::String, {}, {}};
    const model::field_def b{"B", 601, model::field_type::char_, {}, {}};
    // Bits 2 and 3 carry each field's mandatory and forward flags. Bit 4 carries the call's last
    // argument and is the same for every field of the message, shown as "a" in the dump. Field 601
    // with both flags off therefore still reads "a" rather than "-".
    ASSERT_FALSE(
        engine_.add_message_template({"One", "D", {{a, true, true}, {b, false, false}}}, true)
            .failed);
    const std::vector<access> one = joined({
        {L},
        command(0x90, {1, 1, 1}, {W(0x94, 0, 16, 'D'), W(0x96, 0, 16, 600)}),
        command(0x90, {0, 0, 1}, {W(0x94, 0, 16, 'D'), W(0x96, 0, 16, 601)}),
        {U},
    });
    EXPECT_EQ(take(), one);

    // A message without fields succeeds but leaves no entry, because an entry is written per field
    // and there is none.
    ASSERT_FALSE(engine_.add_message_template({"Empty", "E", {}}, false).failed);
    EXPECT_TRUE(writes_of(take()).empty());

    // A common field has only the two flags, mandatory at bit 2 and forward at bit 3, and it names
    // no message type.
    ASSERT_FALSE(engine_.add_common_field({b, true, false}).failed);
    const std::vector<access> common{
        L, W(0x91, 2, 1, 1), W(0x91, 3, 1, 0), W(0x98, 0, 16, 601), W(0x91, 0, 1, 1), U};
    EXPECT_EQ(take(), common);
    // Entries are listed in the order in which they were added.
    EXPECT_NE(dump().find("template 'D' 600 amf\ntemplate 'D' 601 a\n"), std::string::npos);
}

// ---- Currencies and months -----------------------------------------------

TEST_F(fix_engine_test, currencies_fill_and_clear_their_slots) {
    const model::currency eur{{'E', 'U', 'R'}, 978};
    const model::currency usd{{'U', 'S', 'D'}, 840};
    ASSERT_FALSE(engine_.configure_currencies({eur, usd}).failed);
    // Codes are stored with the first letter in the lowest byte: 'E' 0x45, 'U' 0x55, 'R' 0x52 make
    // 0x525545. These direct reads leave no mark in the trace, which is why the exact comparison
    // below still holds.
    EXPECT_EQ(qorl::testing::peek_page("fix", currency_block, 0, {0x64, 0, 24}), 0x525545u);
    EXPECT_EQ(qorl::testing::peek_page("fix", currency_block, 1, {0x68, 0, 16}), 840u);
    const std::vector<access> full{
        L,
        W(0x60, 0, 8, 0),
        W(0x64, 0, 24, 0x525545),
        W(0x68, 0, 16, 978),
        W(0x60, 0, 8, 1),
        W(0x64, 0, 24, 0x445355),
        W(0x68, 0, 16, 840),
        U,
    };
    EXPECT_EQ(take(), full);

    // An empty list is a valid request that clears both of this board's slots, not a call that
    // does nothing.
    ASSERT_FALSE(engine_.configure_currencies({}).failed);
    EXPECT_NE(dump().find("currency 0 - 0\ncurrency 1 - 0\n"), std::string::npos);
    take();

    // Three currencies do not fit two slots. The count is checked before the first write, so the
    // table is not left partly replaced.
    expect_error(engine_.configure_currencies({eur, usd, eur}), EOVERFLOW);
    EXPECT_TRUE(writes_of(take()).empty());

    // Each selection and write is checked.
    for (const qorl_hw_register_description& failing :
         {qorl_hw_register_description{0x60, 0, 8}, {0x64, 0, 24}, {0x68, 0, 16}}) {
        // Each round makes one register fail once: the slot selection, the code, then the number.
        // The error must reach the caller and the lock must be released whichever of them fails.
        qorl::testing::add_fault("fix", QORL_SIM_FAULT_WRITE, failing, EIO, 1);
        expect_error(engine_.configure_currencies({eur}), EIO);
        EXPECT_EQ(take().back(), U);
    }
}

// Stands in for std::time with the same contract: the value is returned and also stored if the
// pointer is not null. A fixed time makes the month starts below literal numbers.
std::time_t january_2024(std::time_t* out) {
    const std::time_t now = 1705320000;  // 2024-01-15 12:00:00 UTC
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

// Fails the way std::time does, with -1 and errno set. The driver has to recognise the -1 and pass
// errno on rather than take it for a moment just before 1970.
std::time_t broken_clock(std::time_t*) {
    errno = EFAULT;
    return -1;
}

TEST_F(fix_engine_test, months_count_back_in_the_utc_calendar) {
    fix_engine::set_clock(&january_2024);
    // This board has three month slots. Two months back from January 2024 crosses into the year
    // before: November 2023, December, January. With none back, the table runs from January to
    // March 2024, and the step from February to March is 29 days because 2024 is a leap year.
    const struct {
        uint8_t previous;
        uint64_t year, month;
        std::vector<int64_t> starts;  // seconds
    } rows[] = {
        {2, 2023, 11, {1698796800, 1701388800, 1704067200}},
        {0, 2024, 1, {1704067200, 1706745600, 1709251200}},
    };
    for (const auto& r : rows) {
        ASSERT_FALSE(engine_.configure_timestamps(r.previous).failed);
        std::vector<access> expected{L, W(0x78, 0, 16, r.year), W(0x7a, 0, 8, r.month)};
        for (size_t slot = 0; slot < r.starts.size(); ++slot) {
            expected.push_back(W(0x6c, 0, 8, slot));
            // The register holds microseconds since 1970, hence the factor of a million on the
            // starts given in seconds.
            expected.push_back(W(0x70, 0, 64, static_cast<uint64_t>(r.starts[slot]) * 1000000));
        }
        expected.push_back(U);
        EXPECT_EQ(take(), expected) << int{r.previous};
    }
    // The second row was written last, so slot 2 now holds the first of March 2024.
    EXPECT_EQ(qorl::testing::peek_page("fix", month_block, 2, {0x70, 0, 64}),
              1709251200ull * 1000000);

    // As many months back as the core has slots: refused, nothing written.
    expect_error(engine_.configure_timestamps(3), EOVERFLOW);
    EXPECT_TRUE(writes_of(take()).empty());

    fix_engine::set_clock(&broken_clock);
    // The clock is consulted before the tables are touched, so its failure leaves the earlier
    // months in place.
    expect_error(engine_.configure_timestamps(1), EFAULT);
    EXPECT_TRUE(writes_of(take()).empty());
}

TEST(fix_engine_months, twelve_back_and_local_time_play_no_part) {
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "acc", "mmios": [{"root": {
      "hwid": 1, "size": "0x1000", "children": [{"id": "fix", "hwid": 562, "major": 2,
      "base": "0x1000", "params": {"months": 13}}]}}]}]})");
    fix_test::bound_card card;
    fix_engine engine(card.root);
    fix_engine::set_clock(&january_2024);
    const char* saved = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string previous = saved == nullptr ? "" : saved;
    // In New York the first of January starts at 05:00 UTC. A driver that used local time would be
    // 18000 seconds off and miss the expected values.
    setenv("TZ", "America/New_York", 1);
    tzset();
    // Only the outcome is kept here. A fatal assertion would leave the function at once, with the
    // changed time zone and clock still in force for later tests.
    const bool failed = engine.configure_timestamps(12).failed;
    // An unset TZ and an empty one do not mean the same, so a variable that was not there is
    // removed again instead of being set to "".
    if (saved == nullptr) {
        unsetenv("TZ");
    } else {
        setenv("TZ", previous.c_str(), 1);
    }
    tzset();
    fix_engine::set_clock(nullptr);
    ASSERT_FALSE(failed);
    const std::string table = qorl::testing::control("fix", "fix-dump");
    // Thirteen slots allow twelve months back: slot 0 is January 2023, the same month a year
    // earlier, and slot 12 is the current month, January 2024.
    EXPECT_NE(table.find("months 2023 1\nmonth 0 1672531200000000\n"), std::string::npos) << table;
    EXPECT_NE(table.find("month 12 1704067200000000\n"), std::string::npos) << table;
}

// ---- Texts ----------------------------------------------------------------

TEST_F(fix_engine_test, write_string_chunks) {
    using qorl::hw::fix_engine_2_0;
    const qorl::hw::v5::core core = fix_core();
    // The data register's width sets the chunk size, 2 or 8 bytes, with the first character in the
    // lowest byte. "ABC" in 2-byte chunks is 0x4241 and then 0x43, whose upper byte is the closing
    // NUL. An empty text still writes one chunk, the NUL alone.
    const struct {
        std::string text;
        qorl_hw_register_description index, data;
        std::vector<access> writes;
    } rows[] = {
        {"",
         fix_engine_2_0::comp_id_index,
         fix_engine_2_0::comp_id_data,
         {W(0x40, 0, 8, 0), W(0x42, 0, 16, 0)}},
        {"ABC",
         fix_engine_2_0::comp_id_index,
         fix_engine_2_0::comp_id_data,
         {W(0x40, 0, 8, 0), W(0x42, 0, 16, 0x4241), W(0x40, 0, 8, 1), W(0x42, 0, 16, 0x43)}},
        {"ABCDEFGHI",
         fix_engine_2_0::session_peer_comp_id_index,
         fix_engine_2_0::session_peer_comp_id_data,
         {W(0xac, 0, 8, 0), W(0xb0, 0, 64, 0x4847464544434241), W(0xac, 0, 8, 1),
          W(0xb0, 0, 64, 0x49)}},
    };
    for (const auto& r : rows) {
        // The expected traces hold no lock or unlock: this helper does not take the lock, so an
        // operation that needs it must already hold it.
        ASSERT_FALSE(qorl::fix::_write_string(core, r.text, r.index, r.data).failed);
        EXPECT_EQ(take(), r.writes) << r.text;
    }

    // 256 chunks are the most an 8-bit index numbers: 511 characters and the
    // NUL in 2-byte chunks.
    ASSERT_FALSE(qorl::fix::_write_string(core, std::string(511, 'x'),
                                          fix_engine_2_0::comp_id_index,
                                          fix_engine_2_0::comp_id_data)
                     .failed);
    const std::vector<access> written = take();
    // 256 chunks at two writes each, index and data. The last has index 255 and carries one 'x'
    // with the NUL above it.
    ASSERT_EQ(written.size(), 512u);
    EXPECT_EQ(written[510], W(0x40, 0, 8, 255));
    EXPECT_EQ(written[511], W(0x42, 0, 16, 'x'));
    // One more character makes 513 bytes with the NUL, which need 257 chunks. The length is
    // checked first, so nothing is written.
    expect_error(
        qorl::fix::_write_string(core, std::string(512, 'x'), fix_engine_2_0::comp_id_index,
                                 fix_engine_2_0::comp_id_data),
        ENOBUFS);
    EXPECT_TRUE(take().empty());

    // The first failing write ends it.
    qorl::testing::add_fault("fix", QORL_SIM_FAULT_WRITE, {0x42, 0, 16}, EIO, 1);
    // Only the index write is in the trace: the failed data write is not recorded, and the second
    // chunk is not started.
    expect_error(qorl::fix::_write_string(core, "ABC", fix_engine_2_0::comp_id_index,
                                          fix_engine_2_0::comp_id_data),
                 EIO);
    EXPECT_EQ(take(), std::vector<access>{W(0x40, 0, 8, 0)});
}

TEST_F(fix_engine_test, comp_ids_and_their_limits) {
    // Two limits give the same error at different moments. Texts of 512 to 1024 characters are
    // refused with the lock held, when the chunks are counted; 1025 is refused before the lock is
    // asked for. The third column tells them apart.
    const struct {
        size_t length;
        int error;  // 0: written
        bool locks;
    } local[] = {{0, 0, true},
                 {511, 0, true},
                 {512, ENOBUFS, true},
                 {1024, ENOBUFS, true},
                 {1025, ENOBUFS, false}};
    for (const auto& r : local) {
        const std::string text(r.length, 'C');
        const auto outcome = engine_.set_comp_id(text);
        EXPECT_EQ(outcome.failed ? outcome.error.value() : 0, r.error) << r.length;
        const std::vector<access> done = take();
        EXPECT_EQ(!done.empty() && done.front() == L, r.locks) << r.length;
        if (r.error == 0) {
            // For length 0 this expects the line "comp_id ''", so an empty id is a proper value
            // and not an error.
            EXPECT_TRUE(has_line(dump(), "comp_id '" + text + "'")) << r.length;
        } else {
            EXPECT_TRUE(writes_of(done).empty()) << r.length;
        }
    }

    // The peer id's length has an 8-bit register of its own at 0xad, so 255 is the longest that
    // can be told to the core, well below what the text chunks could hold.
    const std::string longest(255, 'P');
    ASSERT_FALSE(engine_.set_peer_comp_id(2, longest).failed);
    EXPECT_EQ(qorl::testing::peek_page("fix", session_block, 2, {0xad, 0, 8}), 255u);
    EXPECT_TRUE(has_line(dump(), "session 2 open 0 connection 0 peer '" + longest + "' rx 0 tx 0"));
    take();
    for (size_t length : {256, 1025}) {
        // Both lengths are refused before the lock and the session selection, so the id set just
        // before stays whole.
        expect_error(engine_.set_peer_comp_id(2, std::string(length, 'P')), ENOBUFS);
        EXPECT_TRUE(take().empty()) << length;
    }
}

TEST_F(fix_engine_test, name_reads_through_its_register_pair) {
    auto name = engine_.get_name();
    ASSERT_FALSE(name.failed);
    EXPECT_EQ(name.access_value_or_throw(), "fixA");
    const std::vector<access> accesses = take();
    // The name is read in several accesses, so the whole reading is done under one lock.
    EXPECT_EQ(accesses.front(), L);
    EXPECT_EQ(accesses.back(), U);

    // A text that fills the whole buffer without a NUL keeps its 1024 bytes.
    const qorl::hw::v5::core plain = card_.root.enumerate(2).at(0);
    qorl::testing::poke("plain", {0x12, 0, 16}, 0x4141);
    // Makes the library's next string read return a buffer without a closing NUL. The result must
    // then be built from the buffer's size, as searching for the NUL would run past its end.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_read_str", QORL_SIM_UNTERMINATED, 1), 0);
    auto filled = qorl::hw::v5::read_string(plain, {0x10, 0, 16}, {0x12, 0, 16});
    qorl_sim_api_fault_clear();
    ASSERT_FALSE(filled.failed);
    EXPECT_EQ(filled.access_value_or_throw(), std::string(1024, 'A'));
}

// ---- Sessions -------------------------------------------------------------

TEST_F(fix_engine_test, session_operations_select_their_page) {
    // Each session operation selects its page first, the session number and then a bit at 0xa4,
    // and makes its own access under the same lock. Without that, another user of the core could
    // change the page in between.
    const std::vector<access> select_3{L, W(0xa0, 0, 16, 3), W(0xa4, 0, 1, 1)};
    auto expect_on_3 = [&](const std::vector<access>& rest) {
        std::vector<access> expected = select_3;
        expected.insert(expected.end(), rest.begin(), rest.end());
        expected.push_back(U);
        EXPECT_EQ(take(), expected);
    };
    ASSERT_FALSE(engine_.set_connection_id(3, 7).failed);
    expect_on_3({W(0xa8, 0, 8, 7)});
    ASSERT_FALSE(engine_.open_session(3).failed);
    expect_on_3({W(0xaa, 0, 8, 1)});
    ASSERT_FALSE(engine_.set_next_rx_seqnum(3, 1ull << 40).failed);
    expect_on_3({W(0xc0, 0, 64, 1ull << 40)});
    ASSERT_FALSE(engine_.set_next_tx_seqnum(3, 9).failed);
    expect_on_3({W(0xc8, 0, 64, 9)});
    // The text goes in before its length, so the length is written only after all the chunks have
    // been.
    ASSERT_FALSE(engine_.set_peer_comp_id(3, "AB").failed);
    expect_on_3({W(0xac, 0, 8, 0), W(0xb0, 0, 64, 0x4241), W(0xad, 0, 8, 2)});

    EXPECT_EQ(value_of(engine_.get_next_rx_seqnum(3)), 1ull << 40);
    EXPECT_EQ(value_of(engine_.get_next_tx_seqnum(3)), 9u);
    EXPECT_TRUE(value_of(engine_.is_session_open(3)));
    EXPECT_FALSE(value_of(engine_.is_session_open(2)));
    // Only a state of 1 was seen to count as open; this 2 must read as closed, so the driver may
    // not simply test for nonzero.
    qorl::testing::poke_page("fix", session_block, 2, {0xaa, 0, 8}, 2);
    EXPECT_FALSE(value_of(engine_.is_session_open(2)));
    EXPECT_TRUE(has_line(dump(), "session 3 open 1 connection 7 peer 'AB' rx 1099511627776 tx 9"));
    take();

    // Past the pages; past what the 16-bit select numbers.
    expect_error(engine_.open_session(4), ERANGE);
    EXPECT_EQ(take().back(), U);
    // Cut to 16 bits, 65536 would be 0 and open the wrong session. It is refused before any
    // access, while session 4 fits the register and is turned down only once the lock is held.
    expect_error(engine_.open_session(65536), ERANGE);
    EXPECT_TRUE(take().empty());
}

TEST_F(fix_engine_test, closing_stops_when_the_peer_comp_id_is_not_cleared) {
    ASSERT_FALSE(engine_.set_peer_comp_id(1, "PEER").failed);
    ASSERT_FALSE(engine_.open_session(1).failed);
    take();
    // Makes clearing the peer id fail. The closing must stop there and leave the open state at
    // 0xaa alone, so a session is not marked closed with an old peer still in it.
    qorl::testing::add_fault("fix", QORL_SIM_FAULT_WRITE, {0xb0, 0, 64}, EIO, 1);
    expect_error(engine_.close_session(1), EIO);
    for (const access& a : take()) {
        EXPECT_NE(a.address, 0xaau) << a;
    }
    EXPECT_TRUE(qorl::testing::log_capture::has(
        std::string("Failed to reset FIX session '1' peer comp id: ") + std::strerror(EIO)));

    // The fault is used up, so the reset succeeds now. Setting 5 first shows that it really puts
    // the sequence numbers back, and both restart at 1, not at the 0 of a fresh card.
    ASSERT_FALSE(engine_.set_next_rx_seqnum(1, 5).failed);
    ASSERT_FALSE(engine_.reset_session(1).failed);
    EXPECT_TRUE(has_line(dump(), "session 1 open 0 connection 0 peer '' rx 1 tx 1"));

    // A failure in a later step is reported too, with a log line naming the part that failed.
    qorl::testing::add_fault("fix", QORL_SIM_FAULT_WRITE, {0xc8, 0, 64}, EIO, 1);
    expect_error(engine_.reset_session(1), EIO);
    EXPECT_TRUE(qorl::testing::log_capture::has(
        std::string("Failed to reset FIX session '1' tx seqnum: ") + std::strerror(EIO)));
}

}  // namespace

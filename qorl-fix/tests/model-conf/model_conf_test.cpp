// qorl-fix-model-conf run as an operator runs it, one process a command, and
// the FIX engine core's content read back by a later process (qorl-sim).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorl/fix/engine.h"
#include "qorl/fix/fix_model.h"
#include "qorl/hw/sim.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"
#include "selection.h"

namespace {

using qorl::testing::program_result;
using ::testing::HasSubstr;

// A char field accepting a and b, one whose single range is 0 to 9, a String
// of max length 32, a group, a two-character message type, a custom and a
// standard common field, one currency.
const char* const good_model = R"(fix_model:
  fields:
    - {field: Side, tag: 54, type: char, validator: {type: accepted_values, value: [a, b]}}
    - {field: Digit, tag: 5001, type: char, validator: {type: accepted_ranges, value: [['0', '9']]}}
    - {field: ClOrdID, tag: 11, type: String, validator: {type: max_length, value: 32}}
    - {field: PartyID, tag: 448, type: String}
    - {field: PartyRole, tag: 452, type: int}
    - field: NoPartyIDs
      tag: 453
      type: NumInGroup
      repeatable_group:
        separator: PartyID
        fields:
          - {field: PartyID, mandatory: true}
          - {field: PartyRole, mandatory: false, forward: false}
    - {field: Custom, tag: 6000, type: Qty, validator: {type: zero}}
  common_fields:
    - {field: Custom, mandatory: false, forward: false}
    - {field: PossDupFlag, mandatory: false, forward: false}
  message_types:
    - message: Quote
      msgtype: UQ
      fields:
        - {field: Side, mandatory: true}
        - {field: ClOrdID, mandatory: false}
        - {field: NoPartyIDs, mandatory: false, forward: false}
  currencies:
    - {code: EUR, value: 978}
  previous_months: 3
)";

// The good model with one section replaced.
std::string variant(const std::string& section, const std::string& replacement) {
    // Works on the text, not on parsed YAML. SECTION must be a key of the good model, and
    // REPLACEMENT brings its own key, two-space indentation and closing newline.
    std::string text = good_model;
    const size_t begin = text.find("  " + section + ":");
    size_t end = text.find("\n  ", begin + 3);
    // A line with a third space belongs to the section's own content, so the search goes on until
    // a line indented by exactly two, the next key.
    while (end != std::string::npos && text[end + 3] == ' ') {
        end = text.find("\n  ", end + 1);
    }
    // The last section has no key after it and runs to the end of the text. Otherwise the newline
    // goes with the removed section, so the next key starts a line of its own.
    end = end == std::string::npos ? text.size() : end + 1;
    return text.substr(0, begin) + replacement + text.substr(end);
}

// Makes as many distinct currencies as asked for: number 0 is CAA with value 1, number 16 is CAQ
// with value 17, number 26 is CBA. The letters last for 676 entries.
std::string currencies(int count) {
    std::string text = "  currencies:\n";
    for (int i = 0; i < count; ++i) {
        text += "    - {code: C" + std::string(1, static_cast<char>('A' + i / 26)) +
                std::string(1, static_cast<char>('A' + i % 26)) +
                ", value: " + std::to_string(i + 1) + "}\n";
    }
    return text;
}

// Leaves the minor version out; the refusal expected further down for major 3 reads "3.0".
std::string board_with_fix(int major) {
    return R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1, "size": "0x1000",
      "children": [{"id": "fix0", "hwid": 562, "major": )" +
           std::to_string(major) + R"(, "base": "0x1000"}]}}]}]})";
}

// Both accelerators have a core called fix0, so a dump on this board has to name the accelerator
// too, as in "second:fix0".
const char* const two_accelerators = R"({"accelerators": [
    {"name": "first", "uid": "u-1", "mmios": [{"root": {"hwid": 1, "size": "0x1000",
      "children": [{"id": "fix0", "hwid": 562, "major": 2, "base": "0x1000"}]}}]},
    {"name": "second", "uid": "u-2", "mmios": [{"root": {"hwid": 1, "size": "0x1000",
      "children": [{"id": "fix0", "hwid": 562, "major": 2, "base": "0x1000"}]}}]}]})";

// Each test has one simulated environment that several processes share: the tool changes the core,
// and a separate qorl-sim process reads it afterwards. What a dump shows has therefore outlived
// the process that wrote it.
class model_conf : public ::testing::Test {
  protected:
    void use_board(const std::string& json) {
        // The old environment must be gone before the new one is built. Plain assignment would
        // build the new one first and then run the old one's teardown over it.
        sim_.reset();
        sim_ = std::make_unique<qorl::testing::sim_environment>(json);
    }

    program_result run(const std::vector<std::string>& arguments) const {
        // The tool's path is looked up once and kept for all tests. The environment variables
        // passed below are what lead the child process to this test's board.
        static const std::string tool = qorl::testing::program_path("qorl-fix-model-conf");
        return qorl::testing::run_program(tool, arguments, sim_->variables());
    }
    program_result sim(const std::vector<std::string>& arguments) const {
        static const std::string tool = qorl::testing::program_path("qorl-sim");
        return qorl::testing::run_program(tool, arguments, sim_->variables());
    }
    std::string dump(const std::string& core = "fix0") const {
        const program_result result = sim({"control", core, "fix-dump"});
        // Not fatal, so a failed dump is reported with its error text and the caller goes on with
        // whatever was printed.
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
    std::string file(const std::string& name, const std::string& content) const {
        return sim_->folder().write(name, content);
    }
    std::string good() const { return file("good.yaml", good_model); }
    // A path in the test's own folder at which nothing is created. It also serves to show whether
    // a command got as far as reading its file.
    std::string missing() const { return sim_->folder().path() + "/missing.yaml"; }

    // One line on standard error, nothing on standard output.
    static void expect(const program_result& result, int status, const std::string& line) {
        // The tool reports success on standard error as well, so both outcomes are checked by the
        // same helper and differ in status and text.
        expect_output(result, status, "", line + "\n");
    }

    // Starts with the default board, whose accelerator is called sim0 and whose core is fix0;
    // tests that need another one call use_board.
    std::unique_ptr<qorl::testing::sim_environment> sim_ =
        std::make_unique<qorl::testing::sim_environment>();
};

// Takes the words from the same C library the tool uses, so the expected lines do not depend on
// one platform's wording.
std::string errno_text(int error) {
    return std::strerror(error);
}

// ---- check ------------------------------------------------------------------

TEST_F(model_conf, check_says_whether_a_model_is_valid) {
    expect(run({"check", good()}), 0, "YAML FIX model valid");
    // The option is not looked at.
    expect(run({"check", "-a", "x", good()}), 0, "YAML FIX model valid");

    // A value of 300 is refused while the model is loaded. Compare 24 further down, which is valid
    // in a model and is turned down only by a core with 24 month slots.
    const std::string refused =
        file("refused.yaml", variant("previous_months", "  previous_months: 300\n"));
    const program_result bad = run({"check", refused});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_THAT(bad.err, ::testing::StartsWith("Error loading FIX model: "));
    // One newline in all, so the message stays on a single line even when it comes from the YAML
    // loader.
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;

    // The two messages differ in their type, X and Y, and are refused for their shared name alone.
    expect(run({"check",
                file("duplicate.yaml", variant("message_types",
                                               "  message_types:\n"
                                               "    - {message: A, msgtype: X, fields: []}\n"
                                               "    - {message: A, msgtype: Y, fields: []}\n"))}),
           1, "Error loading FIX model: Duplicated message name found: A");
    expect(run({"check", missing()}), 1,
           "Error loading FIX model: YAML model not file not found: " + errno_text(ENOENT));
    // A max length that is no 32-bit number is the model's fault, told in its words.
    for (const char* length : {"-1", "4294967296", "[3]"}) {
        // Covers a negative number, the first number past 32 bits and a list where a single value
        // belongs. All three must end in the same explanation, which names the field.
        std::string text = good_model;
        text.replace(text.find("value: 32"), 9, std::string("value: ") + length);
        expect(run({"check", file("length.yaml", text)}), 1,
               "Error loading FIX model: Invalid validator for field: ClOrdID: max length "
               "validator must contain a length from 0 to 4294967295.");
    }
}

TEST_F(model_conf, command_line_refusals_and_help) {
    // A misspelt command is an error, and the file is not read.
    expect(run({"chek", missing()}), 1,
           "Unknown command: 'chek' (the commands are `check` and `load`)");
    expect(run({"", good()}), 1, "Unknown command: '' (the commands are `check` and `load`)");

    // The parser's own refusals, under the name the tool was called by.
    const std::string usage =
        "Usage: qorl-fix-model-conf [-a <accelerator>] [-h] <command> <file>\n";
    // One word list a refusal: no file, nothing at all, one word too many, an option without its
    // value, and an option that does not exist.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"check"},
                                                  {},
                                                  {"check", "a", "b"},
                                                  {"-a"},
                                                  {"--bogus", "check", "f"}}) {
        const program_result refused = run(words);
        // 64 is the conventional EX_USAGE status. It lets a script tell a wrong command line from
        // a model or card that failed, which gives 1.
        EXPECT_EQ(refused.status, 64) << ::testing::PrintToString(words);
        EXPECT_EQ(refused.out, "");
        EXPECT_THAT(refused.err, ::testing::StartsWith("qorl-fix-model-conf: "))
            << ::testing::PrintToString(words);
        EXPECT_THAT(refused.err, ::testing::EndsWith(usage)) << ::testing::PrintToString(words);
    }
    // A missing command says which there are.
    const program_result bare = run({});
    // The full text is compared here, since the loop above looks only at its beginning and end.
    EXPECT_EQ(bare.err,
              "qorl-fix-model-conf: Missing argument <command>. The command to run: `check` or "
              "`load`.\n" +
                  usage);
    EXPECT_EQ(run({"check"}).err,
              "qorl-fix-model-conf: Missing argument <file>. The YAML FIX model file\n" + usage);

    // Help that was asked for is a result, not an error: it goes to standard output with status 0,
    // while the usage after a refusal goes to standard error.
    const program_result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* line :
         {"Usage: qorl-fix-model-conf [-a <accelerator>] [-h] <command> <file>\n",
          "\nFix model management\n",
          "  <command>             The command to run: `check` or `load`.\n",
          "`check` says whether <file> is a valid YAML FIX model;\n",
          "`load` programs it into the FIX engine of the --accelerator.\n",
          "  <file>                The YAML FIX model file\n",
          "  -a, --accelerator <accelerator>\n", "The accelerator to use\n"}) {
        EXPECT_THAT(help.out, HasSubstr(line));
    }

    // Called through another name, it goes by that one.
    const std::string other = sim_->folder().path() + "/fix-models";
    // A symbolic link starts the same program under another name, which must then appear both in
    // the error and in the usage line.
    ASSERT_EQ(symlink(qorl::testing::program_path("qorl-fix-model-conf").c_str(), other.c_str()),
              0);
    const program_result renamed = qorl::testing::run_program(other, {}, sim_->variables());
    EXPECT_EQ(renamed.status, 64);
    EXPECT_THAT(renamed.err, ::testing::StartsWith("fix-models: Missing argument <command>."));
    EXPECT_THAT(renamed.err, HasSubstr("\nUsage: fix-models [-a <accelerator>]"));
}

// ---- load -------------------------------------------------------------------

// The dump split by what it lists.
struct sections {
    std::vector<std::string> head;              // name, comp_id
    std::set<std::string> tags;                 // in the order of the model's field map
    std::set<std::vector<std::string>> groups;  // one block a group
    std::vector<std::string> templates;         // in add order
    std::vector<std::string> commons;
    std::vector<std::string> rest;  // currencies, months, sessions
};

// Sorts the dump's lines by their first word. Lists whose order is part of the result stay
// vectors, while tags and groups become sets, because their order follows the model's field map.
sections split(const std::string& dump) {
    sections s;
    std::istringstream lines(dump);
    std::string line;
    std::vector<std::string> group;
    while (std::getline(lines, line)) {
        const std::string kind = line.substr(0, line.find(' '));
        if (kind == "group") {
            // A group begins with the line whose flags start with s, so that line closes the group
            // collected before it. With "group 453 smf", "group 448 pmf", "group 452 -" and then
            // "group 384 smf", the first three form one block. Within a block the order is kept,
            // as it is the members' order.
            if (line.find(" s") != std::string::npos && !group.empty()) {
                s.groups.insert(group);
                group.clear();
            }
            group.push_back(line);
            continue;
        }
        if (kind == "name" || kind == "comp_id") {
            s.head.push_back(line);
        } else if (kind == "tag") {
            s.tags.insert(line);
        } else if (kind == "template") {
            s.templates.push_back(line);
        } else if (kind == "common") {
            s.commons.push_back(line);
        } else {
            s.rest.push_back(line);
        }
    }
    // No further starting line follows the last group, so it has to be stored here.
    if (!group.empty()) {
        s.groups.insert(group);
    }
    return s;
}

// Spells the flags as the dump does: "mf", "m", "f", or "-" when neither is set.
std::string flags(bool mandatory, bool forward) {
    std::string text = std::string(mandatory ? "m" : "") + (forward ? "f" : "");
    return text.empty() ? "-" : text;
}

// What the loaded good model leaves in the default card's core, with the
// month table counted back from the current UTC month.
std::vector<std::string> expected_rest(std::chrono::year_month now) {
    // The model has one currency and the card sixteen slots, so the other fifteen must be listed
    // as empty rather than keep old content.
    std::vector<std::string> rest{"currency 0 EUR 978"};
    for (int slot = 1; slot < 16; ++slot) {
        rest.push_back("currency " + std::to_string(slot) + " - 0");
    }
    // Calendar arithmetic that borrows from the year: from January 2024, three months back is
    // October 2023. The 3 is the model's previous_months.
    const std::chrono::year_month start = now - std::chrono::months{3};
    rest.push_back("months " + std::to_string(int{start.year()}) + " " +
                   std::to_string(unsigned{start.month()}));
    for (int slot = 0; slot < 24; ++slot) {
        // The /1 makes the first day of the month, and sys_days counts from 1970 in UTC, so the
        // local time zone plays no part. With three months back, slot 3 is the current month.
        const std::chrono::sys_days first{(start + std::chrono::months{slot}) / 1};
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(first.time_since_epoch()).count();
        rest.push_back("month " + std::to_string(slot) + " " + std::to_string(us));
    }
    // Loading a model does not configure sessions, so all eight must still be untouched.
    for (int n = 0; n < 8; ++n) {
        rest.push_back("session " + std::to_string(n) + " open 0 connection 0 peer '' rx 0 tx 0");
    }
    return rest;
}

std::chrono::year_month this_month() {
    // Rounds the current time down to a whole day, which a calendar date can be made from. The
    // system clock counts in UTC, as the month table does.
    const std::chrono::year_month_day today{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    return today.year() / today.month();
}

TEST_F(model_conf, load_programs_exactly_the_model) {
    // Taken before the tool runs and compared again afterwards, because the tool reads the clock
    // in its own process.
    const std::chrono::year_month month = this_month();
    // A spare slot holding an older currency is cleared.
    qorl::testing::poke_page("fix0", 1, 5, {0x64, 0, 24}, 0x444e59);
    qorl::testing::poke_page("fix0", 1, 5, {0x68, 0, 16}, 12);

    expect(run({"-a", "0", "load", good()}), 0, "YAML FIX model loaded into FIX engine");
    const std::string first = dump();
    // Around midnight at the end of a month the tool may have counted from either month, so the
    // expected table would be a guess. The test is skipped then instead of failing now and then.
    if (this_month() != month) {
        GTEST_SKIP() << "the month changed while loading";
    }
    const sections s = split(first);

    EXPECT_EQ(s.head, (std::vector<std::string>{"name 'fix0'", "comp_id ''"}));

    // Seven tags are the good model's own fields; the other 46 are not in its text and come from
    // the loader.
    EXPECT_EQ(s.tags.size(), 46u + 7u);
    for (const char* line :
         {"tag 54 4 1 0x6162", "tag 5001 4 2 0x3930", "tag 11 6 3 0x20", "tag 448 6 0 0x0",
          "tag 452 0 0 0x0", "tag 453 1 0 0x0", "tag 6000 3 4 0x0", "tag 52 9 0 0x0",
          "tag 34 1 0 0x0", "tag 43 5 0 0x0", "tag 8 6 0 0x0"}) {
        // Tag 5001 shows a single range: 0x3930 is '0' in the low byte and '9' above it, with the
        // second range left at zero. Tag 11 shows the length 32 as 0x20.
        EXPECT_EQ(s.tags.count(line), 1u) << line;
    }

    // Only the first group is in the model's text. PartyID gives no forward flag there and still
    // reads "pmf", so forward is on unless the model turns it off, as it does for PartyRole.
    const std::set<std::vector<std::string>> groups{
        {"group 453 smf", "group 448 pmf", "group 452 -"},
        {"group 627 smf", "group 628 pmf", "group 629 f", "group 630 f"},
        {"group 384 smf", "group 372 pmf", "group 385 f"},
    };
    EXPECT_EQ(s.groups, groups);

    // The admin messages first, then the model's.
    const std::vector<std::string> templates{
        "template '0' 112 af", "template '1' 112 amf", "template '2' 7 amf",  "template '2' 16 amf",
        "template '3' 45 amf", "template '3' 371 af",  "template '3' 372 af", "template '3' 373 af",
        "template '3' 58 af",  "template '4' 123 af",  "template '4' 36 amf", "template '5' 58 af",
        "template 'A' 98 amf", "template 'A' 108 amf", "template 'A' 141 af", "template 'A' 789 af",
        "template 'A' 383 af", "template 'A' 384 af",  "template 'A' 464 af", "template 'A' 553 af",
        "template 'A' 554 af", "template 'UQ' 54 mf",  "template 'UQ' 11 f",  "template 'UQ' 453 -",
    };
    // The admin messages carry the "a" flag and the model's own UQ does not. Side, with only
    // mandatory given, becomes "mf"; NoPartyIDs, with both off, becomes "-".
    EXPECT_EQ(s.templates, templates);

    // The common fields in the model's order: the custom one first.
    const qorl::fix::model::fix_model model = qorl::fix::model::load_yaml_model(good());
    std::vector<std::string> commons;
    // The definitions are references, so the loaded model has to stay alive while the list is
    // built.
    for (const auto& field : model.common_fields) {
        commons.push_back("common " + std::to_string(field.definition.get().tag) + " " +
                          flags(field.mandatory, field.forward));
    }
    EXPECT_EQ(s.commons, commons);
    // The list above comes from the same loader the tool uses and would share its mistakes, so the
    // size and a few entries are tied down by literals as well.
    ASSERT_EQ(s.commons.size(), 24u);
    EXPECT_EQ(s.commons.front(), "common 6000 -");
    EXPECT_THAT(s.commons, ::testing::Contains("common 43 -"));
    EXPECT_THAT(s.commons, ::testing::Contains("common 49 mf"));

    EXPECT_EQ(s.rest, expected_rest(month));

    // Loading it again changes nothing.
    expect(run({"-a", "sim0", "load", good()}), 0, "YAML FIX model loaded into FIX engine");
    // Works only because a load resets the tables first: the core refuses a tag it already holds,
    // and templates would otherwise be added twice.
    EXPECT_EQ(dump(), first);
}

TEST_F(model_conf, refused_loads_leave_the_core_as_it_was) {
    expect(run({"-a", "0", "load", good()}), 0, "YAML FIX model loaded into FIX engine");
    // The state each refusal must leave behind. Loading a model beforehand matters, because on an
    // empty core a reset that came too early would go unnoticed.
    const std::string loaded = dump();

    std::string wide = good_model;
    // Changes the Custom field's tag to one that does not fit the core's 16-bit tag registers. The
    // model itself still loads, so the refusal comes from the engine.
    wide.replace(wide.find("tag: 6000"), 9, "tag: 70000");
    const struct {
        // The first row has no accelerator and a missing file, and the option is what gets
        // reported. The default board has one accelerator, so 1 and 0x1 are out of range, while
        // "1abc", the empty word and "-1" match no name either.
        std::vector<std::string> words;
        std::string line;
    } rows[] = {
        {{"load", missing()}, "Accelerator option must be provided with the load command"},
        {{"-a", "nosuch", "load", good()}, "No such accelerator: 'nosuch'"},
        {{"-a", "1", "load", good()}, "No such accelerator: '1'"},
        {{"-a", "0x1", "load", good()}, "No such accelerator: '0x1'"},
        {{"-a", "1abc", "load", good()}, "No such accelerator: '1abc'"},
        {{"-a", "", "load", good()}, "No such accelerator: ''"},
        {{"-a", "-1", "load", good()}, "No such accelerator: '-1'"},
        {{"-a", "0", "load", missing()},
         "Error loading FIX model: YAML model not file not found: " + errno_text(ENOENT)},
        // 70000 would be programmed as Text's 58.
        {{"-a", "0", "load", file("70000.yaml", wide)},
         "Error adding model field to engine: " + errno_text(ERANGE)},
    };
    for (const auto& r : rows) {
        expect(run(r.words), 1, r.line);
        // For the tag of 70000 this also means that the check comes before the reset, which would
        // have emptied the tables already.
        EXPECT_EQ(dump(), loaded) << r.line;
    }

    // Refusals after the fields are programmed leave a partial model.
    const struct {
        // Each model is one past what the default card allows: 17 currencies for 16 slots, and 24
        // months back where 24 slots allow 23 at most.
        std::string model;
        std::string line;
    } late[] = {
        {variant("currencies", currencies(17)),
         "Error configuring currencies: " + errno_text(EOVERFLOW)},
        {variant("previous_months", "  previous_months: 24\n"),
         "Error configuring timestamps: " + errno_text(EOVERFLOW)},
    };
    for (const auto& r : late) {
        expect(run({"-a", "0", "load", file("late.yaml", r.model)}), 1, r.line);
        const sections partial = split(dump());
        // The tags are all there and the templates all missing, which shows the order of a load:
        // fields first, then currencies and months, and message templates only after both.
        EXPECT_EQ(partial.tags, split(loaded).tags) << r.line;
        EXPECT_TRUE(partial.templates.empty()) << r.line;
    }
    // Puts the complete model back, as the checks below compare with it again.
    expect(run({"-a", "0", "load", good()}), 0, "YAML FIX model loaded into FIX engine");

    // A reset that fails stops before anything is written.
    ASSERT_EQ(sim({"fault", "fix0", "write", "0x90:1:1", "EIO", "1"}).status, 0);
    expect(run({"-a", "0", "load", file("other.yaml", variant("currencies", currencies(2)))}), 1,
           "Error resetting FIX model: " + errno_text(EIO));
    EXPECT_EQ(dump(), loaded);
    // The tag table is the last one to be reset. When this write fails the other tables may be
    // empty already, so only the tags are compared.
    ASSERT_EQ(sim({"fault", "fix0", "write", "0x80:1:1", "EIO", "1"}).status, 0);
    expect(run({"-a", "0", "load", file("other.yaml", variant("currencies", currencies(2)))}), 1,
           "Error resetting FIX model: " + errno_text(EIO));
    EXPECT_EQ(split(dump()).tags, split(loaded).tags);
}

TEST_F(model_conf, boards_without_a_usable_core) {
    const struct {
        std::string board;
        std::string line;
    } rows[] = {
        {R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1}}]}]})",
         "No fix_engine core found"},
        {board_with_fix(3),
         "Incompatible fix_engine core found with version 3.0. Expected at least major version 2 "
         "and minor version >= 0."},
    };
    for (const auto& r : rows) {
        // Each row brings its own board; the model is valid in both, so the status of 1 is due to
        // the card alone.
        use_board(r.board);
        expect(run({"-a", "0", "load", good()}), 1, r.line);
    }
}

TEST_F(model_conf, accelerator_words_select_by_index_or_name) {
    use_board(two_accelerators);
    // An index may be written in hexadecimal: 0x1 is the second accelerator. The default board
    // refused the same word only because it has no second one.
    expect(run({"-a", "0x1", "load", good()}), 0, "YAML FIX model loaded into FIX engine");
    EXPECT_THAT(dump("second:fix0"), HasSubstr("\ntemplate 'UQ' 54 mf\n"));
    // The other accelerator's core has the same name, so this makes sure that the model did not go
    // there.
    EXPECT_THAT(dump("first:fix0"), ::testing::Not(HasSubstr("template")));
    expect(run({"-a", "first", "load", good()}), 0, "YAML FIX model loaded into FIX engine");
    EXPECT_THAT(dump("first:fix0"), HasSubstr("\ntemplate 'UQ' 54 mf\n"));
    // A file that is refused once the accelerator is open: nothing written.
    use_board(two_accelerators);
    // The word " 01", with a space and a leading zero, is taken as index 1. That the complaint is
    // about the file shows that the accelerator was found first.
    expect(run({"-a", " 01", "load", missing()}), 1,
           "Error loading FIX model: YAML model not file not found: " + errno_text(ENOENT));
    EXPECT_THAT(dump("second:fix0"), ::testing::Not(HasSubstr("template")));
}

TEST_F(model_conf, a_refused_filter_is_an_error) {
    for (const char* function : {"qorl_hw_filter_set_index", "qorl_hw_filter_set_name"}) {
        // The fault is set inside this process, so the selection function is called directly here
        // instead of running the tool.
        ASSERT_EQ(qorl_sim_api_fault(function, EIO, 1), 0);
        // Picks the word that leads to the failing function: a number is selected by index,
        // anything else by name.
        const std::string word = std::strstr(function, "index") ? "0" : "sim0";
        try {
            qorl::fix::tool::select_accelerator(word);
            ADD_FAILURE() << function;
        } catch (const std::system_error& error) {
            // The message quotes the operator's word before the reason. A refused filter must not
            // pass for "No such accelerator", which would send the operator looking in the wrong
            // place.
            EXPECT_EQ(error.what(),
                      "Failed to select accelerator '" + word + "': " + errno_text(EIO));
        }
        qorl_sim_api_fault_clear();
    }
    // The exception leaves the function halfway, so this checks that the filter created on the way
    // was given back both times.
    EXPECT_EQ(qorl_sim_open_handles("filter"), 0);
}

TEST(fix_engine_open, an_accelerator_without_mmio) {
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "bare"}]})");
    qorl::hw::v5::accelerator_descriptor descriptor = qorl::hw::v5::enumerate_accelerators().at(0);
    // An accelerator with no register space can be listed but not used as an engine: the
    // constructor throws instead of leaving an object without a core behind it.
    EXPECT_THROW(qorl::fix::engine engine(descriptor), std::out_of_range);
}

}  // namespace

// The model loader as an application calls it: model files in a folder,
// loaded through the library's exports.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorl/fix/fix_model.h"
#include "qorl/testing/testing.h"

namespace {

using namespace qorl::fix::model;

// One model file of flow-style sections; each test changes what it needs.
struct sections {
    // A default is an empty flow list, so a sections object left alone makes a file that loads.
    // Setting a member to "" does something else: the key stays in the file with a null value,
    // which some sections accept and others refuse.
    std::string fields = "[]";
    std::string common = "[]";
    std::string messages = "[]";
    std::string currencies = "[]";
    // The one section that is a single number and not a list; the tests put 255 as the largest
    // value that loads and 256 as refused.
    std::string months = "0";
};

// Splices each string behind its key exactly as given, so quoting and brackets are up to the test.
// With months "256" the last line of the file reads "  previous_months: 256". Every section key is
// written here, so cases that need a key to be absent spell out their whole text by hand.
std::string model_text(const sections& s) {
    return "fix_model:\n  fields: " + s.fields + "\n  common_fields: " + s.common +
           "\n  message_types: " + s.messages + "\n  currencies: " + s.currencies +
           "\n  previous_months: " + s.months + "\n";
}

// GoogleTest builds a new fixture object for each test, so the folder and the file counter are not
// shared between tests.
class loader_test : public ::testing::Test {
  protected:
    // Each call writes its own file and loads it by the path that write returns, so one test can
    // load many models without reusing a name. The counter goes up before it is used: the first
    // file is model-1.yaml.
    fix_model load_text(const std::string& text) {
        return load_yaml_model(folder_.write("model-" + std::to_string(++count_) + ".yaml", text));
    }
    // Goes through the same file path as raw text, so a test built from sections also covers
    // reading from disk.
    fix_model load(const sections& s) { return load_text(model_text(s)); }

    // The text of what loading throws, or "" when it loads.
    std::string refusal(const std::string& text) {
        // The catch is for std::runtime_error, the base of the YAML library's exceptions and of
        // std::system_error too. Their texts also come back as the refusal and then fail the
        // comparison, instead of ending the whole table of cases.
        try {
            load_text(text);
        } catch (const std::runtime_error& error) {
            // The text has to be copied into the returned string here, because the exception
            // object does not live past the handler.
            return error.what();
        }
        // The empty string differs from each message the tests expect, so a model that loads by
        // mistake shows up as a mismatch.
        return "";
    }

    qorl::testing::temporary_folder folder_;
    // Counts the files written by one test; its only use is to keep their names apart.
    int count_ = 0;
};

// The 23 standard common fields in name order, the order in which the loader appends them to
// common_fields. The model's standard_common_fields holds the same names in a different order, so
// the two expectations cannot share one list.
const std::vector<std::string> standard_common_names{
    "DeliverToCompID",
    "DeliverToLocationID",
    "DeliverToSubID",
    "HopCompID",
    "HopRefID",
    "HopSendingTime",
    "LastMsgSeqNumProcessed",
    "MessageEncoding",
    "MsgSeqNum",
    "NoHops",
    "OnBehalfOfCompID",
    "OnBehalfOfLocationID",
    "OnBehalfOfSubID",
    "OrigSendingTime",
    "PossDupFlag",
    "PossResend",
    "SenderCompID",
    "SenderLocationID",
    "SenderSubID",
    "SendingTime",
    "TargetCompID",
    "TargetLocationID",
    "TargetSubID",
};

// Keeps the order and the repeats of the list, so comparing the result checks position and count
// as well as the names.
std::vector<std::string> names_of(const std::vector<field>& list) {
    std::vector<std::string> names;
    for (const field& entry : list) {
        // The name is read through the entry's reference to its definition, so the model that owns
        // the definitions must still be alive when this runs.
        names.push_back(entry.definition.get().name);
    }
    return names;
}

// The baseline for the other tests: what a model contains before the file adds anything. The count
// of 46 fields and the 23 common names are built on by the later tests.
TEST_F(loader_test, model_without_fields_of_its_own_holds_the_standard_definitions) {
    sections s;
    s.fields = "";  // no value: no fields of its own
    const fix_model model = load(s);
    // Equals the number of rows in the table of standard_field_definitions; a new standard field
    // changes both, and the sum in example_model_file too.
    EXPECT_EQ(model.fields.size(), 46u);
    // The file's common_fields section is an empty list, yet the result is not empty: the standard
    // block is added whatever the file lists.
    EXPECT_EQ(names_of(model.common_fields), standard_common_names);
    EXPECT_TRUE(model.messages.empty());
    EXPECT_TRUE(model.currencies.empty());
    EXPECT_EQ(model.previous_months, 0);
    EXPECT_EQ(model.admin_messages.get().size(), 7u);
    // This list is not sorted by name, unlike the end of common_fields above, so the order must be
    // compared as it stands.
    EXPECT_EQ(names_of(model.standard_common_fields),
              (std::vector<std::string>{"SenderCompID",
                                        "TargetCompID",
                                        "OnBehalfOfCompID",
                                        "DeliverToCompID",
                                        "MsgSeqNum",
                                        "SenderSubID",
                                        "SenderLocationID",
                                        "TargetSubID",
                                        "TargetLocationID",
                                        "OnBehalfOfSubID",
                                        "OnBehalfOfLocationID",
                                        "DeliverToSubID",
                                        "DeliverToLocationID",
                                        "PossDupFlag",
                                        "PossResend",
                                        "SendingTime",
                                        "OrigSendingTime",
                                        "MessageEncoding",
                                        "LastMsgSeqNumProcessed",
                                        "HopCompID",
                                        "HopSendingTime",
                                        "HopRefID",
                                        "NoHops"}));

    // A group's own fields are ordinary entries of the same map, and the group refers to them. The
    // separator is also the first member of the group, the rule that the refusals below enforce
    // for groups from a file.
    const field_def& no_hops = model.fields.at("NoHops");
    EXPECT_EQ(no_hops.tag, 627u);
    // ASSERT and not EXPECT, because the next lines dereference the optional group.
    ASSERT_TRUE(no_hops.repeatable_group);
    EXPECT_EQ(no_hops.repeatable_group->separator.get().name, "HopCompID");
    EXPECT_EQ(names_of(no_hops.repeatable_group->fields),
              (std::vector<std::string>{"HopCompID", "HopSendingTime", "HopRefID"}));
    const field_def& no_msg_types = model.fields.at("NoMsgTypes");
    ASSERT_TRUE(no_msg_types.repeatable_group);
    EXPECT_EQ(names_of(no_msg_types.repeatable_group->fields),
              (std::vector<std::string>{"RefMsgType", "MsgDirection"}));
    EXPECT_FALSE(model.fields.at("Text").repeatable_group);
    EXPECT_EQ(model.fields.at("Text").tag, 58u);
    // The enumerator has a trailing underscore because char is a keyword; model files write the
    // type as plain char.
    EXPECT_EQ(model.fields.at("MsgDirection").type, field_type::char_);

    // The standard flags: four mandatory common fields, all forwarded.
    for (const field& common : model.common_fields) {
        // The expected flag is worked out from the name, so the loop does not depend on where a
        // field stands. MsgSeqNum must come out mandatory, for example, and PossResend optional.
        const std::string& name = common.definition.get().name;
        const bool mandatory = name == "SenderCompID" || name == "TargetCompID" ||
                               name == "MsgSeqNum" || name == "SendingTime";
        EXPECT_EQ(common.mandatory, mandatory) << name;
        EXPECT_TRUE(common.forward) << name;
    }
    // Name and msgtype are joined into one string, such as "Logon=A", so a single comparison
    // checks the pairs, their order and their number.
    std::vector<std::string> admin;
    for (const message& entry : model.admin_messages.get()) {
        admin.push_back(entry.name + "=" + entry.msgtype);
    }
    EXPECT_EQ(admin,
              (std::vector<std::string>{"Heartbeat=0", "TestRequest=1", "ResendRequest=2",
                                        "Reject=3", "SequenceReset=4", "Logout=5", "Logon=A"}));
}

// Pins the standard tables row by row: first every field with its tag and type, then every
// administrative message with its members in order.
TEST_F(loader_test, standard_field_definitions) {
    using enum field_type;
    const struct {
        const char* name;
        uint32_t tag;
        field_type type;
    } standard[] = {
        {"BeginString", 8, String},
        {"BodyLength", 9, Length},
        {"MsgType", 35, String},
        {"SenderCompID", 49, String},
        {"TargetCompID", 56, String},
        {"OnBehalfOfCompID", 115, String},
        {"DeliverToCompID", 128, String},
        {"MsgSeqNum", 34, SeqNum},
        {"SenderSubID", 50, String},
        {"SenderLocationID", 142, String},
        {"TargetSubID", 57, String},
        {"TargetLocationID", 143, String},
        {"OnBehalfOfSubID", 116, String},
        {"OnBehalfOfLocationID", 144, String},
        {"DeliverToSubID", 129, String},
        {"DeliverToLocationID", 145, String},
        {"PossDupFlag", 43, Boolean},
        {"PossResend", 97, Boolean},
        {"SendingTime", 52, UTCTimestamp},
        {"OrigSendingTime", 122, UTCTimestamp},
        {"MessageEncoding", 347, String},
        {"LastMsgSeqNumProcessed", 369, SeqNum},
        {"HopCompID", 628, String},
        {"HopSendingTime", 629, UTCTimestamp},
        {"HopRefID", 630, SeqNum},
        {"NoHops", 627, NumInGroup},
        {"TestReqID", 112, String},
        {"BeginSeqNo", 7, SeqNum},
        {"EndSeqNo", 16, SeqNum},
        {"RefSeqNum", 45, SeqNum},
        {"RefTagID", 371, int_},
        {"RefMsgType", 372, String},
        {"SessionRejectReason", 373, int_},
        {"Text", 58, String},
        {"GapFillFlag", 123, Boolean},
        {"NewSeqNo", 36, SeqNum},
        {"EncryptMethod", 98, int_},
        {"HeartBtInt", 108, int_},
        {"ResetSeqNumFlag", 141, Boolean},
        {"NextExpectedMsgSeqNum", 789, SeqNum},
        {"MaxMessageSize", 383, Length},
        {"MsgDirection", 385, char_},
        {"NoMsgTypes", 384, NumInGroup},
        {"TestMessageIndicator", 464, Boolean},
        {"Username", 553, String},
        {"Password", 554, String},
    };
    const fix_model model = load(sections{});
    // Together with the lookup of every row below, equal sizes prove that the map holds these
    // fields and no others, as no name stands twice in the table.
    ASSERT_EQ(model.fields.size(), std::size(standard));
    for (const auto& row : standard) {
        // A lookup with find lets a missing name be reported by the assertion below, where at
        // would throw and hide which row was at fault.
        const auto found = model.fields.find(row.name);
        ASSERT_NE(found, model.fields.end()) << row.name;
        // The map's key and the name kept in the definition are separate strings; both must agree,
        // since lists read the name from the definition.
        EXPECT_EQ(found->second.name, row.name);
        EXPECT_EQ(found->second.tag, row.tag) << row.name;
        EXPECT_EQ(found->second.type, row.type) << row.name;
        // Standard fields carry no validator, so a check on their values never comes from the
        // model.
        EXPECT_FALSE(found->second.validator) << row.name;
    }

    const struct {
        const char* name;
        // One string holds both facts about a member: "TestReqID*" in TestRequest is mandatory,
        // while "TestReqID" in Heartbeat is optional.
        std::vector<std::string> fields;  // mandatory ones marked *
    } admin[] = {
        {"Heartbeat", {"TestReqID"}},
        {"TestRequest", {"TestReqID*"}},
        {"ResendRequest", {"BeginSeqNo*", "EndSeqNo*"}},
        {"Reject", {"RefSeqNum*", "RefTagID", "RefMsgType", "SessionRejectReason", "Text"}},
        {"SequenceReset", {"GapFillFlag", "NewSeqNo*"}},
        {"Logout", {"Text"}},
        {"Logon",
         {"EncryptMethod*", "HeartBtInt*", "ResetSeqNumFlag", "NextExpectedMsgSeqNum",
          "MaxMessageSize", "NoMsgTypes", "TestMessageIndicator", "Username", "Password"}},
    };
    // Must stop the test on a mismatch, since the loop below indexes the model's list by the size
    // of this table.
    ASSERT_EQ(model.admin_messages.get().size(), std::size(admin));
    for (size_t i = 0; i < std::size(admin); ++i) {
        // Compared by position, so the order of the administrative messages is part of what is
        // checked.
        const message& entry = model.admin_messages.get()[i];
        EXPECT_EQ(entry.name, admin[i].name);
        std::vector<std::string> fields;
        for (const field& member : entry.fields) {
            // Writes the member in the notation of the table: the star is added for a mandatory
            // field only, so a wrong flag makes the lists differ.
            fields.push_back(member.definition.get().name + (member.mandatory ? "*" : ""));
            EXPECT_TRUE(member.forward);
        }
        EXPECT_EQ(fields, admin[i].fields) << entry.name;
    }
}

// Loads a complete file from the source tree, which ties this test to the contents of
// example.yaml: a change to its fields, messages or currencies needs a change here.
TEST_F(loader_test, example_model_file) {
    const fix_model model =
        load_yaml_model(qorl::testing::source_path("qorl-fix/tests/model/example.yaml"));
    // The 46 standard fields plus 11 that the file defines.
    EXPECT_EQ(model.fields.size(), 46u + 11u);

    // The file's own common fields first, then the standard block in name
    // order, PossDupFlag in its place with the file's forward flag.
    std::vector<std::string> expected{"Account"};
    // One field of the file and the 23 standard ones give 24 names. PossDupFlag is not doubled by
    // being listed in the file.
    expected.insert(expected.end(), standard_common_names.begin(), standard_common_names.end());
    ASSERT_EQ(names_of(model.common_fields), expected);
    for (const field& common : model.common_fields) {
        // PossDupFlag is the one common field expected not to be forwarded; every other, Account
        // included, must keep the flag set.
        EXPECT_EQ(common.forward, common.definition.get().name != "PossDupFlag");
    }
    // Compares addresses and not contents: the list has to refer to the model's own definition,
    // and an equal copy elsewhere would fail.
    EXPECT_EQ(&model.common_fields[0].definition.get(), &model.fields.at("Account"));

    const field_def& account = model.fields.at("Account");
    EXPECT_EQ(account.tag, 70000u);  // held as written; the engine refuses it
    EXPECT_EQ(account.type, field_type::String);

    const field_def& side = model.fields.at("Side");
    ASSERT_TRUE(side.validator);
    // std::get throws std::bad_variant_access when the validator is of another kind, so this line
    // checks the kind as well as the values.
    EXPECT_EQ(std::get<validator::accepted_values>(*side.validator).values,
              (std::vector<char>{'1', '2'}));
    const auto& ranges =
        std::get<validator::accepted_ranges>(*model.fields.at("OrdType").validator);
    EXPECT_EQ(ranges.ranges[0], std::make_pair('1', '4'));
    // Both slots can be read whatever the file gave. The unused one holds a pair of null
    // characters, so code that walks the ranges must expect it.
    EXPECT_EQ(ranges.ranges[1], std::make_pair('\0', '\0'));
    EXPECT_EQ(std::get<validator::max_length>(*model.fields.at("ClOrdID").validator).length, 20u);
    // Checks the kind by its position in the variant, so reordering the alternatives breaks this
    // line even though the loader still works.
    EXPECT_EQ(model.fields.at("OrderQty").validator->index(), 3u);
    EXPECT_FALSE(model.fields.at("Price").validator);

    ASSERT_EQ(model.messages.size(), 2u);
    EXPECT_EQ(model.messages[0].name, "NewOrderSingle");
    EXPECT_EQ(model.messages[0].msgtype, "D");
    EXPECT_EQ(names_of(model.messages[0].fields),
              (std::vector<std::string>{"ClOrdID", "Side", "Symbol", "OrderQty", "OrdType", "Price",
                                        "NoPartyIDs", "TransactTime"}));
    // The indexes below follow the names just compared: 0 is ClOrdID, 5 is Price, 6 is NoPartyIDs
    // and 7 is TransactTime.
    EXPECT_TRUE(model.messages[0].fields[0].mandatory);
    EXPECT_FALSE(model.messages[0].fields[5].mandatory);
    EXPECT_FALSE(model.messages[0].fields[7].forward);
    EXPECT_TRUE(model.messages[0].fields[6].forward);
    EXPECT_EQ(model.messages[1].msgtype, "F");

    ASSERT_EQ(model.currencies.size(), 2u);
    // The length is passed explicitly, so the comparison does not rely on a terminating null after
    // the three characters of the code.
    EXPECT_EQ(std::string(model.currencies[1].code.data(), 3), "GBP");
    EXPECT_EQ(model.currencies[1].value, 826);
    EXPECT_EQ(model.previous_months, 2);
}

static_assert(!std::is_copy_constructible_v<fix_model> && !std::is_copy_assignable_v<fix_model>,
              "a copy's references would point into the original's map");
// Checked at compile time, so giving the model a member whose move can throw stops the build
// instead of weakening callers that rely on the move.
static_assert(std::is_nothrow_move_constructible_v<fix_model>);

// The lists and groups of a model refer to definitions inside its own map. A move is correct only
// if the map hands over its nodes and leaves them at their addresses, which is what the
// comparisons of pointers establish.
TEST_F(loader_test, references_point_into_the_model_own_map_after_a_move) {
    fix_model loaded =
        load_yaml_model(qorl::testing::source_path("qorl-fix/tests/model/example.yaml"));
    // Taken before the move, so that it can be compared with the address found in the new owner.
    const field_def* party_id = &loaded.fields.at("PartyID");
    // After this line loaded is not read again; the pointer above stays valid because the node it
    // points to now belongs to model.
    const fix_model model = std::move(loaded);

    EXPECT_EQ(&model.fields.at("PartyID"), party_id);
    // Moved again by assignment, the map's nodes stay where they are.
    fix_model assigned;
    // A second load gives a separate set of nodes, so the assignment below is tested against
    // addresses that model does not own.
    fix_model second =
        load_yaml_model(qorl::testing::source_path("qorl-fix/tests/model/example.yaml"));
    const field_def* second_party_id = &second.fields.at("PartyID");
    // The target was built without a file, so all its definitions and the references to them must
    // come from second.
    assigned = std::move(second);
    EXPECT_EQ(&assigned.fields.at("PartyID"), second_party_id);
    EXPECT_EQ(assigned.fields.size(), model.fields.size());
    const field_def& assigned_group = assigned.fields.at("NoPartyIDs");
    // Finding the field at its old address is not enough: the group's separator must also lead
    // into the map that now owns it.
    EXPECT_EQ(&assigned_group.repeatable_group->separator.get(), &assigned.fields.at("PartyID"));
    const field_def& group_field = model.fields.at("NoPartyIDs");
    ASSERT_TRUE(group_field.repeatable_group);
    const repeatable_group& group = *group_field.repeatable_group;
    // The separator and the first member of the group are two references to the same node, not two
    // definitions.
    EXPECT_EQ(&group.separator.get(), &model.fields.at("PartyID"));
    ASSERT_EQ(group.fields.size(), 2u);
    EXPECT_EQ(&group.fields[0].definition.get(), &model.fields.at("PartyID"));
    EXPECT_EQ(&group.fields[1].definition.get(), &model.fields.at("PartyRole"));
    EXPECT_TRUE(group.fields[0].mandatory);
    EXPECT_FALSE(group.fields[1].mandatory);
    // Walks every field of every message, so a single reference left behind by the move would be
    // found and reported by name.
    for (const message& entry : model.messages) {
        for (const field& member : entry.fields) {
            const std::string& name = member.definition.get().name;
            EXPECT_EQ(&member.definition.get(), &model.fields.at(name)) << name;
        }
    }
}

TEST_F(loader_test, empty_file_has_no_model) {
    // An empty file parses to a null document with no fix_model key in it, so it ends in the same
    // refusal as a file that holds only other keys.
    EXPECT_EQ(refusal(""), "Unable to find FIX model");
}

TEST_F(loader_test, missing_file_is_enoent) {
    // The second path is the folder itself. It exists, but it cannot be read as a model file, and
    // the caller gets the same error as for an absent one.
    for (const std::string& path : {folder_.path() + "/absent.yaml", folder_.path()}) {
        try {
            load_yaml_model(path);
            // Without this a load that succeeds would pass the test silently, because the checks
            // stand only in the handler.
            ADD_FAILURE() << path << " loaded";
        } catch (const std::system_error& error) {
            // The category is compared along with the number, so callers can test for ENOENT in
            // the generic category.
            EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category())) << path;
            // The part after the colon is added by std::system_error from the error code; only the
            // part before it is the loader's own text, and it is compared exactly as it stands.
            EXPECT_STREQ(error.what(), "YAML model not file not found: No such file or directory");
        }
    }
}

// Each refusal of the loader once, with the place it names.
TEST_F(loader_test, refusals_name_the_place) {
    const std::string price = "{field: Price, tag: 44, type: Price}";
    const std::string order_fields = "[{field: Price, mandatory: true}]";
    // Adds the list brackets itself, so callers pass one or more entries separated by commas.
    auto with_fields = [](std::string fields) {
        sections s;
        s.fields = "[" + fields + "]";
        return model_text(s);
    };
    // Always uses the name F and the tag 5000, neither of which is predefined, so the validator is
    // the only thing that can be refused. The name comes back in the expected prefix.
    auto validated = [&with_fields](const std::string& type, const std::string& validator) {
        return with_fields("{field: F, tag: 5000, type: " + type + ", validator: " + validator +
                           "}");
    };
    // Defines LegSymbol and LegSide ahead of NoLegs so that a group can name them; a row then
    // varies only the group's own text.
    auto grouped = [&with_fields](const std::string& group) {
        return with_fields(
            "{field: LegSymbol, tag: 600, type: String}, {field: LegSide, tag: 624, type: char}, "
            "{field: NoLegs, tag: 555, type: NumInGroup, repeatable_group: " +
            group + "}");
    };
    // Starts from a file that defines Price and lets the row alter one section, so field lists and
    // messages have a valid field of the file to refer to.
    auto with = [&](auto change) {
        sections s;
        s.fields = "[" + price + "]";
        change(s);
        return model_text(s);
    };
    const std::string validator_prefix = "Invalid validator for field: F: ";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"other: 1\n", "Unable to find FIX model"},
        {"fix_model: {common_fields: [], message_types: [], currencies: [], previous_months: 1}",
         "Unable to find field definitions"},
        {"fix_model: {fields: [], message_types: [], currencies: [], previous_months: 1}",
         "Unable to find common_fields definition"},
        {"fix_model: {fields: [], common_fields: [], currencies: [], previous_months: 1}",
         "Unable to find message definitions"},
        {"fix_model: {fields: [], common_fields: [], message_types: [], previous_months: 1}",
         "Unable to find currency definitions"},
        {"fix_model: {fields: [], common_fields: [], message_types: [], currencies: []}",
         "Unable to find previous months configuration"},
        // Field entries.
        {with_fields("{tag: 44, type: Price}"), "Missing field name"},
        {with_fields("{field: Text, tag: 5000, type: String}"),
         "Predefined field name found: Text"},
        {with_fields(price + ", {field: Price, tag: 45000, type: Price}"),
         "Duplicated field name found: Price"},
        {with_fields("{field: Price, type: Price}"), "Missing field tag for field Price"},
        {with_fields("{field: MyText, tag: 58, type: String}"), "Predefined field tag found: 58"},
        {with_fields(price + ", {field: Price2, tag: 44, type: Price}"),
         "Duplicated field tag found: 44"},
        {with_fields("{field: Price, tag: 44}"), "Missing field type for field Price"},
        {with_fields("{field: Price, tag: 44, type: price}"),
         "Invalid field type price for field Price"},
        {with_fields("{field: Price, tag: 44, type: String, repeatable_group: {}}"),
         "Repeatable group found in non NumInGroup field Price"},
        // Repeating groups.
        {grouped("{fields: [{field: LegSymbol, mandatory: true}]}"),
         "Missing separator for repeatable field NoLegs"},
        {grouped("{separator: LegX, fields: [{field: LegSymbol, mandatory: true}]}"),
         "Unknown field LegX used as separator for repeatable field NoLegs"},
        {grouped("{separator: LegSymbol}"), "Missing fields for repeatable group NoLegs"},
        {grouped("{separator: LegSymbol, fields: []}"),
         "No fields found in repeatable group NoLegs"},
        {grouped("{separator: LegSymbol, fields: [{field: LegSide, mandatory: true}]}"),
         "First field of repeatable group NoLegs does not match separator (LegSymbol)"},
        {grouped("{separator: LegSymbol, fields: [{field: LegSymbol, mandatory: false}]}"),
         "First field of repeatable group NoLegs must be mandatory (used as separator)"},
        {grouped("{separator: LegSymbol, fields: {field: LegSymbol, mandatory: true}}"),
         "Got wrong config type for field list"},
        // Validators.
        {validated("String", "{type: accepted_values, value: [a]}"),
         validator_prefix + "accepted values validator is only allowed for char type"},
        {validated("char", "{type: accepted_values, value: a}"),
         validator_prefix + "accepted values validator must contain a value list."},
        {validated("char", "{type: accepted_values}"),
         validator_prefix + "accepted values validator must contain a value list."},
        {validated("char", "{type: accepted_values, value: [a, b, c, d, e]}"),
         validator_prefix + "accepted values validator must contain at most 4 values."},
        // A control character would end the field on the wire.
        {validated("char", "{type: accepted_values, value: [a, \"\\x01\"]}"),
         validator_prefix +
             "accepted values validator holds a control character 0x01 at offset 1."},
        {validated("char", "{type: accepted_values, value: [\"\\x7f\"]}"),
         validator_prefix +
             "accepted values validator holds a control character 0x7f at offset 0."},
        {validated("int", "{type: accepted_ranges, value: [[a, b]]}"),
         validator_prefix + "accepted ranges validator is only allowed for char type"},
        {validated("char", "{type: accepted_ranges, value: {a: b}}"),
         validator_prefix + "accepted ranges validator must contain value lists."},
        {validated("char", "{type: accepted_ranges}"),
         validator_prefix + "accepted ranges validator must contain value lists."},
        {validated("char", "{type: accepted_ranges, value: []}"),
         validator_prefix +
             "accepted ranges validator must contain at least 1 and at most 2 ranges."},
        {validated("char", "{type: accepted_ranges, value: [[a, b], [c, d], [e, f]]}"),
         validator_prefix +
             "accepted ranges validator must contain at least 1 and at most 2 ranges."},
        {validated("char", "{type: accepted_ranges, value: [[a, b], c]}"),
         validator_prefix + "accepted ranges validator ranges must be value lists."},
        // Every range is checked for being a list before any for its length.
        {validated("char", "{type: accepted_ranges, value: [[a], c]}"),
         validator_prefix + "accepted ranges validator ranges must be value lists."},
        {validated("char", "{type: accepted_ranges, value: [[a, b], [c, d, e]]}"),
         validator_prefix + "accepted ranges validator ranges must contain 2 values."},
        {validated("char", "{type: max_length, value: 3}"),
         validator_prefix + "max length validator is only allowed for String type"},
        {validated("String", "{type: max_length}"),
         validator_prefix + "max length validator must contain a length from 0 to 4294967295."},
        {validated("String", "{type: max_length, value: }"),
         validator_prefix + "max length validator must contain a length from 0 to 4294967295."},
        {validated("String", "{type: max_length, value: -1}"),
         validator_prefix + "max length validator must contain a length from 0 to 4294967295."},
        {validated("String", "{type: max_length, value: 4294967296}"),
         validator_prefix + "max length validator must contain a length from 0 to 4294967295."},
        {validated("String", "{type: max_length, value: [3]}"),
         validator_prefix + "max length validator must contain a length from 0 to 4294967295."},
        {validated("String", "{type: max_length, value: 12x}"),
         validator_prefix + "max length validator must contain a length from 0 to 4294967295."},
        {validated("UTCTimestamp", "{type: zero}"),
         validator_prefix +
             "zero validator is only allowed for numeric types (Amt, Float, int, Length, "
             "NumInGroup, Percentage, Price, PriceOffset, Qty)"},
        {validated("Price", "{type: positive}"),
         "Invalid validator type for field: F: available validators are 'accepted_values', "
         "'accepted_ranges', 'max_length' or 'zero'"},
        // Field lists.
        {with([](sections& s) { s.common = ""; }), "Got wrong config type for field list"},
        {with([](sections& s) { s.common = "Price"; }), "Got wrong config type for field list"},
        {with([](sections& s) { s.common = "{field: Price, mandatory: true}"; }),
         "Got wrong config type for field list"},
        {with([](sections& s) { s.common = "[{mandatory: true}]"; }),
         "Missing field key in field list"},
        {with([](sections& s) { s.common = "[{field: Nope, mandatory: true}]"; }),
         "Unknown field found in field list: Nope"},
        {with([](sections& s) { s.common = "[{field: Price}]"; }),
         "Missing mandatory key in field list"},
        {with([](sections& s) { s.common = "[{field: SenderCompID, mandatory: false}]"; }),
         "Standard field with different mandatory definition found in common_fields list: "
         "SenderCompID"},
        // Messages.
        {with([&](sections& s) { s.messages = "[{msgtype: D, fields: []}]"; }),
         "Missing message name"},
        {with([&](sections& s) { s.messages = "[{message: Logon, msgtype: D, fields: []}]"; }),
         "Predefined message name found: Logon"},
        {with([&](sections& s) {
             // The msgtypes D and E differ, so the repeated name is the only possible cause of the
             // refusal.
             s.messages =
                 "[{message: Order, msgtype: D, fields: []}, "
                 "{message: Order, msgtype: E, fields: []}]";
         }),
         "Duplicated message name found: Order"},
        {with([&](sections& s) { s.messages = "[{message: Order, fields: []}]"; }),
         "Missing field msgtype for message: Order"},
        {with([&](sections& s) { s.messages = "[{message: Order, msgtype: DDD, fields: []}]"; }),
         "Invalid msgtype for message: Order: string too long (max 2 chars)"},
        // A null where text is expected reads as "null".
        {with([&](sections& s) { s.messages = "[{message: Order, msgtype: , fields: []}]"; }),
         "Invalid msgtype for message: Order: string too long (max 2 chars)"},
        {with([&](sections& s) {
             // The doubled backslash leaves the escape for YAML to decode inside its double
             // quotes, so the loader receives one real control character.
             s.messages = "[{message: Order, msgtype: \"\\x01\", fields: []}]";
         }),
         "Invalid msgtype for message: Order: control character 0x01 at offset 0"},
        {with([&](sections& s) {
             // Two characters pass the length limit, which leaves the control character in second
             // place to be found, hence offset 1.
             s.messages = "[{message: Order, msgtype: \"D\\x7f\", fields: []}]";
         }),
         "Invalid msgtype for message: Order: control character 0x7f at offset 1"},
        {with([&](sections& s) { s.messages = "[{message: Order, msgtype: A, fields: []}]"; }),
         "Predefined message msgtype found: A"},
        {with([&](sections& s) {
             // The mirror of the duplicate name above: the names differ and only the msgtype D is
             // repeated.
             s.messages =
                 "[{message: Order, msgtype: D, fields: []}, "
                 "{message: Order2, msgtype: D, fields: []}]";
         }),
         "Duplicated message msgtype found: D"},
        {with([&](sections& s) { s.messages = "[{message: Order, msgtype: D}]"; }),
         "Missing fields for message: Order"},
        {with([&](sections& s) {
             // The value 1 is not a YAML boolean either. The expected text shows that the field's
             // name is looked up before its mandatory flag is converted.
             s.messages = "[{message: Order, msgtype: D, fields: [{field: Qty, mandatory: 1}]}]";
         }),
         "Unknown field found in field list: Qty"},
        // Currencies.
        {with([](sections& s) { s.currencies = "[{value: 978}]"; }), "Missing currency code"},
        {with([](sections& s) { s.currencies = "[{code: EU, value: 978}]"; }),
         "Currency code must be 3 characters, found: EU"},
        {with([](sections& s) { s.currencies = "[{code: EURO, value: 978}]"; }),
         "Currency code must be 3 characters, found: EURO"},
        {with([](sections& s) { s.currencies = "[{code: \"E\\x01R\", value: 978}]"; }),
         "Currency code must be 3 printable characters, found a control character 0x01 at "
         "offset 1"},
        {with([](sections& s) { s.currencies = "[{code: EUR}]"; }), "Missing currency value"},
        // Tags read as YAML integers: octal and hexadecimal name standard tags.
        {with_fields("{field: F, tag: 010, type: String}"), "Predefined field tag found: 8"},
        {with_fields("{field: F, tag: 0x10, type: String}"), "Predefined field tag found: 16"},
        // An entry's own fault comes before any group is resolved.
        {with_fields("{field: NoLegs, tag: 555, type: NumInGroup, repeatable_group: "
                     "{separator: Nope, fields: []}}, {field: Text, tag: 5000, type: String}"),
         "Predefined field name found: Text"},
        // A group may name only group fields defined before it.
        {with_fields("{field: A, tag: 5001, type: String}, "
                     "{field: NoB, tag: 5002, type: NumInGroup, repeatable_group: {separator: A, "
                     "fields: [{field: A, mandatory: true}, {field: NoC, mandatory: false}]}}, "
                     "{field: NoC, tag: 5003, type: NumInGroup, repeatable_group: {separator: A, "
                     "fields: [{field: A, mandatory: true}]}}"),
         "Unknown field found in field list: NoC"},
    };
    for (const auto& row : cases) {
        // EXPECT lets the remaining rows run after a failure, and the model text is printed
        // because the rows have no names.
        EXPECT_EQ(refusal(row.text), row.expected) << row.text;
    }
}

// The counterpart of the refusals: inputs that sit on a limit or look doubtful and must still
// load. Tightening a check in the loader would show here.
TEST_F(loader_test, accepted_edges) {
    sections s;
    // An empty list of accepted values is allowed, while an empty list of ranges is refused. NoC
    // stands before NoB, which names it; the reverse order is the last refusal of the table above.
    s.fields =
        "[{field: A, tag: 5001, type: char, validator: {type: accepted_values, value: []}},"
        " {field: NoC, tag: 5003, type: NumInGroup, repeatable_group: {separator: A,"
        " fields: [{field: A, mandatory: true}]}},"
        " {field: NoB, tag: 5002, type: NumInGroup, repeatable_group: {separator: A,"
        " fields: [{field: A, mandatory: true}, {field: NoC, mandatory: false}]}},"
        " {field: NoH, tag: 5004, type: NumInGroup, repeatable_group: {separator: Text,"
        " fields: [{field: Text, mandatory: true}]}},"
        " {field: R, tag: 5005, type: char, validator: {type: accepted_ranges,"
        " value: [[a, f], ['0', '9']]}}]";
    // SendingTime is listed twice, first with forward false and then without the key. The flag
    // defaults to true, so the result tells which listing counted.
    s.common =
        "[{field: A, mandatory: false}, {field: A, mandatory: true},"
        " {field: SendingTime, mandatory: true, forward: false},"
        " {field: SendingTime, mandatory: true}]";
    // A msgtype of two characters is the longest allowed. The quoted '' is an empty string, unlike
    // a key with no value, which reads as "null" and is refused as too long.
    s.messages =
        "[{message: Two, msgtype: AB, fields: [{field: A, mandatory: true},"
        " {field: A, mandatory: false}]}, {message: None, msgtype: '', fields: []}]";
    // Repeated currency codes are kept, unlike repeated fields or messages. The value 0xffff is
    // 65535, the largest that loads; 65536 is refused in a later test.
    s.currencies = "[{code: EUR, value: 978}, {code: EUR, value: 0xffff}]";
    // The largest number of months that loads; 256 is tried in yaml_library_errors_pass_through.
    s.months = "255";
    const fix_model model = load(s);

    EXPECT_TRUE(
        std::get<validator::accepted_values>(*model.fields.at("A").validator).values.empty());
    const field_def& no_b = model.fields.at("NoB");
    // A group may contain another group's field, and that member refers to the model's definition
    // as any other does.
    EXPECT_EQ(&no_b.repeatable_group->fields[1].definition.get(), &model.fields.at("NoC"));
    // A standard field as separator: the model's copy of it.
    EXPECT_EQ(&model.fields.at("NoH").repeatable_group->separator.get(), &model.fields.at("Text"));
    // Two ranges are the most a validator takes, so both slots are filled here and neither holds
    // the null pair.
    const auto& ranges = std::get<validator::accepted_ranges>(*model.fields.at("R").validator);
    EXPECT_EQ(ranges.ranges[0], std::make_pair('a', 'f'));
    EXPECT_EQ(ranges.ranges[1], std::make_pair('0', '9'));

    // The file's field listed twice stands twice; the later listing of a
    // standard one wins.
    std::vector<std::string> expected{"A", "A"};
    expected.insert(expected.end(), standard_common_names.begin(), standard_common_names.end());
    ASSERT_EQ(names_of(model.common_fields), expected);
    // The two entries for A differ only in this flag, so the checks show that the entries keep the
    // order of the file and are not merged.
    EXPECT_FALSE(model.common_fields[0].mandatory);
    EXPECT_TRUE(model.common_fields[1].mandatory);
    // Would fail on SendingTime if its first listing, the one with forward false, had been kept.
    for (const field& common : model.common_fields) {
        EXPECT_TRUE(common.forward);
    }

    ASSERT_EQ(model.messages.size(), 2u);
    EXPECT_EQ(model.messages[0].msgtype, "AB");
    // A message may list the same field twice too, and both entries are kept.
    EXPECT_EQ(model.messages[0].fields.size(), 2u);
    EXPECT_EQ(model.messages[1].msgtype, "");
    ASSERT_EQ(model.currencies.size(), 2u);
    EXPECT_EQ(model.currencies[1].value, 0xffff);
    EXPECT_EQ(model.previous_months, 255);
}

// Fields, messages and currencies that hold a word or no value give no entries and no error. The
// common_fields section is left as a list, because there a null or a scalar is refused.
TEST_F(loader_test, scalar_sections_read_as_empty) {
    sections s;
    // A plain word and not a keyword of the loader: iterating over a YAML scalar yields nothing.
    s.fields = "none";
    s.messages = "";
    s.currencies = "";
    const fix_model model = load(s);
    EXPECT_EQ(model.fields.size(), 46u);
    EXPECT_TRUE(model.messages.empty());
    EXPECT_TRUE(model.currencies.empty());
}

// A max length is read as every unsigned number of the file is.
TEST_F(loader_test, max_lengths_read_in_every_form_that_fits) {
    // The bounds are 0 and 4294967295, which is 2 to the power 32 minus 1; one more is refused
    // above. "0x10" is read as hexadecimal, 16, and "010" as octal, 8.
    for (const auto& [text, length] : std::vector<std::pair<std::string, uint32_t>>{
             {"0", 0}, {"4294967295", 4294967295u}, {"0x10", 16}, {"010", 8}}) {
        sections s;
        s.fields =
            "[{field: F, tag: 5000, type: String, validator: {type: max_length, value: " + text +
            "}}]";
        const fix_model model = load(s);
        EXPECT_EQ(std::get<validator::max_length>(*model.fields.at("F").validator).length, length)
            << text;
    }
}

// What the YAML library refuses reaches the caller as its own exception.
TEST_F(loader_test, yaml_library_errors_pass_through) {
    // Returns sections and not text, so its results can stand in one list with the objects filled
    // in below.
    auto char_values = [](const std::string& values) {
        sections s;
        s.fields = "[{field: F, tag: 5000, type: char, validator: {type: accepted_values, value: " +
                   values + "}}]";
        return s;
    };
    sections months_256;
    // One past 255, the largest value accepted_edges loads.
    months_256.months = "256";
    sections months_negative;
    months_negative.months = "-1";
    sections tag_text;
    // The tag begins with digits, but the whole scalar has to convert, so 12x is not read as 12.
    tag_text.fields = "[{field: F, tag: 12x, type: String}]";
    sections currency_big;
    // One past 65535, the largest currency value that loads.
    currency_big.currencies = "[{code: EUR, value: 65536}]";
    sections mandatory_word;
    mandatory_word.common = "[{field: Text, mandatory: maybe}]";
    // The two accepted_values cases fail in different ways: AB is two characters where one is
    // needed, and [a] is a list where a scalar is needed.
    for (const sections& s : {months_256, months_negative, tag_text, currency_big,
                              char_values("[AB]"), char_values("[[a]]"), mandatory_word}) {
        const std::string text = model_text(s);
        try {
            load_text(text);
            ADD_FAILURE() << text << " loaded";
        } catch (const YAML::BadConversion& error) {
            // Only a part of the text is looked for, because the library puts the position of the
            // fault in front of it.
            EXPECT_NE(std::string(error.what()).find("bad conversion"), std::string::npos)
                << error.what();
        }
    }
    // Fails while the text is parsed, before there are nodes to convert, so the exception is of
    // another type than above.
    EXPECT_THROW(load_text("fix_model: [unclosed\n"), YAML::ParserException);
    // Entries must be maps.
    sections scalar_entry;
    // Here only the library's base exception is required, so a change in which of its subclasses
    // is thrown does not break the test.
    scalar_entry.fields = "[Price]";
    EXPECT_THROW(load(scalar_entry), YAML::Exception);
    sections map_section;
    // Iterating over a map yields pairs of key and value, not entries, so one entry written
    // without its list brackets is an error and not a list of one.
    map_section.fields = "{field: Price, tag: 44, type: Price}";
    EXPECT_THROW(load(map_section), YAML::Exception);
}

// The section readers are exported for applications that build nodes of
// their own.
TEST_F(loader_test, section_readers_are_exported) {
    // Defines one field of the file, so the readers below can resolve both a field of its own,
    // Price, and a standard one, Text.
    sections s;
    s.fields = "[{field: Price, tag: 44, type: Price}]";
    // Must outlive the lists read below, whose entries refer to definitions in its map.
    const fix_model model = load(s);

    // The hexadecimal 0x348 is 3 * 256 + 4 * 16 + 8 = 840, so this reader takes the same forms of
    // number as a whole file does.
    const std::vector<currency> currencies =
        load_currencies(YAML::Load("[{code: EUR, value: 978}, {code: USD, value: 0x348}]"));
    ASSERT_EQ(currencies.size(), 2u);
    EXPECT_EQ(std::string(currencies[1].code.data(), 3), "USD");
    EXPECT_EQ(currencies[1].value, 840);

    // Takes the whole field entry and looks up the validator key itself. The type is passed
    // separately, since it decides which validators are allowed.
    const auto zero = load_validator(YAML::Load("{validator: {type: zero}}"), "Q", field_type::Qty);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(std::holds_alternative<validator::zero>(*zero));
    // An entry without the key gives an empty result and no error, so callers must test the result
    // before using it.
    EXPECT_FALSE(load_validator(YAML::Load("{field: Q}"), "Q", field_type::Qty));
    // The same node as above but with a type that is not numeric: the refusal comes from the
    // pairing, not from the node.
    EXPECT_THROW(load_validator(YAML::Load("{validator: {type: zero}}"), "Q", field_type::char_),
                 std::runtime_error);

    // The map of definitions is passed in by the caller, and the entries refer into it instead of
    // holding copies, as the address check below shows.
    const std::vector<field> list = load_field_list(
        YAML::Load("[{field: Price, mandatory: true, forward: false}, {field: Text, mandatory: "
                   "false}]"),
        model.fields);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(&list[0].definition.get(), &model.fields.at("Price"));
    EXPECT_FALSE(list[0].forward);
    // Text is listed without a forward key, so this is the default; Price shows that an explicit
    // false is kept.
    EXPECT_TRUE(list[1].forward);

    // The administrative messages are passed in as well, because the reader refuses names and
    // msgtypes that they already use.
    const std::vector<message> messages = load_messages(
        YAML::Load("[{message: Quote, msgtype: S, fields: [{field: Price, mandatory: true}]}]"),
        model.fields, model.admin_messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msgtype, "S");
    try {
        // Beat is not a predefined name, so the name check passes and the msgtype 0, held by
        // Heartbeat, is what is refused.
        load_messages(YAML::Load("[{message: Beat, msgtype: '0', fields: []}]"), model.fields,
                      model.admin_messages);
        ADD_FAILURE() << "the Heartbeat msgtype taken";
    } catch (const std::runtime_error& error) {
        // The text is the same as for a msgtype refused in a whole file; the reader adds nothing
        // about where its nodes came from.
        EXPECT_STREQ(error.what(), "Predefined message msgtype found: 0");
    }
}

}  // namespace

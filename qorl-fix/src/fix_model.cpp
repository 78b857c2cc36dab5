/*
 * Loads a YAML description of a FIX model into a fix_model and refuses entries that break its
 * rules with a std::runtime_error that names the problem. load_yaml_model runs the loaders in
 * order of dependency: the field map comes first, because common fields, messages and repeating
 * groups look up their fields in it by name. Those lists refer to the definitions in the map
 * instead of copying them, so the map must outlive them. Predefined fields and admin messages form
 * a base whose names, tags and msgtypes the file may not reuse.
 */
#include "qorl/fix/fix_model.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>

#include "standard.h"

namespace qorl::fix::model {

// The lookup in load_fields is exact, case included: "char" and "int" are known, while "Char" or
// "Int" is refused as an invalid field type.
const std::unordered_map<std::string, field_type> field_type_by_name{
    {"Amt", field_type::Amt},
    {"Boolean", field_type::Boolean},
    {"char", field_type::char_},
    {"Currency", field_type::Currency},
    {"Float", field_type::Float},
    {"int", field_type::int_},
    {"Length", field_type::Length},
    {"LocalMktDate", field_type::LocalMktDate},
    {"MultipleValueString", field_type::MultipleValueString},
    {"NumInGroup", field_type::NumInGroup},
    {"Percentage", field_type::Percentage},
    {"Price", field_type::Price},
    {"PriceOffset", field_type::PriceOffset},
    {"Qty", field_type::Qty},
    {"SeqNum", field_type::SeqNum},
    {"String", field_type::String},
    {"TagNum", field_type::TagNum},
    {"UTCDateOnly", field_type::UTCDateOnly},
    {"UTCTimestamp", field_type::UTCTimestamp},
};

// The predefined lists are in place from construction on, so load_yaml_model has only the file's
// own parts to fill in. The model:: prefix matters: without it the names would mean the members
// themselves, which would then be initialized from themselves.
fix_model::fix_model()
    : standard_common_fields(model::standard_common_fields),
      admin_messages(model::admin_messages) {}
fix_model::~fix_model() = default;
fix_model::fix_model(fix_model&&) noexcept = default;
fix_model& fix_model::operator=(fix_model&&) noexcept = default;

namespace {

// Being noreturn, it lets callers use an iterator straight after the check that refuses end(), and
// lets load_validator finish on a call to it without a return value.
[[noreturn]] void refuse(const std::string& text) {
    throw std::runtime_error(text);
}

// The sections and entries are read through constant nodes: a lookup on a
// mutable node would add the key it looks for.
YAML::Node required(const YAML::Node& map, const char* key, const std::string& missing) {
    const YAML::Node value = map[key];
    // This catches an absent key. A key written without a value gives a null node, which counts as
    // defined and is passed on, so the caller decides: load_field_list refuses it, while the loops
    // over entries see an empty list.
    if (!value) {
        refuse(missing);
    }
    return value;
}

// Decides which types may carry the zero validator. SeqNum and TagNum fall under default and are
// refused; the error text in load_validator spells out the same nine types, so the two must change
// together.
bool is_numeric(field_type type) {
    switch (type) {
        case field_type::Amt:
        case field_type::Float:
        case field_type::int_:
        case field_type::Length:
        case field_type::NumInGroup:
        case field_type::Percentage:
        case field_type::Price:
        case field_type::PriceOffset:
        case field_type::Qty:
            return true;
        default:
            return false;
    }
}

// Works in two passes and returns the standard fields plus the file's own. The first pass checks
// the entries and adds the plain fields; a field with a repeating group waits for the second,
// because its members are looked up in the result. A group can thus name a plain field that the
// file lists after it, but a group that names itself or a later group is refused as using an
// unknown field.
field_map load_fields(const YAML::Node fields, const field_map& standard) {
    // The map is keyed by name, so a clash of tags needs a set of its own.
    std::unordered_set<uint32_t> standard_tags;
    for (const auto& [name, definition] : standard) {
        standard_tags.insert(definition.tag);
    }
    field_map result = standard;
    std::unordered_set<std::string> names;
    std::unordered_set<uint32_t> tags;
    std::vector<std::pair<field_def, YAML::Node>> deferred;

    for (const auto& entry : fields) {
        const std::string name = required(entry, "field", "Missing field name").as<std::string>();
        if (standard.count(name) != 0) {
            refuse("Predefined field name found: " + name);
        }
        // Names are tracked apart from result, since a deferred group field is not in result yet.
        // A duplicate of it would otherwise go unseen here, and emplace would later keep the first
        // entry without an error.
        if (!names.insert(name).second) {
            refuse("Duplicated field name found: " + name);
        }
        const uint32_t tag =
            required(entry, "tag", "Missing field tag for field " + name).as<uint32_t>();
        if (standard_tags.count(tag) != 0) {
            refuse("Predefined field tag found: " + std::to_string(tag));
        }
        if (!tags.insert(tag).second) {
            refuse("Duplicated field tag found: " + std::to_string(tag));
        }
        const std::string type_name =
            required(entry, "type", "Missing field type for field " + name).as<std::string>();
        const auto type = field_type_by_name.find(type_name);
        if (type == field_type_by_name.end()) {
            refuse("Invalid field type " + type_name + " for field " + name);
        }
        // The group stays empty here, also for a deferred field; the second pass fills it in once
        // the members can be resolved.
        field_def definition{name, tag, type->second, load_validator(entry, name, type->second),
                             std::nullopt};
        const YAML::Node group = entry["repeatable_group"];
        if (!group) {
            result.emplace(name, std::move(definition));
            continue;
        }
        if (definition.type != field_type::NumInGroup) {
            refuse("Repeatable group found in non NumInGroup field " + name);
        }
        deferred.emplace_back(std::move(definition), group);
    }

    // Every entry's own checks come first; a group may then name the fields
    // added before it, group fields included.
    for (auto& [definition, group] : deferred) {
        const std::string& name = definition.name;
        const std::string separator_name =
            required(group, "separator", "Missing separator for repeatable field " + name)
                .as<std::string>();
        const auto separator = result.find(separator_name);
        if (separator == result.end()) {
            refuse("Unknown field " + separator_name + " used as separator for repeatable field " +
                   name);
        }
        const YAML::Node members =
            required(group, "fields", "Missing fields for repeatable group " + name);
        // The members refer to entries of result, so those entries must stay in place while later
        // groups are added.
        std::vector<field> list = load_field_list(members, result);
        if (list.empty()) {
            refuse("No fields found in repeatable group " + name);
        }
        // The separator has to open the list: with separator A, the members A, B pass and B, A are
        // refused. The test for an empty list must come first, as front() needs an element.
        if (list.front().definition.get().name != separator_name) {
            refuse("First field of repeatable group " + name + " does not match separator (" +
                   separator_name + ")");
        }
        if (!list.front().mandatory) {
            refuse("First field of repeatable group " + name +
                   " must be mandatory (used as separator)");
        }
        definition.repeatable_group = repeatable_group{separator->second, std::move(list)};
        // name refers to the string inside definition, which is moved in this same call. The map's
        // pair builds its key before its value, so the key is copied while the string is still
        // intact.
        result.emplace(name, std::move(definition));
    }
    return result;
}

// Merges the file's list with the standard common fields. A standard field that is listed must
// repeat the same mandatory flag and contributes just its forward flag; one that is not listed is
// added with its defaults. The result holds the file's own fields in file order, then the standard
// ones sorted by name, as std::map iterates by key.
std::vector<field> load_common_fields(const YAML::Node& list, const field_map& fields) {
    // Holds copies, so that changing a forward flag below affects this model and not the shared
    // predefined list.
    std::map<std::string, field> standard;
    for (const field& common : model::standard_common_fields) {
        standard.emplace(common.definition.get().name, common);
    }
    std::vector<field> result;
    for (const field& listed : load_field_list(list, fields)) {
        const std::string& name = listed.definition.get().name;
        const auto found = standard.find(name);
        if (found == standard.end()) {
            result.push_back(listed);
            continue;
        }
        if (found->second.mandatory != listed.mandatory) {
            refuse(
                "Standard field with different mandatory definition found in common_fields "
                "list: " +
                name);
        }
        found->second.forward = listed.forward;
    }
    for (const auto& [name, common] : standard) {
        result.push_back(common);
    }
    return result;
}

char character(const YAML::Node& node) {
    return node.as<char>();
}

bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the cast
    // keeps UTF-8 bytes such as 0xc3 from being taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// A MsgType, an accepted value or a currency code goes on the wire as the
// value of a tag=value field: a control character (SOH above all) would end
// the field there. The text for the error, or empty when there is none.
std::string control_in(const std::string& text) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (is_control(text[at])) {
            // Two hex digits are enough for a byte, so the text takes 4 characters and a NUL, 5 of
            // the 8. The byte 0x01 after "A" is reported as "control character 0x01 at offset 1".
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            return std::string("control character ") + code + " at offset " + std::to_string(at);
        }
    }
    return {};
}

}  // namespace

// Resolves a list of field names against the map, for common fields, messages and repeating groups
// alike. The returned entries refer to the definitions inside fields, so that map must outlive
// them; passing a temporary map would leave them dangling.
std::vector<field> load_field_list(const YAML::Node& list, const field_map& fields) {
    // A null node is refused here too, so a "fields" key left without a value is an error, whereas
    // an explicit empty list gives an empty result.
    if (!list.IsSequence()) {
        refuse("Got wrong config type for field list");
    }
    std::vector<field> result;
    for (const auto& entry : list) {
        const std::string name =
            required(entry, "field", "Missing field key in field list").as<std::string>();
        const auto definition = fields.find(name);
        if (definition == fields.end()) {
            refuse("Unknown field found in field list: " + name);
        }
        const bool mandatory =
            required(entry, "mandatory", "Missing mandatory key in field list").as<bool>();
        // The forward key is optional and defaults to true; a field is held back from forwarding
        // only when the file says so.
        const YAML::Node forward = entry["forward"];
        result.push_back({definition->second, mandatory, forward ? forward.as<bool>() : true});
    }
    return result;
}

// Names and msgtypes must be unique independently of each other, both among the file's messages
// and against the predefined ones. Separate sets for the two origins let the error say whether the
// clash is with a predefined message or within the file. The predefined messages are used for
// these checks and are not part of the result.
std::vector<message> load_messages(const YAML::Node& list, const field_map& fields,
                                   const std::vector<message>& predefined) {
    std::unordered_set<std::string> predefined_names;
    std::unordered_set<std::string> predefined_msgtypes;
    for (const message& admin : predefined) {
        predefined_names.insert(admin.name);
        predefined_msgtypes.insert(admin.msgtype);
    }
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> msgtypes;
    std::vector<message> result;
    for (const auto& entry : list) {
        const std::string name =
            required(entry, "message", "Missing message name").as<std::string>();
        if (predefined_names.count(name) != 0) {
            refuse("Predefined message name found: " + name);
        }
        if (!names.insert(name).second) {
            refuse("Duplicated message name found: " + name);
        }
        const std::string msgtype =
            required(entry, "msgtype", "Missing field msgtype for message: " + name)
                .as<std::string>();
        // Two characters of 8 bits fill the 16-bit message_msgtype register. The length counts
        // bytes, so a non-ASCII letter in UTF-8 uses up more than one of them.
        if (msgtype.size() > 2) {
            refuse("Invalid msgtype for message: " + name + ": string too long (max 2 chars)");
        }
        if (const std::string fault = control_in(msgtype); !fault.empty()) {
            refuse("Invalid msgtype for message: " + name + ": " + fault);
        }
        if (predefined_msgtypes.count(msgtype) != 0) {
            refuse("Predefined message msgtype found: " + msgtype);
        }
        if (!msgtypes.insert(msgtype).second) {
            refuse("Duplicated message msgtype found: " + msgtype);
        }
        const YAML::Node list_node =
            required(entry, "fields", "Missing fields for message: " + name);
        result.push_back({name, msgtype, load_field_list(list_node, fields)});
    }
    return result;
}

// A field without a validator key gives nullopt. Otherwise the kind decides which field types are
// allowed: the accepted values and ranges need char, max_length needs String, and zero needs one
// of the is_numeric types. The type is tested before the value, so a wrong pairing is reported
// first.
std::optional<validator_variant> load_validator(const YAML::Node& field_entry, std::string name,
                                                field_type type) {
    const YAML::Node validator = field_entry["validator"];
    if (!validator) {
        return std::nullopt;
    }
    const std::string kind = validator["type"].as<std::string>();
    const YAML::Node value = validator["value"];
    const std::string prefix = "Invalid validator for field: " + name;

    if (kind == "accepted_values") {
        if (type != field_type::char_) {
            refuse(prefix + ": accepted values validator is only allowed for char type");
        }
        // A missing value is an invalid node, which the YAML library refuses
        // to type: tested for first.
        if (!value || !value.IsSequence()) {
            refuse(prefix + ": accepted values validator must contain a value list.");
        }
        // Four characters of 8 bits are as much as the 32-bit validation value of the tag table
        // can hold.
        if (value.size() > 4) {
            refuse(prefix + ": accepted values validator must contain at most 4 values.");
        }
        validator::accepted_values accepted;
        for (const auto& entry : value) {
            accepted.values.push_back(character(entry));
        }
        // The characters are joined into one string for the check, so the reported offset is the
        // position in the list: for Y, N and a control character it is 2.
        if (const std::string fault =
                control_in(std::string(accepted.values.begin(), accepted.values.end()));
            !fault.empty()) {
            refuse(prefix + ": accepted values validator holds a " + fault + ".");
        }
        return accepted;
    }
    if (kind == "accepted_ranges") {
        if (type != field_type::char_) {
            refuse(prefix + ": accepted ranges validator is only allowed for char type");
        }
        if (!value || !value.IsSequence()) {
            refuse(prefix + ": accepted ranges validator must contain value lists.");
        }
        const size_t count = value.size();
        // Two ranges of two characters again come to 32 bits, the width of the tag table's
        // validation value.
        if (count < 1 || count > 2) {
            refuse(prefix +
                   ": accepted ranges validator must contain at least 1 and at most 2 ranges.");
        }
        // All ranges are confirmed to be lists before any size is looked at, so a range that is
        // not a list is reported ahead of one with the wrong number of values.
        for (size_t i = 0; i < count; ++i) {
            if (!value[i].IsSequence()) {
                refuse(prefix + ": accepted ranges validator ranges must be value lists.");
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (value[i].size() != 2) {
                refuse(prefix + ": accepted ranges validator ranges must contain 2 values.");
            }
        }
        // The braces matter when one range is given: the second then keeps its value-initialized
        // content instead of indeterminate characters.
        validator::accepted_ranges accepted{};
        for (size_t i = 0; i < count; ++i) {
            accepted.ranges[i] = {character(value[i][0]), character(value[i][1])};
        }
        return accepted;
    }
    if (kind == "max_length") {
        if (type != field_type::String) {
            refuse(prefix + ": max length validator is only allowed for String type");
        }
        // A missing value is an invalid node and a wrong one a failed
        // conversion: both are the model's fault, told in its own words.
        uint32_t length = 0;
        // The tests run left to right and rely on it: the node must exist before its kind is asked
        // for, and be a scalar before it is decoded. A length of 4294967296 no longer fits
        // uint32_t, so decode returns false and it is refused.
        if (!value || !value.IsScalar() || !YAML::convert<uint32_t>::decode(value, length)) {
            refuse(prefix + ": max length validator must contain a length from 0 to 4294967295.");
        }
        return validator::max_length{length};
    }
    if (kind == "zero") {
        if (!is_numeric(type)) {
            refuse(prefix +
                   ": zero validator is only allowed for numeric types (Amt, Float, int, Length, "
                   "NumInGroup, Percentage, Price, PriceOffset, Qty)");
        }
        return validator::zero{};
    }
    refuse("Invalid validator type for field: " + name +
           ": available validators are 'accepted_values', 'accepted_ranges', 'max_length' or "
           "'zero'");
}

// Code and value match the currency window of the core: three characters make up the 24-bit
// currency_code, and the value fits the 16-bit currency_value.
std::vector<currency> load_currencies(const YAML::Node& list) {
    std::vector<currency> result;
    for (const auto& entry : list) {
        const std::string code = required(entry, "code", "Missing currency code").as<std::string>();
        // The size counts bytes, so a code of three letters with an accented one is 4 bytes in
        // UTF-8 and is refused. The check also guarantees that code[0] to code[2] exist below.
        if (code.size() != 3) {
            refuse("Currency code must be 3 characters, found: " + code);
        }
        if (const std::string fault = control_in(code); !fault.empty()) {
            refuse("Currency code must be 3 printable characters, found a " + fault);
        }
        const uint16_t value = required(entry, "value", "Missing currency value").as<uint16_t>();
        result.push_back({{code[0], code[1], code[2]}, value});
    }
    return result;
}

// Fails with std::system_error (ENOENT) when the file cannot be opened and with std::runtime_error
// when the model breaks a rule; syntax errors come through as the YAML library's own exceptions.
// std::system_error derives from std::runtime_error, so a caller that tells them apart must catch
// it first.
fix_model load_yaml_model(const std::string& path) {
    YAML::Node root;
    std::error_code ignored;
    // A folder opens as a stream but reads as nothing: refuse it as a file that
    // cannot be opened rather than as an empty model.
    if (std::filesystem::is_directory(path, ignored)) {
        throw std::system_error(ENOENT, std::generic_category(), "YAML model not file not found");
    }
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        throw std::system_error(ENOENT, std::generic_category(), "YAML model not file not found");
    }
    const YAML::Node& document = root;
    const YAML::Node fix = required(document, "fix_model", "Unable to find FIX model");

    fix_model model;
    field_map standard;
    for (const field_def& definition : standard_fields) {
        standard.emplace(definition.name, definition);
    }
    // This has to come before the common fields and messages, whose entries refer to definitions
    // inside model.fields. Replacing that map after they are loaded would invalidate them.
    model.fields =
        load_fields(required(fix, "fields", "Unable to find field definitions"), standard);
    model.common_fields = load_common_fields(
        required(fix, "common_fields", "Unable to find common_fields definition"), model.fields);
    // The admin messages are passed just for the clash checks; the model already carries its own
    // from construction.
    model.messages =
        load_messages(required(fix, "message_types", "Unable to find message definitions"),
                      model.fields, model::admin_messages);
    model.currencies =
        load_currencies(required(fix, "currencies", "Unable to find currency definitions"));
    model.previous_months =
        required(fix, "previous_months", "Unable to find previous months configuration")
            .as<uint8_t>();
    return model;
}

}  // namespace qorl::fix::model

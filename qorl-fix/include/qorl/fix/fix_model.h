// The FIX dialect that the FIX engine core enforces, and the loader that reads
// it from a YAML model file.
#pragma once

#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qorl/fix/export.h"

namespace qorl::fix::model {

// Named after the type names of the model file; "char" and "int" are C++
// keywords, hence the trailing underscore.
enum class field_type : uint8_t {
    Amt,
    Boolean,
    char_,
    Currency,
    Float,
    int_,
    Length,
    LocalMktDate,
    MultipleValueString,
    NumInGroup,
    Percentage,
    Price,
    PriceOffset,
    Qty,
    SeqNum,
    String,
    TagNum,
    UTCDateOnly,
    UTCTimestamp,
};

// The only way a type name of the model file becomes a field_type; names
// match exactly, letter case included.
QORL_FIX_API extern const std::unordered_map<std::string, field_type> field_type_by_name;

namespace validator {

// Up to 4 characters (char fields).
struct accepted_values {
    std::vector<char> values;
};

// Two (low, high) pairs; with one range the second is (0, 0) (char fields).
struct accepted_ranges {
    std::array<std::pair<char, char>, 2> ranges;
};

// String fields.
struct max_length {
    uint32_t length;
};

// Numeric fields.
struct zero {};

}  // namespace validator

// The variant index is the order the engine loader maps to the core's codes.
using validator_variant = std::variant<validator::accepted_values, validator::accepted_ranges,
                                       validator::max_length, validator::zero>;

struct field_def;

// A use of a field definition in a list; the definition is not owned.
struct field {
    std::reference_wrapper<const field_def> definition;
    bool mandatory;
    bool forward = true;
};

// The repeating group that a NumInGroup field counts; its first member is the
// separator and is mandatory.
struct repeatable_group {
    std::reference_wrapper<const field_def> separator;
    std::vector<field> fields;
};

struct field_def {
    std::string name;
    uint32_t tag;  // held as the file gives it; the engine takes 16 bits
    field_type type;
    std::optional<validator_variant> validator;
    std::optional<model::repeatable_group> repeatable_group;  // NumInGroup fields only
};

struct message {
    std::string name;
    std::string msgtype;  // at most 2 characters
    std::vector<field> fields;
};

struct currency {
    std::array<char, 3> code;  // no terminator
    uint16_t value;
};

using field_map = std::unordered_map<std::string, field_def>;

// A whole model. The references in its fields point into its own map (whose
// nodes stay put when the model moves) or at the library's standard
// definitions, so a model moves and is never copied.
struct QORL_FIX_API fix_model {
    field_map fields;
    std::vector<field> common_fields;
    std::vector<message> messages;
    std::vector<currency> currencies;
    uint8_t previous_months = 0;
    std::reference_wrapper<const std::vector<field>> standard_common_fields;
    std::reference_wrapper<const std::vector<message>> admin_messages;

    // Empty, referring to the library's standard common fields and admin
    // messages.
    fix_model();
    ~fix_model();
    fix_model(fix_model&&) noexcept;
    fix_model& operator=(fix_model&&) noexcept;
    fix_model(const fix_model&) = delete;
    fix_model& operator=(const fix_model&) = delete;
};

// Reads a YAML model file. Refusals are std::runtime_error; a file that
// cannot be opened is std::system_error(ENOENT); the YAML library's own
// exceptions (syntax, conversions) pass through.
QORL_FIX_API fix_model load_yaml_model(const std::string& path);

// A field list (a sequence of maps with "field", "mandatory" and "forward")
// resolved against fields.
QORL_FIX_API std::vector<field> load_field_list(const YAML::Node& list, const field_map& fields);

// The "message_types" section; names and msgtypes must not collide with each
// other or with predefined.
QORL_FIX_API std::vector<message> load_messages(const YAML::Node& list, const field_map& fields,
                                                const std::vector<message>& predefined);

// The "validator" of a field entry, if it has one.
QORL_FIX_API std::optional<validator_variant> load_validator(const YAML::Node& field_entry,
                                                             std::string name, field_type type);

// The "currencies" section.
QORL_FIX_API std::vector<currency> load_currencies(const YAML::Node& list);

}  // namespace qorl::fix::model

// Control requests of the models (qorl_sim_model_control, qorl-sim control).
//
// A model declares its requests as one table (model::requests): a row a word,
// with the arguments it takes, what it does and a line of help. run_request
// is the one dispatcher. It takes the models of a core in their order and
// runs the first row of the request's first word; before the row acts it
// reads the arguments as the row declares them, refusing a missing or bad one
// (the row's refusal) and then a word too many ("unexpected words: 6" for
// `dwell 5 6`), so that a request is never taken in part. "help" lists the
// rows of every model of the core; a word that none knows fails with ENOSYS.
// A reply that refuses begins "error: " (qorl-sim then fails). Rows that
// several models share are in models/requests.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorl::sim {

class core_context;
class model;

// How an argument's word is read.
enum class argument_kind : uint8_t {
    integer,        // a signed number, read as far as it goes (what follows is a word too many)
    natural,        // an unsigned number, read the same way
    whole_integer,  // the whole word as a signed number (0x and 0 prefixes)
    whole_natural,  // the whole word as an unsigned number (0x and 0 prefixes)
    word,           // any word
};

// One argument of a request, by the name the help shows. A number outside
// [least, most] is refused, and so is a word that is no number, except for an
// optional integer or natural: that reads as 0 and leaves its word to the
// check for a word too many.
struct argument {
    const char* name;
    argument_kind kind = argument_kind::natural;
    bool optional = false;
    int64_t fallback = 0;  // an optional number left out
    int64_t least = INT64_MIN;
    uint64_t most = UINT64_MAX;

    // NAME: an unsigned number up to most.
    static constexpr argument number(const char* name, uint64_t most = UINT64_MAX) {
        return {name, argument_kind::natural, false, 0, 0, most};
    }
    // [COUNT]: how many times, -1 for ever.
    static constexpr argument count(int64_t fallback = 1) {
        return {"COUNT", argument_kind::integer, true, fallback};
    }
    // NAME: any word.
    static constexpr argument text(const char* name) { return {name, argument_kind::word}; }
    // NAME: a word that is an unsigned number up to most, whole.
    static constexpr argument whole_number(const char* name, uint64_t most = UINT64_MAX) {
        return {name, argument_kind::whole_natural, false, 0, 0, most};
    }
    // [COUNT]: a word that is a count from -1 (for ever, the default) to
    // INT32_MAX, whole.
    static constexpr argument whole_count() {
        return {"COUNT", argument_kind::whole_integer, true, -1, -1, INT32_MAX};
    }
};

// The arguments of a request as its row read them, in the row's order.
struct request_words {
    struct value {
        long integer = 0;
        unsigned long natural = 0;
        std::string text;  // a word argument; "" when an optional one is left out
    };
    std::vector<value> values;
    std::string_view request;  // the request as it was given
    std::string refusal;       // the row's refusal of a bad argument

    long integer(size_t i) const { return values[i].integer; }
    unsigned long natural(size_t i) const { return values[i].natural; }
    const std::string& text(size_t i) const { return values[i].text; }
};

// A reply, or nullopt when the request is none of this model's after all (a
// name that another model of the core serves): the next row of the word runs.
using request_reply = std::optional<std::string>;
using request_action = std::function<request_reply(core_context&, const request_words&)>;

struct control_request {
    std::string word;
    std::vector<argument> arguments;
    request_action run;
    std::string help;
    // The refusal of a missing or bad argument; empty: "expected WORD ARGUMENTS".
    std::string refusal = {};
    // Only the word alone is this request: with any word after it, it is none.
    bool alone = false;
};

// The model at each position of a core, with its context.
struct served_model {
    model* m;
    core_context* context;
};

// The reply of the core's models to a request; nullopt with errno ENOSYS for
// a request that none of them knows.
std::optional<std::string> run_request(std::span<const served_model> models,
                                       std::string_view request);

// The request words that a "help" reply lists, on one line.
std::string words_of_help(std::string_view help);

}  // namespace qorl::sim

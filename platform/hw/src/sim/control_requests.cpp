/*
 * Turns the text of a request into a call of the matching table row. run_request() splits off the
 * first word, answers "help" from the tables, and otherwise offers the request to each matching
 * row in model order until one replies. run_row() does the reading: each argument in the row's
 * order, then the check for words left over, and then the row's action, so an action sees complete
 * values. The stream carries the reading position, and its failure state, from one argument to the
 * next.
 */
#include "sim/control_requests.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "sim/model.h"

namespace qorl::sim {
namespace {

// "WORD ARGUMENT [OPTIONAL]", as the help and the refusals show a row.
std::string synopsis(const control_request& row) {
    std::string text = row.word;
    for (const argument& a : row.arguments) {
        text += a.optional ? std::string(" [") + a.name + "]" : std::string(" ") + a.name;
    }
    return text;
}

// A negative value skips the upper bound, since as a uint64_t it would look huge: -1 with least -1
// and most INT32_MAX is within.
bool within(const argument& a, long value) {
    return value >= a.least && (value < 0 || static_cast<uint64_t>(value) <= a.most);
}

// A least of zero or below bounds nothing here and must not be cast to unsigned, where -1 would
// refuse nearly every value.
bool within(const argument& a, unsigned long value) {
    return (a.least <= 0 || value >= static_cast<uint64_t>(a.least)) && value <= a.most;
}

// One argument into value: false when it is refused. A word of an optional
// integer or natural that is no number stays in words, for the surplus check.
bool read_argument(std::istringstream& words, const argument& a, request_words::value& value) {
    switch (a.kind) {
        case argument_kind::integer: {
            long read = a.fallback;
            // At the end of the words the read leaves the fallback in place, while a word such as
            // "x" sets 0 and stays in the stream. Either way the stream has failed, so later
            // optional numbers keep their fallbacks too.
            const bool given = static_cast<bool>(words >> read);
            value.integer = read;
            return (given || a.optional) && within(a, read);
        }
        case argument_kind::natural: {
            unsigned long read = static_cast<unsigned long>(a.fallback);
            const bool given = static_cast<bool>(words >> read);
            value.natural = read;
            return (given || a.optional) && within(a, read);
        }
        case argument_kind::whole_integer:
        case argument_kind::whole_natural: {
            std::string word;
            // A fallback is taken without a range check, and goes into both fields so that either
            // accessor returns it.
            if (!(words >> word)) {
                value.integer = static_cast<long>(a.fallback);
                value.natural = static_cast<unsigned long>(a.fallback);
                return a.optional;
            }
            char* end = nullptr;
            if (a.kind == argument_kind::whole_integer) {
                // Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. In "12x" the
                // end pointer stops at the x, which refuses the word.
                value.integer = std::strtol(word.c_str(), &end, 0);
                return *end == '\0' && within(a, value.integer);
            }
            value.natural = std::strtoul(word.c_str(), &end, 0);
            return *end == '\0' && within(a, value.natural);
        }
        case argument_kind::word:
            return static_cast<bool>(words >> value.text) || a.optional;
    }
    return false;
}

// The refusal of the words left after the arguments, or nullopt when none
// is left; a word that failed to read as a number counts as left.
std::optional<std::string> surplus_words(std::istringstream& words) {
    // A failed number read leaves the stream refusing further reads; without the clear, the word
    // that caused it would go unnoticed.
    words.clear();
    std::string rest;
    std::string word;
    while (words >> word) {
        rest += (rest.empty() ? "" : " ") + word;
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return "error: unexpected words: " + rest + "\n";
}

// The reply of row to request: its refusal of the arguments, or what it does.
request_reply run_row(const control_request& row, core_context& context, std::string_view request) {
    std::istringstream words{std::string(request)};
    std::string word;
    words >> word;
    request_words read;
    read.request = request;
    // Built before the arguments are read, so that the row's action can also return it for a value
    // it rejects itself.
    read.refusal = row.refusal.empty() ? "error: expected " + synopsis(row) + "\n" : row.refusal;
    for (const argument& a : row.arguments) {
        // One value is appended for each declared argument, given or not, so index i in the action
        // is argument i of the row.
        if (!read_argument(words, a, read.values.emplace_back())) {
            return read.refusal;
        }
    }
    if (auto extra = surplus_words(words)) {
        return extra;
    }
    return row.run(context, read);
}

// One line a row of every model: its synopsis, then its help.
std::string help(std::span<const served_model> models) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const served_model& served : models) {
        for (const control_request& row : served.m->requests(served.context->config())) {
            lines.emplace_back(synopsis(row), row.help);
        }
    }
    if (lines.empty()) {
        return {};
    }
    lines.emplace_back("help", "lists these requests");
    // The widest synopsis plus two spaces sets the help column: with a width of 12, a synopsis of
    // 7 characters gets 7 spaces.
    size_t width = 0;
    for (const auto& line : lines) {
        width = std::max(width, line.first.size());
    }
    std::string text;
    for (const auto& [left, right] : lines) {
        text += left + std::string(width + 2 - left.size(), ' ') + right + "\n";
    }
    return text;
}

}  // namespace

std::optional<std::string> run_request(std::span<const served_model> models,
                                       std::string_view request) {
    std::istringstream words{std::string(request)};
    std::string word;
    words >> word;
    if (word == "help") {
        if (auto extra = surplus_words(words)) {
            return extra;
        }
        std::string text = help(models);
        // With no rows at all, "help" is treated like an unknown word and ends in ENOSYS.
        if (!text.empty()) {
            return text;
        }
    }
    for (const served_model& served : models) {
        for (const control_request& row : served.m->requests(served.context->config())) {
            // A row marked alone is compared with the whole request, so even a trailing space
            // makes it no match.
            if (row.word != word || (row.alone && request != row.word)) {
                continue;
            }
            if (auto reply = run_row(row, *served.context, request)) {
                return reply;
            }
        }
    }
    errno = ENOSYS;
    return std::nullopt;
}

std::string words_of_help(std::string_view help) {
    std::vector<std::string> words;
    std::istringstream lines{std::string(help)};
    std::string line;
    while (std::getline(lines, line)) {
        // A line without a space is taken whole, as find() then gives npos. Rows that share a word
        // list it once, at its first place.
        std::string word = line.substr(0, line.find(' '));
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) {
            words.push_back(word);
        }
    }
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace qorl::sim

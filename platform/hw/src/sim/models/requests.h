// Control-request rows that several models share (control_requests.h): the
// action on a model's area, "WORD [COUNT]" for a fault the model counts down,
// and the lines of a status ("set NAME VALUE" for plain storage is in
// fields.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

inline const std::string ok_reply = "ok\n";

// An action on the model's area as State: act(context, state, words). A
// model whose area does not hold a State serves none.
template <typename State, typename Act>
request_action on_area(Act act) {
    return [act](core_context& context, const request_words& words) -> request_reply {
        if (context.area() == nullptr || context.area_size() < sizeof(State)) {
            return std::nullopt;
        }
        return act(context, *context.area_as<State>(), words);
    };
}

// "WORD [COUNT]": the count of a fault in the model's area, which the model
// counts down as the fault strikes (-1: for ever; 0 ends it).
template <typename State>
control_request count_request(int32_t State::*count, const char* word, std::string help,
                              int64_t fallback = 1) {
    return {word,
            {argument::count(fallback)},
            on_area<State>([count](core_context&, State& state, const request_words& words) {
                state.*count = static_cast<int32_t>(words.integer(0));
                return ok_reply;
            }),
            std::move(help)};
}

// Whether a fault so counted strikes now; counts it down (-1 stays).
inline bool strikes(int32_t& count) {
    if (count == 0) {
        return false;
    }
    if (count > 0) {
        --count;
    }
    return true;
}

// An action on an engine of the core (a TCP or UDP stack's), made with its
// layout once ready(core) finds the engine's area: act(engine, words).
template <typename Engine, typename Layout, typename Act>
request_action on_engine(bool (*ready)(core_context&), const Layout& where, Act act) {
    return [ready, where, act](core_context& core, const request_words& words) -> request_reply {
        if (!ready(core)) {
            return std::nullopt;
        }
        Engine engine(core, where);
        return act(engine, words);
    };
}

// "WORD [COUNT]" of an engine: a fault on its next COUNT commands of a kind,
// counted down in its area; COUNT a whole word, -1 (for ever) by default.
template <typename Engine, typename Layout, typename Area>
control_request engine_count(bool (*ready)(core_context&), const Layout& where, const char* word,
                             int32_t Area::*count, std::string help) {
    return {word,
            {argument::whole_count()},
            on_engine<Engine>(ready, where,
                              [count](Engine& engine, const request_words& words) {
                                  engine.self().area().*count =
                                      static_cast<int32_t>(words.integer(0));
                                  return ok_reply;
                              }),
            std::move(help),
            "error: bad count\n"};
}

// Lines of "name value", as status requests answer.
struct status_line {
    const char* name;
    std::string value;
    status_line(const char* line_name, std::string text)
        : name(line_name), value(std::move(text)) {}
    status_line(const char* line_name, uint64_t number)
        : name(line_name), value(std::to_string(number)) {}
};
std::string status_text(std::initializer_list<status_line> lines);

// Bytes as pairs of hexadecimal digits, with separator between them.
std::string hex_text(const uint8_t* bytes, size_t size, const char* separator = "");

}  // namespace qorl::sim

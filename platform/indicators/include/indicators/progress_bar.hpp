// A one-line terminal progress bar, redrawn in place: a carriage return, the
// prefix text, the bar between its start and end, the percentage, the elapsed
// time in brackets, the postfix text, blanks to the end of the terminal line
// and a carriage return. When the progress reaches its maximum the bar is
// complete: it is drawn once more and its line ended, once.
//
// The bar writes no escape sequence: it has no colour or font style.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace indicators {

namespace option {

struct BarWidth {
    std::size_t value;
};
struct Start {
    std::string value;
};
struct Fill {
    std::string value;
};
struct Lead {
    std::string value;
};
struct Remainder {
    std::string value;
};
struct End {
    std::string value;
};
struct PrefixText {
    std::string value;
};
struct PostfixText {
    std::string value;
};
struct ShowPercentage {
    bool value;
};
struct ShowElapsedTime {
    bool value;
};
struct ShowRemainingTime {
    bool value;
};
struct MinProgress {
    std::size_t value;
};
struct MaxProgress {
    std::size_t value;
};
struct Stream {
    std::reference_wrapper<std::ostream> value;
    explicit Stream(std::ostream& stream) : value(stream) {}
};

}  // namespace option

class ProgressBar {
  public:
    template <typename... Options>
    explicit ProgressBar(Options&&... options) {
        (apply(std::forward<Options>(options)), ...);
    }
    ProgressBar(ProgressBar const&) = delete;
    ProgressBar& operator=(ProgressBar const&) = delete;

    // Any setting, at any time; it shows at the next drawing.
    template <typename Option>
    void set_option(Option&& option) {
        std::lock_guard guard(mutex_);
        apply(std::forward<Option>(option));
    }

    // Sets the progress (kept within the range) and draws the bar; the first
    // call starts the elapsed-time clock. Nothing happens once complete.
    void set_progress(std::size_t value);
    // One step up.
    void tick();
    std::size_t current() const;
    bool is_completed() const;
    // Completes the bar where it stands: drawn once more, its line ended.
    void mark_as_completed();

    // The line as drawn now, without its carriage returns and padding.
    std::string text() const;

  private:
    void apply(option::BarWidth o) { width_ = o.value; }
    void apply(option::Start o) { start_ = std::move(o.value); }
    void apply(option::Fill o) { fill_ = std::move(o.value); }
    void apply(option::Lead o) { lead_ = std::move(o.value); }
    void apply(option::Remainder o) { remainder_ = std::move(o.value); }
    void apply(option::End o) { end_ = std::move(o.value); }
    void apply(option::PrefixText o) { prefix_ = std::move(o.value); }
    void apply(option::PostfixText o) { postfix_ = std::move(o.value); }
    void apply(option::ShowPercentage o) { show_percentage_ = o.value; }
    void apply(option::ShowElapsedTime o) { show_elapsed_ = o.value; }
    void apply(option::ShowRemainingTime o) { show_remaining_ = o.value; }
    void apply(option::MinProgress o) { min_ = o.value; }
    void apply(option::MaxProgress o) { max_ = o.value; }
    void apply(option::Stream o) { stream_ = &o.value.get(); }

    std::string line() const;
    void draw();

    mutable std::mutex mutex_;
    std::size_t width_ = 100;
    std::string start_ = "[";
    std::string fill_ = "=";
    std::string lead_ = ">";
    std::string remainder_ = " ";
    std::string end_ = "]";
    std::string prefix_;
    std::string postfix_;
    bool show_percentage_ = false;
    bool show_elapsed_ = false;
    bool show_remaining_ = false;
    std::size_t min_ = 0;
    std::size_t max_ = 100;
    std::ostream* stream_ = &std::cout;
    std::size_t progress_ = 0;
    bool completed_ = false;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace indicators

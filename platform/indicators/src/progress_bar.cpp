/*
 * Renders the bar and keeps its state. set_progress() and mark_as_completed() change the state
 * under mutex_ and call draw(), which takes the text from line(), pads it and writes it to the
 * stream; text() returns the same line without writing. line() and draw() take no lock, so their
 * caller must hold mutex_. Once completed_ is set, both drawing methods return early, which keeps
 * the final newline from being written twice.
 */
#include "indicators/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace indicators {

namespace {

// Columns of the terminal behind a standard stream; 0 when it is none.
std::size_t terminal_columns(std::ostream const* stream) {
    int fd = -1;
    if (stream == &std::cout) {
        fd = STDOUT_FILENO;
    } else if (stream == &std::cerr || stream == &std::clog) {
        fd = STDERR_FILENO;
    }
    winsize size{};
    if (fd < 0 || isatty(fd) == 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

// Code points of a UTF-8 text, for the padding.
std::size_t columns_of(std::string const& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter
    // counts once.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::string duration_text(std::chrono::nanoseconds duration) {
    using namespace std::chrono;
    auto const total = duration_cast<seconds>(duration).count();
    char text[48];
    // 65 seconds give "01m:05s", 3725 seconds "01h:02m:05s".
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%02lldh:%02lldm:%02llds",
                      static_cast<long long>(total / 3600), static_cast<long long>(total / 60 % 60),
                      static_cast<long long>(total % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lldm:%02llds", static_cast<long long>(total / 60),
                      static_cast<long long>(total % 60));
    }
    return text;
}

}  // namespace

void ProgressBar::set_progress(std::size_t value) {
    std::lock_guard guard(mutex_);
    if (completed_) {
        return;
    }
    if (!started_) {
        started_ = std::chrono::steady_clock::now();
    }
    // std::clamp needs a lower bound no greater than the upper one, hence the inner min for a
    // minimum set above the maximum.
    progress_ = std::clamp(value, std::min(min_, max_), max_);
    draw();
}

void ProgressBar::tick() {
    std::size_t next = 0;
    {
        std::lock_guard guard(mutex_);
        next = progress_ + 1;
    }
    set_progress(next);
}

std::size_t ProgressBar::current() const {
    std::lock_guard guard(mutex_);
    return progress_;
}

bool ProgressBar::is_completed() const {
    std::lock_guard guard(mutex_);
    return completed_;
}

void ProgressBar::mark_as_completed() {
    std::lock_guard guard(mutex_);
    if (completed_) {
        return;
    }
    if (!started_) {
        started_ = std::chrono::steady_clock::now();
    }
    completed_ = true;
    draw();
}

std::string ProgressBar::text() const {
    std::lock_guard guard(mutex_);
    return line();
}

std::string ProgressBar::line() const {
    std::string text = prefix_ + start_;
    std::size_t const span = max_ > min_ ? max_ - min_ : 1;
    std::size_t const done = progress_ > min_ ? progress_ - min_ : 0;
    // With width 50 and 25 of 100 done, 50 * 25 / 100 gives 12: 12 fills, one lead and 37
    // remainders. A full bar has no lead.
    std::size_t const filled = std::min(width_, width_ * done / span);
    for (std::size_t i = 0; i < width_; ++i) {
        text += i < filled ? fill_ : i == filled ? lead_ : remainder_;
    }
    text += end_;
    if (show_percentage_) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely of overlap on
        // a literal plus a temporary string.
        text += ' ';
        text += std::to_string(done * 100 / span);
        text += '%';
    }
    if (show_elapsed_ || show_remaining_) {
        auto const elapsed =
            started_ ? std::chrono::steady_clock::now() - *started_ : std::chrono::nanoseconds{0};
        text += " [";
        if (show_elapsed_) {
            text += duration_text(elapsed);
        }
        if (show_remaining_) {
            if (show_elapsed_) {
                text += "<";
            }
            // Scales the elapsed time by the steps left: 10 s for 25 of 100 gives 10 * 75 / 25 =
            // 30 s. With nothing done the division is impossible, so dashes stand in.
            text += done == 0 ? std::string("--m:--s")
                              : duration_text(elapsed * static_cast<long long>(span - done) /
                                              static_cast<long long>(done));
        }
        text += "]";
    }
    if (!postfix_.empty()) {
        text += " " + postfix_;
    }
    return text;
}

void ProgressBar::draw() {
    std::string const text = line();
    std::size_t const columns = terminal_columns(stream_);
    std::size_t const used = columns_of(text);
    // The blanks cover the rest of a longer earlier line and stop one column short of the edge: 80
    // columns and 60 used give 19. Without a terminal there are none.
    std::string const blanks(columns > used + 1 ? columns - used - 1 : 0, ' ');
    *stream_ << '\r' << text << blanks << '\r';
    if (!completed_ && progress_ >= max_) {
        completed_ = true;
    }
    if (completed_) {
        *stream_ << '\n';
    }
    stream_->flush();
}

}  // namespace indicators

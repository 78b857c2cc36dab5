// One session of the tester as a line of the session file gives it, and the
// value types of those lines with their text forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace qorl::v6 {

// A byte count, with the unit base it was written in (for printing only).
struct Size {
    enum Base : std::uint32_t { decimal = 0, binary = 1 };
    std::uint64_t bytes = 0;
    Base base = decimal;
};

// A word that is not a size (or a bound of a range that is not): why, in
// words, for the refusal that names the option.
class SizeError : public std::runtime_error {
  public:
    SizeError(std::string text, std::string problem);
    std::string const& text() const { return text_; }
    std::string const& problem() const { return problem_; }

  private:
    std::string text_;
    std::string problem_;
};

// Throws SizeError.
std::istream& operator>>(std::istream& in, Size& size);
std::ostream& operator<<(std::ostream& out, Size const& size);

// One value, or a pair written LOWER-UPPER.
template <typename T>
struct Range {
    T lower{};
    T upper{};
};

// Throws SizeError for a bound that is not a size.
std::istream& operator>>(std::istream& in, Range<Size>& range);
std::istream& operator>>(std::istream& in, Range<unsigned int>& range);

template <typename T>
std::ostream& operator<<(std::ostream& out, Range<T> const& range) {
    out << range.lower;
    if (!(range.upper == range.lower)) {
        out << "-" << range.upper;
    }
    return out;
}

inline bool operator==(Size const& a, Size const& b) {
    return a.bytes == b.bytes && a.base == b.base;
}

struct SessionConfiguration {
    enum Type : std::uint32_t { client = 0, server = 1, multicast = 2 };
    enum Verify : std::uint32_t { none = 0, first = 1, all = 2 };
    enum ShutdownPolicy : std::uint32_t {
        wait_for_peer = 0,
        send_complete = 1,
        receive_complete = 2
    };

    std::uint32_t interface_id = 0;
    Type type = client;
    Verify verify = none;
    std::string endpoint;
    Size send_bandwidth;
    Size mss;
    Size window;
    std::uint16_t retry_timeout = 0;
    bool instant_ack = false;
    Size size;
    Range<Size> max_datagram_size;
    ShutdownPolicy shutdown_policy = wait_for_peer;
    std::chrono::milliseconds close_delay{0};
};

// A server's endpoint is its port: digits alone, from 1 to 65535. A word
// without a number at all is refused with std::stoi's "stoi".
std::uint16_t server_port(std::string const& endpoint);

std::istream& operator>>(std::istream& in, SessionConfiguration::Type& type);
std::istream& operator>>(std::istream& in, SessionConfiguration::Verify& verify);
std::istream& operator>>(std::istream& in, SessionConfiguration::ShutdownPolicy& policy);
std::ostream& operator<<(std::ostream& out, SessionConfiguration::Verify verify);
std::ostream& operator<<(std::ostream& out, SessionConfiguration::ShutdownPolicy policy);

}  // namespace qorl::v6

namespace std {
// Option values of the session lines.
std::istream& operator>>(std::istream& in, std::chrono::milliseconds& delay);
std::ostream& operator<<(std::ostream& out, std::chrono::milliseconds const& delay);
}  // namespace std

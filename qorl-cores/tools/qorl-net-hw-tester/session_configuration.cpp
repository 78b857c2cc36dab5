/*
 * Turns the words of a session line into values and prints some of them back. The size, range and
 * delay readers take one blank-delimited word, leave their target alone when none is left, and
 * refuse a bad one by throwing. Single sizes and both bounds of a size range go through
 * parse_size. The named choices go through word tables, which the printers of Verify and
 * ShutdownPolicy share with the readers.
 */
#include "session_configuration.h"

#include <boost/regex.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <stdexcept>
#include <utility>

#include "checked_values.h"
#include "word_table.h"

namespace qorl::v6 {

namespace {

using wide = unsigned __int128;
constexpr wide largest_bytes = std::numeric_limits<std::uint64_t>::max();

// The two forms' patterns, shown after the words of a refusal for whoever
// knows them.
std::string patterns_of(std::string const& text) {
    return "size '" + text +
           "' doesn't match either \\d+\\s*([KMGTPE]i)?(B|bit) nor "
           "\\d+\\s*([kKMGTPE])?(B|b|bit)";
}

// A byte count that does not fit 64 bits is refused, never cut or saturated.
[[noreturn]] void throw_out_of_range(std::string const& text) {
    throw SizeError(text, "out of range, a size is at most " +
                              std::to_string(std::numeric_limits<std::uint64_t>::max()) + " bytes");
}

// The whole word must match, and the binary form is tried first. A unit without a prefix fits both
// forms, so 8B and 8bit get base binary, while 8b and 8KB fit only the decimal one.
Size parse_size(std::string const& text) {
    static boost::regex const binary_pattern(R"((\d+)\s*([KMGTPE]i)?(B|bit))", boost::regex::perl);
    static boost::regex const decimal_pattern(R"((\d+)\s*([kKMGTPE])?(B|b|bit))",
                                              boost::regex::perl);
    boost::smatch match;
    wide factor = 1024;
    Size::Base base = Size::binary;
    if (!boost::regex_match(text, match, binary_pattern)) {
        if (!boost::regex_match(text, match, decimal_pattern)) {
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
                throw SizeError(
                    text, "a size needs a unit, such as " + text + "B (" + patterns_of(text) + ")");
            }
            throw SizeError(text,
                            "not a size, which is digits and a unit, B or bit, with a prefix "
                            "Ki, Mi, Gi, Ti, Pi or Ei for powers of 1024, or k, K, M, G, T, P "
                            "or E for powers of 1000, such as 8KiB or 1Gbit (" +
                                patterns_of(text) + ")");
        }
        factor = 1000;
        base = Size::decimal;
    }
    // Anything above 8 times the largest byte count is out of range even as
    // bits, so the wide count never overflows.
    constexpr wide beyond = largest_bytes * 8 + 7;
    // The 7 in the bound covers the bits that n / 8 drops. Testing after each digit and each
    // factor keeps the next product far inside 128 bits.
    wide n = 0;
    for (char digit : match[1].str()) {
        n = n * 10 + static_cast<wide>(digit - '0');
        if (n > beyond) {
            throw_out_of_range(text);
        }
    }
    // The place of the prefix's first letter gives the power: in 2Mi, M is at index 1, so 2 is
    // multiplied by 1024 twice, giving 2097152. The small k is not in the list and counts as index
    // 0.
    if (match[2].matched) {
        static std::string const letters = "KMGTPE";
        char const letter = match[2].str()[0];
        std::size_t const power = (letter == 'k' ? 0 : letters.find(letter)) + 1;
        for (std::size_t i = 0; i < power; ++i) {
            n *= factor;
            if (n > beyond) {
                throw_out_of_range(text);
            }
        }
    }
    // Only B means bytes; b and bit are bits, rounded down to whole bytes: 1kbit is 1000 / 8 =
    // 125, and 7bit is 0.
    wide const bytes = match[3].str() == "B" ? n : n / 8;
    // The bound above leaves room for bits, so a count in bytes needs this test: 16EiB is 2^64,
    // one too many.
    if (bytes > largest_bytes) {
        throw_out_of_range(text);
    }
    return {static_cast<std::uint64_t>(bytes), base};
}

options::word_table<SessionConfiguration::Type> const types{
    options::abbreviation::none,
    {{"client", SessionConfiguration::client},
     {"server", SessionConfiguration::server},
     {"multicast", SessionConfiguration::multicast}}};

options::word_table<SessionConfiguration::Verify> const verifications{
    options::abbreviation::none,
    {{"none", SessionConfiguration::none},
     {"first", SessionConfiguration::first},
     {"all", SessionConfiguration::all}}};

options::word_table<SessionConfiguration::ShutdownPolicy> const shutdown_policies{
    options::abbreviation::none,
    {{"wait_for_peer", SessionConfiguration::wait_for_peer},
     {"send_complete", SessionConfiguration::send_complete},
     {"receive_complete", SessionConfiguration::receive_complete}}};

}  // namespace

// The base class is built first, while text and problem are still whole; only then are they moved
// into the members.
SizeError::SizeError(std::string text, std::string problem)
    : std::runtime_error("size " + text + ": " + problem),
      text_(std::move(text)),
      problem_(std::move(problem)) {}

std::istream& operator>>(std::istream& in, Size& size) {
    std::string word;
    if (in >> word) {
        size = parse_size(word);
    }
    return in;
}

// Prints bits whatever unit was read, dividing until the value is below the factor: 8KiB is 65536
// bits, divided once, 64.0Kibit. Six divisions at most, since the unit tables end at index 6.
std::ostream& operator<<(std::ostream& out, Size const& size) {
    static std::array<char const*, 7> const decimal_units{"bit",  "kbit", "Mbit", "Gbit",
                                                          "Tbit", "Pbit", "Ebit"};
    static std::array<char const*, 7> const binary_units{"bit",   "Kibit", "Mibit", "Gibit",
                                                         "Tibit", "Pibit", "Eibit"};
    double const factor = size.base == Size::binary ? 1024.0 : 1000.0;
    double value = static_cast<double>(size.bytes) * 8.0;
    std::size_t divisions = 0;
    while (divisions < 6 && value / factor >= 1.0) {
        value /= factor;
        ++divisions;
    }
    auto const& units = size.base == Size::binary ? binary_units : decimal_units;
    // Without restoring these, the caller's later numbers would also print with one fixed decimal.
    std::ios_base::fmtflags const flags = out.flags();
    std::streamsize const precision = out.precision();
    out << std::fixed << std::setprecision(1) << value << units[divisions];
    out.flags(flags);
    out.precision(precision);
    return out;
}

namespace {

// The part of a range word before the first "-" and the part after it.
template <typename T, typename Read>
std::istream& read_range(std::istream& in, Range<T>& range, Read read) {
    std::string word;
    if (!(in >> word)) {
        return in;
    }
    // Without a dash, substr(0, npos) is the whole word and serves as both bounds. A dash at
    // either end hands read an empty part, which the size reader takes as zero: -64KiB is 0 to
    // 64KiB.
    std::size_t const dash = word.find('-');
    range.lower = read(word.substr(0, dash));
    range.upper = dash == std::string::npos ? range.lower : read(word.substr(dash + 1));
    return in;
}

}  // namespace

std::istream& operator>>(std::istream& in, Range<Size>& range) {
    return read_range(in, range, [](std::string const& part) {
        return part.empty() ? Size{0, Size::binary} : parse_size(part);
    });
}

// Only the upper part can still hold a dash: 1--5 splits into 1 and -5, and the latter is refused.
// In -5 the lower part is empty, which strtoul reads as 0.
std::istream& operator>>(std::istream& in, Range<unsigned int>& range) {
    return read_range(in, range, [](std::string const& part) {
        // The first dash parts the bounds: another one would make strtoul wrap
        // a negative upper bound onto a large number.
        if (part.find('-') != std::string::npos) {
            throw std::runtime_error("Unexpected range bound (" + part + ")");
        }
        return static_cast<unsigned int>(std::strtoul(part.c_str(), nullptr, 10));
    });
}

// The word without a number leaves as std::invalid_argument, a logic_error, so a handler for
// std::runtime_error catches the other two refusals but not that one.
std::uint16_t server_port(std::string const& endpoint) {
    using qorl::v6::options::port_word;
    port_word const port = qorl::v6::options::read_port(endpoint);
    switch (port.kind) {
        case port_word::port:
            return port.value;
        case port_word::outside:
            throw std::runtime_error("Server port " + endpoint + " is outside 1..65535");
        case port_word::not_digits:
            throw std::runtime_error("Server port '" + qorl::v6::options::shown(endpoint) +
                                     "' must be digits only");
        case port_word::no_number:
            break;
    }
    // A word without a number at all is refused as std::stoi refuses it.
    throw std::invalid_argument("stoi");
}

std::istream& operator>>(std::istream& in, SessionConfiguration::Type& type) {
    std::string const word = options::read_word(in);
    type = types.value_or_throw(
        word, [&] { return std::runtime_error("Unexpected type (" + word + ")"); });
    return in;
}

std::istream& operator>>(std::istream& in, SessionConfiguration::Verify& verify) {
    verify = verifications.value_or_throw(
        options::read_word(in), [] { return std::runtime_error("Unexpected verification type"); });
    return in;
}

std::istream& operator>>(std::istream& in, SessionConfiguration::ShutdownPolicy& policy) {
    policy = shutdown_policies.value_or_throw(
        options::read_word(in), [] { return std::runtime_error("Unexpected shutdown policy"); });
    return in;
}

std::ostream& operator<<(std::ostream& out, SessionConfiguration::Verify verify) {
    return out << verifications.word_of(verify);
}

std::ostream& operator<<(std::ostream& out, SessionConfiguration::ShutdownPolicy policy) {
    return out << shutdown_policies.word_of(policy);
}

}  // namespace qorl::v6

namespace std {

// Declared in std because the argument types live there, so that argument-dependent lookup finds
// it from inside library templates.
std::istream& operator>>(std::istream& in, std::chrono::milliseconds& delay) {
    std::string word;
    if (!(in >> word)) {
        return in;
    }
    char const* begin = word.c_str();
    char* end = nullptr;
    int const saved = errno;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // pass for an overflow. The caller's value is put back afterwards.
    errno = 0;
    unsigned long long const count = std::strtoull(begin, &end, 10);
    bool const too_large = errno == ERANGE;
    errno = saved;
    if (end == begin) {
        throw std::invalid_argument("invalid milliseconds value: " + word);
    }
    // strtoull wraps -1 to 2^64 - 1, which does not fit the signed count and is refused here.
    if (too_large || count > static_cast<unsigned long long>(
                                 std::numeric_limits<std::chrono::milliseconds::rep>::max())) {
        throw std::out_of_range("milliseconds out of range: " + word);
    }
    delay = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(count));
    return in;
}

std::ostream& operator<<(std::ostream& out, std::chrono::milliseconds const& delay) {
    return out << delay.count() << "ms";
}

}  // namespace std

// The session file's grammar and the command line, read by the tester's own
// parser: values a line gives, and the errors of a line.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "configuration.h"

namespace qorl::v6 {
namespace {

// Feeds session lines and single words to the tester's parser in memory, without starting the
// program or touching a card. parse() returns the sessions of a text, and error_of() turns the
// exception of a refused text into its message, so that tables can pair a line with its exact
// error. The line tests cover defaults, both spellings of options, sizes, line endings, the length
// limit and refusals. The last test reads modes, protocols and ranges through their stream
// operators.
std::vector<SessionConfiguration> parse(
    std::string const& text, ApplicationConfiguration::Mode mode = ApplicationConfiguration::both) {
    ApplicationConfiguration configuration;
    // The mode has to be set before the parsing, because it decides what a line must contain:
    // loopback accepts a line without a size.
    configuration.mode = mode;
    std::istringstream in(text);
    parse_session_configurations(configuration, in);
    return configuration.sessions;
}

// Gives the message of the exception that parsing raises, or "no error" when the text is accepted.
// That makes a line taken by mistake show up as a plain mismatch of strings in the tables.
std::string error_of(std::string const& text,
                     ApplicationConfiguration::Mode mode = ApplicationConfiguration::both) {
    try {
        parse(text, mode);
    } catch (std::exception const& error) {
        return error.what();
    }
    return "no error";
}

// A client line that lacks just its size. It ends in a space so that options can be appended
// directly.
constexpr char const* base = "--type client --endpoint 10.0.0.1:5000 ";

// The size forms' patterns, after the words of a refusal.
std::string patterns(std::string const& text) {
    // The doubled backslashes are C++ escapes, so the message itself has single ones. The first
    // pattern is the form with powers of 1024, the second the one with powers of 1000.
    return "size '" + text +
           "' doesn't match either \\d+\\s*([KMGTPE]i)?(B|bit) nor \\d+\\s*([kKMGTPE])?(B|b|bit)";
}

// Used where the text is no size at all. A bare number gets the shorter hint about a missing unit
// instead, so the two kinds of refusal stay apart.
std::string not_a_size(std::string const& text) {
    return "not a size, which is digits and a unit, B or bit, with a prefix Ki, Mi, Gi, Ti, Pi or "
           "Ei for powers of 1024, or k, K, M, G, T, P or E for powers of 1000, such as 8KiB or "
           "1Gbit (" +
           patterns(text) + ")";
}

// Pins the value of each option that is left out. Changing a default in the parser has to be
// matched here.
TEST(session_line, defaults_of_a_line_with_the_required_options_only) {
    auto const sessions = parse(std::string(base) + "--size 1000B\n");
    ASSERT_EQ(sessions.size(), 1u);
    SessionConfiguration const& s = sessions[0];
    EXPECT_EQ(s.type, SessionConfiguration::client);
    EXPECT_EQ(s.endpoint, "10.0.0.1:5000");
    EXPECT_EQ(s.size.bytes, 1000u);
    EXPECT_EQ(s.interface_id, 0u);
    EXPECT_EQ(s.verify, SessionConfiguration::none);
    // 128000000 bytes are 1024000000 bits a second, which the decimal base prints as 1.0Gbit.
    EXPECT_EQ(s.send_bandwidth.bytes, 128000000u);
    EXPECT_EQ(s.send_bandwidth.base, Size::decimal);
    EXPECT_EQ(s.mss.bytes, 1460u);
    EXPECT_EQ(s.mss.base, Size::binary);
    EXPECT_EQ(s.window.bytes, 40000u);
    EXPECT_EQ(s.retry_timeout, 0u);
    EXPECT_FALSE(s.instant_ack);
    // Equal bounds make the default one fixed datagram size, although the option can also take a
    // range.
    EXPECT_EQ(s.max_datagram_size.lower.bytes, 65472u);
    EXPECT_EQ(s.max_datagram_size.upper.bytes, 65472u);
    EXPECT_EQ(s.shutdown_policy, SessionConfiguration::send_complete);
    EXPECT_EQ(s.close_delay.count(), 0);
}

// The first line uses the short names, the second the long ones, and their values differ from each
// other and mostly from the defaults, so an option that is ignored or lands in the wrong field
// shows.
TEST(session_line, every_option_by_its_short_and_long_name) {
    auto const sessions = parse(
        "-t server -e 5000 -s 8KiB -i 2 -T 1Gbit -v all -S receive_complete -C 250 "
        "-D 1KiB-2KiB -m 1000B -w 0B -r 300 -A\n"
        "--type multicast --endpoint 239.1.1.1:6000 --size 1kB --interface-id 3 "
        "--tx-bandwidth 1GiB --verify first --shutdown-policy wait_for_peer "
        "--close-delay=250ms --max-datagram-size 4KiB --mss 9000B --window 65534B "
        "--retry-timeout 5 --enable-instant-ack\n");
    ASSERT_EQ(sessions.size(), 2u);
    SessionConfiguration const& a = sessions[0];
    EXPECT_EQ(a.type, SessionConfiguration::server);
    EXPECT_EQ(a.endpoint, "5000");
    EXPECT_EQ(a.size.bytes, 8192u);
    EXPECT_EQ(a.interface_id, 2u);
    // Bandwidths are kept in bytes: 1Gbit is 1000000000 bits, hence 125000000 bytes a second.
    EXPECT_EQ(a.send_bandwidth.bytes, 1000000000u / 8);
    EXPECT_EQ(a.verify, SessionConfiguration::all);
    EXPECT_EQ(a.shutdown_policy, SessionConfiguration::receive_complete);
    EXPECT_EQ(a.close_delay.count(), 250);
    // A range is written as two sizes joined by a dash, each with its own unit.
    EXPECT_EQ(a.max_datagram_size.lower.bytes, 1024u);
    EXPECT_EQ(a.max_datagram_size.upper.bytes, 2048u);
    EXPECT_EQ(a.mss.bytes, 1000u);
    // A written 0 is kept as 0 and not taken for an option left out, which would give 40000.
    EXPECT_EQ(a.window.bytes, 0u);
    EXPECT_EQ(a.retry_timeout, 300u);
    EXPECT_TRUE(a.instant_ack);
    SessionConfiguration const& b = sessions[1];
    EXPECT_EQ(b.type, SessionConfiguration::multicast);
    EXPECT_EQ(b.size.bytes, 1000u);
    EXPECT_EQ(b.send_bandwidth.bytes, 1u << 30);
    EXPECT_EQ(b.verify, SessionConfiguration::first);
    EXPECT_EQ(b.shutdown_policy, SessionConfiguration::wait_for_peer);
    // The delay may carry the suffix ms or stand as a bare number, as in the first line; both mean
    // milliseconds.
    EXPECT_EQ(b.close_delay.count(), 250);
    // A single size fills both bounds.
    EXPECT_EQ(b.max_datagram_size.lower.bytes, 4096u);
    EXPECT_EQ(b.max_datagram_size.upper.bytes, 4096u);
    // 65534 is the largest window accepted; 65535 is refused in the table of errors.
    EXPECT_EQ(b.window.bytes, 65534u);
}

// GCC 12 at -O2 takes the move of the joined line below for a copy out of a
// short string's inline buffer: false -Warray-bounds, -Wstringop-overread and
// -Wstringop-overflow inside the standard library. Clang knows no
// -Wstringop-overread.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
// A size without a prefix and with B or bit fits both patterns and counts as binary; a lone b fits
// the second only, so 100b is decimal. Bits are divided by 8 and rounded down: 100 bits give 12
// bytes. The longest bit count is 2^67 - 1, which gives 2^64 - 1 bytes, so the multiplication and
// the reading of digits must not overflow 64 bits on the way.
TEST(session_line, sizes_as_written) {
    struct {
        char const* text;
        std::uint64_t bytes;
        Size::Base base;
    } const cases[] = {
        {"100B", 100, Size::binary},
        {"100b", 12, Size::decimal},
        {"100bit", 12, Size::binary},
        {"8KB", 8000, Size::decimal},
        {"8KiB", 8192, Size::binary},
        {"8kB", 8000, Size::decimal},
        {"1Gbit", 125000000, Size::decimal},
        {"1GiB", 1u << 30, Size::binary},
        {"2MiB", 2u << 20, Size::binary},
        {"3TB", 3000000000000u, Size::decimal},
        {"1Eibit", (1ull << 60) / 8, Size::binary},
        // The largest byte count, in bytes and in bits (rounded down).
        {"18446744073709551615B", 18446744073709551615u, Size::binary},
        {"147573952589676412927bit", 18446744073709551615u, Size::binary},
        {"15EiB", 15ull << 60, Size::binary},
    };
    for (auto const& c : cases) {
        // The line has no newline at its end, so each case also relies on a last line being
        // complete without one.
        auto const sessions = parse(std::string(base) + "--size " + c.text);
        ASSERT_EQ(sessions.size(), 1u) << c.text;
        EXPECT_EQ(sessions[0].size.bytes, c.bytes) << c.text;
        // The base is checked besides the bytes because it picks the prefixes when the size is
        // printed, Gbit or Gibit.
        EXPECT_EQ(sessions[0].size.base, c.base) << c.text;
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Sizes are stored in bytes but printed in bits, with one decimal and the prefix family of their
// base. 1460 bytes are 11680 bits, divided by 1024 about 11.41, printed as 11.4Kibit. 100 bytes
// stay below the first prefix and print as 800.0bit.
TEST(session_line, sizes_printed_in_bits) {
    struct {
        Size size;
        char const* text;
    } const cases[] = {
        {{128000000, Size::decimal}, "1.0Gbit"}, {{1460, Size::binary}, "11.4Kibit"},
        {{0, Size::binary}, "0.0bit"},           {{100, Size::decimal}, "800.0bit"},
        {{1u << 30, Size::binary}, "8.0Gibit"},
    };
    for (auto const& c : cases) {
        std::ostringstream out;
        out << c.size;
        EXPECT_EQ(out.str(), c.text);
    }
    std::ostringstream range;
    // A range whose bounds are equal prints as one size, without a dash.
    range << Range<Size>{{1024, Size::binary}, {2048, Size::binary}} << " "
          << Range<Size>{{1024, Size::binary}, {1024, Size::binary}} << " "
          << std::chrono::milliseconds(250);
    EXPECT_EQ(range.str(), "8.0Kibit-16.0Kibit 8.0Kibit 250ms");
}

TEST(session_line, file_forms_of_lines) {
    // A last line without newline counts; a final newline adds nothing; CR LF
    // ends a line like LF.
    EXPECT_EQ(parse(std::string(base) + "-s 1B\n" + base + "-s 2B").size(), 2u);
    // The final newline must not open a further, empty line, since an empty line is an error of
    // its own: --type would be missing.
    EXPECT_EQ(parse(std::string(base) + "-s 1B\n").size(), 1u);
    auto const crlf = parse(std::string(base) + "-s 1B\r\n" + base + "-s 2B\r\n");
    ASSERT_EQ(crlf.size(), 2u);
    // The carriage return must be gone before the size is read, or it could end up in the last
    // value of the line.
    EXPECT_EQ(crlf[1].size.bytes, 2u);
    EXPECT_EQ(parse("").size(), 0u);
    // A stray word is ignored.
    EXPECT_EQ(parse(std::string(base) + "-s 1B stray").size(), 1u);
}

// In loopback mode a missing size is accepted and stays 0, which the other modes refuse.
TEST(session_line, loopback_lines_need_no_size_and_carry_nothing_over) {
    // The first line sets a size and a verification and the second neither, so anything carried
    // over between lines would show in the second session.
    auto const sessions = parse(std::string(base) + "--size 100B --verify all\n" + base,
                                ApplicationConfiguration::loopback);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].size.bytes, 100u);
    // Each line starts from the defaults, not from the line before.
    EXPECT_EQ(sessions[1].size.bytes, 0u);
    EXPECT_EQ(sessions[1].verify, SessionConfiguration::none);
}

// Messages are compared whole, as users see them. Required options are checked by value as well as
// by presence: 0B and 7bit both come to 0 bytes and are reported as a missing size. An option
// given by its short name is reported by its long one, so -w 40000 complains about --window.
TEST(session_line, errors_of_a_line) {
    // Many cases sit right on a limit. 16EiB is 2^64 bytes, one more than fits, where 15EiB is
    // accepted elsewhere. 64KiB is 65536 and so too large for a window. For a server's port the
    // digits are checked before the range: twenty nines followed by x are refused for the x, while
    // 000080000 passes as digits and fails as 80000.
    struct {
        std::string line;
        std::string error;
    } const cases[] = {
        {"", "--type is required"},
        {"# a comment", "--type is required"},
        {"--endpoint 1.2.3.4:5 --size 1B", "--type is required"},
        {"--type client --size 1B", "--endpoint is required"},
        {"--type client --endpoint 1.2.3.4:5", "--size is required"},
        {std::string(base) + "--size 0B", "--size is required"},
        {std::string(base) + "--size 7bit", "--size is required"},
        {"--type peer -e 1 -s 1B", "Unexpected type (peer)"},
        {std::string(base) + "-s 1B --verify some", "Unexpected verification type"},
        {std::string(base) + "-s 1B --shutdown-policy never", "Unexpected shutdown policy"},
        // A size is refused in words, naming its option.
        {std::string(base) + "--size 8",
         "--size 8: a size needs a unit, such as 8B (" + patterns("8") + ")"},
        {std::string(base) + "-s 1B --mss 1460",
         "--mss 1460: a size needs a unit, such as 1460B (" + patterns("1460") + ")"},
        {std::string(base) + "-s 1B -w 40000",
         "--window 40000: a size needs a unit, such as 40000B (" + patterns("40000") + ")"},
        {std::string(base) + "-s 1B --mss=0",
         "--mss 0: a size needs a unit, such as 0B (" + patterns("0") + ")"},
        {std::string(base) + "--size 8kiB", "--size 8kiB: " + not_a_size("8kiB")},
        {std::string(base) + "--size 8Kib", "--size 8Kib: " + not_a_size("8Kib")},
        {std::string(base) + "-s 1B --tx-bandwidth fast",
         "--tx-bandwidth fast: " + not_a_size("fast")},
        {std::string(base) + "-s 1B --max-datagram-size 1K-2K",
         "--max-datagram-size 1K-2K: bound 1K: " + not_a_size("1K")},
        // Past 64 bits a size is out of range, never cut or saturated.
        {std::string(base) + "--size 18446744073709551616B",
         "--size 18446744073709551616B: out of range, a size is at most 18446744073709551615 "
         "bytes"},
        {std::string(base) + "--size 100000000000000000000KiB",
         "--size 100000000000000000000KiB: out of range, a size is at most "
         "18446744073709551615 bytes"},
        {std::string(base) + "--size 147573952589676412928bit",
         "--size 147573952589676412928bit: out of range, a size is at most "
         "18446744073709551615 bytes"},
        {std::string(base) + "--size 16EiB",
         "--size 16EiB: out of range, a size is at most 18446744073709551615 bytes"},
        {std::string(base) + "--size 1000000000000000000000000000000000000000000000000B",
         "--size 1000000000000000000000000000000000000000000000000B: out of range, a size is at "
         "most 18446744073709551615 bytes"},
        {std::string(base) + "-s 1B -D 1KiB-99999999999999999999999B",
         "--max-datagram-size 1KiB-99999999999999999999999B: bound 99999999999999999999999B: out "
         "of range, a size is at most 18446744073709551615 bytes"},
        {std::string(base) + "-s 1B --close-delay soon", "invalid milliseconds value: soon"},
        {std::string(base) + "-s 1B --close-delay 99999999999999999999",
         "milliseconds out of range: 99999999999999999999"},
        {std::string(base) + "-s 1B --close-delay -5", "milliseconds out of range: -5"},
        // Values with which a run could never end.
        {std::string(base) + "-s 1B --close-delay 9223372036854775807",
         "--close-delay must be at most 1000000000000 ms"},
        {std::string(base) + "-s 1B --close-delay 1000000000001",
         "--close-delay must be at most 1000000000000 ms"},
        {std::string(base) + "-s 1B --tx-bandwidth 0B",
         "--tx-bandwidth must allow at least 1 byte a second"},
        {std::string(base) + "-s 1B -T 7bit", "--tx-bandwidth must allow at least 1 byte a second"},
        // A server's port is digits alone: std::stoi would take 5000 of 5000xyz.
        {"-t server -e 5000xyz -s 1B", "Server port '5000xyz' must be digits only"},
        {"-t server -e +80 -s 1B", "Server port '+80' must be digits only"},
        {"-t server -e 80.5 -s 1B", "Server port '80.5' must be digits only"},
        {"-t server -e 0 -s 1B", "Server port 0 is outside 1..65535"},
        {"-t server -e 65536 -s 1B", "Server port 65536 is outside 1..65535"},
        {"-t server -e -80 -s 1B", "Server port -80 is outside 1..65535"},
        {"-t server -e port -s 1B", "stoi"},
        // The port check says what is wrong, also where std::stoi would
        // refuse with its bare name.
        {"-t server -e 99999999999 -s 1B", "Server port 99999999999 is outside 1..65535"},
        {"-t server -e 99999999999999999999 -s 1B",
         "Server port 99999999999999999999 is outside 1..65535"},
        {"-t server -e -99999999999999999999 -s 1B",
         "Server port -99999999999999999999 is outside 1..65535"},
        {"-t server -e 000080000 -s 1B", "Server port 000080000 is outside 1..65535"},
        {"-t server -e 99999999999999999999x -s 1B",
         "Server port '99999999999999999999x' must be digits only"},
        {"-t server -e \x01"
         "80 -s 1B",
         "Server port '\\x0180' must be digits only"},
        {"-t server -e \x7f -s 1B", "Server port '\\x7f' must be digits only"},
        {std::string(base) + "-s 1B --type server",
         "option '--type' cannot be specified more than once"},
        {std::string(base) + "-s 1B --colour red", "unrecognised option '--colour'"},
        // What the stacks' 16-bit fields cannot hold is refused, never cut.
        {std::string(base) + "-s 1B --mss 65536B", "--mss must be at most 65535 bytes"},
        {std::string(base) + "-s 1B --window 65535B",
         "--window must be at most 65534 bytes (65535 is the stack's zero-window value; 0 asks "
         "for a window of 0)"},
        {std::string(base) + "-s 1B --window 64KiB",
         "--window must be at most 65534 bytes (65535 is the stack's zero-window value; 0 asks "
         "for a window of 0)"},
        {std::string(base) + "-s 1B --interface-id 65536", "--interface-id must be at most 65535"},
        // Boost's parser would wrap a negative number onto a large one.
        {std::string(base) + "-s 1B --retry-timeout -1",
         "the argument ('-1') for option '--retry-timeout' is invalid: it must not be negative"},
        {std::string(base) + "-s 1B -i -2147483649",
         "the argument ('-2147483649') for option '--interface-id' is invalid: it must not be "
         "negative"},
    };
    for (auto const& c : cases) {
        // The newline makes even the empty case a line, one that lacks its type. A text without
        // any character has no lines and gives no error.
        EXPECT_EQ(error_of(c.line + "\n"), c.error) << c.line;
    }
    // The first failing line ends the reading.
    EXPECT_EQ(error_of(std::string(base) + "-s 1B\n--type client\n" + base + "-s 1B\n"),
              "--endpoint is required");
}

// The limit counts the bytes of a line without its newline, and lines are numbered from 1.
TEST(session_line, a_line_longer_than_4096_bytes_is_refused_with_its_number) {
    // 4096 bytes and a newline are a line, as is a last one without newline.
    std::string line = std::string(base) + "-s 1B";
    // Spaces fill the line to exactly 4096 bytes without changing what it says.
    line += std::string(4096 - line.size(), ' ');
    EXPECT_EQ(parse(line + "\n" + line).size(), 2u);
    // Refused while it is read: the rest of a line (or of a file without
    // newline) is never taken in.
    std::string const longer = line + "x";
    // The first line is at the limit and accepted, so the number in the message must be that of
    // the second.
    EXPECT_EQ(error_of(line + "\n" + longer + "\n"),
              "Line 2 of the session file is longer than 4096 bytes");
    // Without a newline the excess must be noticed from the bytes read so far, as no line end ever
    // comes.
    EXPECT_EQ(error_of(longer), "Line 1 of the session file is longer than 4096 bytes");
    std::string repeated;
    for (int i = 0; i < 40000; ++i) {
        repeated += "-t server ";
    }
    // This line also repeats --type, which is an error too. The length must be the one reported,
    // so it has to be checked before the options are parsed.
    EXPECT_EQ(error_of(repeated + "\n"), "Line 1 of the session file is longer than 4096 bytes");
}

// Exercises the stream operators directly, so the refusals appear as plain exceptions without the
// program's wording around them.
TEST(command_line_words, modes_and_protocols) {
    struct {
        char const* word;
        ApplicationConfiguration::Mode mode;
    } const modes[] = {{"rx", ApplicationConfiguration::rx},
                       {"tx", ApplicationConfiguration::tx},
                       {"both", ApplicationConfiguration::both},
                       {"loopback", ApplicationConfiguration::loopback}};
    for (auto const& m : modes) {
        std::istringstream in(m.word);
        ApplicationConfiguration::Mode mode = ApplicationConfiguration::rx;
        in >> mode;
        EXPECT_EQ(mode, m.mode);
        std::ostringstream out;
        // Writing the mode must give back the word it was read from, so the two operators have to
        // be changed together.
        out << m.mode;
        EXPECT_EQ(out.str(), m.word);
    }
    std::istringstream lookback("lookback");
    ApplicationConfiguration::Mode mode{};
    EXPECT_THROW(
        {
            try {
                lookback >> mode;
            } catch (std::runtime_error const& error) {
                // EXPECT_THROW sees just the type of an exception. The message is therefore
                // checked inside, and the exception is thrown on for the outer check.
                EXPECT_STREQ(error.what(), "Unexpected mode (lookback )");
                throw;
            }
        },
        std::runtime_error);
    // Starts as tcp so that reading "udp" has to change it.
    ApplicationConfiguration::Protocol protocol = ApplicationConfiguration::tcp;
    std::istringstream udp("udp");
    udp >> protocol;
    EXPECT_EQ(protocol, ApplicationConfiguration::udp);
    std::istringstream empty("");
    empty >> protocol;  // nothing to read: unchanged, the stream failed
    EXPECT_EQ(protocol, ApplicationConfiguration::udp);
    EXPECT_TRUE(empty.fail());
    std::istringstream upper("TCP");
    // Words are matched with their case. An unknown word throws, whereas an empty stream merely
    // fails and leaves the value alone.
    EXPECT_THROW(upper >> protocol, std::runtime_error);

    // Whitespace separates the four ranges. The last one, 1--2, has a second dash that would make
    // its upper bound negative.
    std::istringstream cores("0-3 8 x-2 1--2");
    Range<unsigned int> a, b, c, d;
    cores >> a >> b >> c;
    // strtoul would wrap a negative bound.
    EXPECT_THROW(cores >> d, std::runtime_error);
    EXPECT_EQ(a.lower, 0u);
    EXPECT_EQ(a.upper, 3u);
    // A single number is a range of one: both bounds are 8.
    EXPECT_EQ(b.lower, 8u);
    EXPECT_EQ(b.upper, 8u);
    EXPECT_EQ(c.lower, 0u);  // a part without digits reads as 0
    EXPECT_EQ(c.upper, 2u);
}

}  // namespace
}  // namespace qorl::v6

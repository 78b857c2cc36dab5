/*
 * Turns the command line and the session lines into one ApplicationConfiguration, or throws. The
 * arguments are parsed first, then parse_session_configurations reads the session file or standard
 * input; it needs the mode already set, because the mode decides whether a size is required.
 * Boost's parser writes into the variables bound to the options, and picks the validate overloads
 * and stream operators by the type of each option. Session lines go one at a time through a single
 * reused record, which is checked and then copied into the sessions.
 */
#include "configuration.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "checked_options.h"
#include "session_line.h"
#include "word_table.h"

namespace po = boost::program_options;

namespace qorl::v6 {

namespace {

// Read in both directions: operator>> looks a word up, and operator<< finds the word of a value,
// which Boost needs to show a default in the help.
options::word_table<ApplicationConfiguration::Mode> const modes{
    options::abbreviation::none,
    {{"tx", ApplicationConfiguration::tx},
     {"rx", ApplicationConfiguration::rx},
     {"both", ApplicationConfiguration::both},
     {"loopback", ApplicationConfiguration::loopback}}};

options::word_table<ApplicationConfiguration::Protocol> const protocols{
    options::abbreviation::none,
    {{"tcp", ApplicationConfiguration::tcp}, {"udp", ApplicationConfiguration::udp}}};

// What the stacks take in their 16-bit fields. A window of 65535 is the
// library's zero-window value, so it would open a window of 0.
constexpr std::uint64_t largest_mss = 65535;
constexpr std::uint64_t largest_window = 65534;
constexpr std::uint32_t largest_interface_id = 65535;
// A delay's deadline is kept on the monotonic clock in nanoseconds, which
// holds some 292 years: 10^12 ms (31 years) leaves it room.
constexpr std::chrono::milliseconds largest_close_delay{1'000'000'000'000};

// Values that the stack cannot hold, or that no run could end with, are
// refused with their line.
void check_session(SessionConfiguration const& session) {
    // The limits are inclusive and compare bytes, whatever unit the line used: 65535 passes, 65536
    // (64KiB) is refused.
    if (session.mss.bytes > largest_mss) {
        throw std::runtime_error("--mss must be at most 65535 bytes");
    }
    if (session.window.bytes > largest_window) {
        throw std::runtime_error(
            "--window must be at most 65534 bytes (65535 is the stack's zero-window value; 0 asks "
            "for a window of 0)");
    }
    if (session.interface_id > largest_interface_id) {
        throw std::runtime_error("--interface-id must be at most 65535");
    }
    // A session that may send nothing a second never ends its transfer.
    if (session.send_bandwidth.bytes == 0) {
        throw std::runtime_error("--tx-bandwidth must allow at least 1 byte a second");
    }
    // The largest delay accepted, 10^12 ms, is 10^18 ns, below the roughly 9.2 * 10^18 that a
    // signed 64-bit count can hold.
    if (session.close_delay > largest_close_delay) {
        throw std::runtime_error("--close-delay must be at most " +
                                 std::to_string(largest_close_delay.count()) + " ms");
    }
    if (session.type == SessionConfiguration::server) {
        // Only a server's endpoint goes through this call, and its result is dropped: it can
        // matter here only by what it throws.
        server_port(session.endpoint);
    }
}

// A refused option value, named as the line wrote the option.
class value_error : public po::error_with_option_name {
  public:
    explicit value_error(std::string text)
        : po::error_with_option_name(""), text_(std::move(text)) {}

  protected:
    // Boost calls this from what(). The option's name is not known where validate_size throws; the
    // library adds it while the exception passes through, so the message can only be put together
    // here. The base's template is left empty and its argument ignored.
    void substitute_placeholders(std::string const&) const override {
        m_message = get_canonical_option_name() + " " + text_;
    }

  private:
    std::string text_;
};

template <typename T>
void validate_size(boost::any& value, std::vector<std::string> const& words) {
    // Throws when the option already has a value, so a repeated size option is refused rather than
    // the last one winning.
    po::validators::check_first_occurrence(value);
    std::string const& word = po::validators::get_single_string(words);
    std::istringstream in(word);
    T read{};
    try {
        if (!(in >> read)) {
            throw po::invalid_option_value(word);  // an empty word, as in --size=
        }
    } catch (SizeError const& error) {
        // For a range, the faulty text may be just one end of the word. If 1KiB-xyz fails with the
        // text xyz, the message after the option's name is "1KiB-xyz: bound xyz: " and the
        // problem; if the text is the whole word, the bound part is left out so that it is not
        // said twice.
        std::string const bound = error.text() == word ? "" : "bound " + error.text() + ": ";
        throw value_error(word + ": " + bound + error.problem());
    }
    // Stored only after a successful read, and as exactly a T: Boost later casts the any back to
    // the option's type.
    value = read;
}

}  // namespace

// Boost calls validate with a null pointer of the option's type and a literal 0. The pointer only
// selects the overload, and the int parameter makes it a better match than the library's general
// template, which takes a long.
void validate(boost::any& value, std::vector<std::string> const& words, Size*, int) {
    validate_size<Size>(value, words);
}

void validate(boost::any& value, std::vector<std::string> const& words, Range<Size>*, int) {
    validate_size<Range<Size>>(value, words);
}

std::istream& operator>>(std::istream& in, ApplicationConfiguration::Mode& mode) {
    std::string const word = options::read_word(in);
    // A stream that fails with no word leaves mode unchanged, and the caller sees the failure in
    // the stream's state. Merely reaching the end of the input is not a failure, so a last word
    // still goes to the table.
    if (word.empty() && !in) {
        return in;
    }
    mode = modes.value_or_throw(
        word, [&] { return std::runtime_error("Unexpected mode (" + word + " )"); });
    return in;
}

std::ostream& operator<<(std::ostream& out, ApplicationConfiguration::Mode mode) {
    return out << modes.word_of(mode);
}

std::istream& operator>>(std::istream& in, ApplicationConfiguration::Protocol& protocol) {
    std::string const word = options::read_word(in);
    // A failed stream returns here whatever word was read, and protocol keeps its value.
    if (!in) {
        return in;
    }
    protocol =
        protocols.value_or_throw(word, [] { return std::runtime_error("Unexpected protocol"); });
    return in;
}

std::ostream& operator<<(std::ostream& out, ApplicationConfiguration::Protocol protocol) {
    return out << protocols.word_of(protocol);
}

// The options are described once and hold pointers to the fields of record, so record must outlive
// the loop and be reset by assignment, not replaced by a new object. If a line is refused, the
// sessions of the lines before it have already been appended to configuration.
void parse_session_configurations(ApplicationConfiguration& configuration, std::istream& in) {
    SessionConfiguration record;

    po::options_description required("Required arguments");
    required.add_options()                                                     //
        ("type,t", po::value(&record.type), "Connect to following address\n")  //
        ("endpoint,e", po::value(&record.endpoint), "Listen on following address\n")(
            "size,s", po::value(&record.size),
            "Amount of data to send (e.g. 8KiB, 16MiB, 1Gibit, 1GiB)\n");
    po::options_description optional("Optional arguments");
    optional.add_options()  //
        ("interface-id,i", po::value(&record.interface_id)->default_value(0),
         "The stack interface id to use\n")(
            "tx-bandwidth,T",
            po::value(&record.send_bandwidth)->default_value(Size{128000000, Size::decimal}),
            "Limit send bandwidth (e.g. 8kB, 16MB, 1Gbit, 1GB)\n")(
            "verify,v", po::value(&record.verify)->default_value(SessionConfiguration::none),
            "Verify received bytes. Accepted values:\n  - none\n  - first\n  - all\n")(
            "shutdown-policy,S",
            po::value(&record.shutdown_policy)->default_value(SessionConfiguration::send_complete),
            "Connection shutdown policy. Accepted values:\n  - send_complete\n  - "
            "receive_complete\n  - wait_for_peer\n")(
            "close-delay,C",
            po::value(&record.close_delay)->default_value(std::chrono::milliseconds(0)),
            "Delay session close in milliseconds\n");
    po::options_description udp("Udp related optional arguments");
    // A single size X is a range whose two ends are equal. The default is such a range, so packets
    // have a fixed maximum of 65472 bytes unless the line says otherwise.
    udp.add_options()  //
        ("max-datagram-size,D",
         po::value(&record.max_datagram_size)
             ->default_value(Range<Size>{{65472, Size::binary}, {65472, Size::binary}}),
         "UDP and TCP packet maximum size. Accepted values:\n  - X The maximum size is equal to "
         "X\n  - X-Y The maximum size is randomly chosen for each packet between X & Y "
         "(inclusive)\n");
    po::options_description tcp("Tcp related optional arguments");
    tcp.add_options()  //
        ("mss,m", po::value(&record.mss)->default_value(Size{1460, Size::binary}), "Session MSS\n")(
            "window,w", po::value(&record.window)->default_value(Size{40000, Size::binary}),
            "Session window size (default is 40000)\n")(
            "retry-timeout,r", po::value(&record.retry_timeout)->default_value(0),
            "Connection retry timeout in milliseconds (0 means default)\n")(
            "enable-instant-ack,A", po::bool_switch(&record.instant_ack),
            "Enable instant ack (default is disabled)\n");
    po::options_description sessions("SESSIONS OPTIONS");
    sessions.add(required).add(optional).add(udp).add(tcp);

    std::size_t number = 1;
    for (std::string line; read_session_line(in, line, number); ++number) {
        // Each line starts from the defaults: nothing carries over from the
        // line before.
        record = SessionConfiguration{};
        po::variables_map const map = parse_session_line(line, sessions);
        // An omitted size and a size of 0 are refused alike in rx, tx and both. In loopback either
        // is accepted, and an omitted one leaves the size of a fresh SessionConfiguration.
        if (configuration.mode != ApplicationConfiguration::loopback &&
            (map.count("size") == 0 || record.size.bytes == 0)) {
            throw std::runtime_error("--size is required");
        }
        check_session(record);
        configuration.sessions.push_back(record);
    }
}

ApplicationConfiguration parse_configuration(int argc, char** argv) {
    ApplicationConfiguration configuration;
    std::string path;

    po::options_description optional("Optional arguments");
    optional.add_options()  //
        ("configuration-file,c", po::value(&path)->default_value("-"),
         "A file with one session configuration per line\n")(
            "accelerator-id,accelerator-index,a",
            po::value(&configuration.accelerator)->default_value("0"),
            "0-index or name of the accelerator to use\n")(
            "stack-index,s", po::value(&configuration.stack_index)->default_value(0),
            "0-index of the stack (UDP or TCP) to use\n")(
            "cpu-cores,x", po::value(&configuration.cpu_core_ids),
            "CPU cores used to by the application threads\n")(
            "protocol,p",
            po::value(&configuration.protocol)->default_value(ApplicationConfiguration::tcp),
            "Protocol used to transfer data. Accepted values:\n  - tcp\n  - udp\n")(
            "mode,M", po::value(&configuration.mode)->default_value(ApplicationConfiguration::both),
            "Transfer mode. Accepted values:\n  - rx\n  - tx\n  - both\n  - loopback\n")(
            "enable-safe-mode,o", po::bool_switch(&configuration.safe_mode),
            "Enable safe mode (default is disabled)\n")("help,h",
                                                        "Print the command lines arguments\n");
    po::options_description all("COMMAND LINE OPTIONS");
    all.add(optional);

    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    po::variables_map map;
    po::store(qorl::v6::options::parse_command_line(words, all), map);
    // The bound variables, path and mode among them, get their values and defaults only here, so
    // nothing may use them earlier.
    po::notify(map);
    // Has to come before the sessions are read: path defaults to "-", so a plain --help would
    // otherwise sit waiting on standard input. give_help does not return here; it ends the parse
    // by throwing.
    if (map.count("help") != 0) {
        qorl::v6::options::give_help(all);
    }
    // A file that is really named "-" can still be given as "./-".
    if (path == "-") {
        parse_session_configurations(configuration, std::cin);
    } else {
        std::ifstream file(path);
        if (!file.is_open()) {
            throw std::system_error(errno, std::generic_category(),
                                    "Can't open session configuration file '" + path + "'");
        }
        parse_session_configurations(configuration, file);
        // Reaching the end of the file sets eofbit and perhaps failbit, but not badbit, so only a
        // real read error gets here. The throw then discards the sessions gathered so far instead
        // of running with a part of the file.
        if (file.bad()) {
            throw std::system_error(errno, std::generic_category(),
                                    "Can't read session configuration file '" + path + "'");
        }
    }
    return configuration;
}

}  // namespace qorl::v6

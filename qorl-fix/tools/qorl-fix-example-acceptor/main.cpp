// qorl-fix-example-acceptor [--accelerator ACC] --comp-id ID --peer COMPID:PORT
// [--peer ...] [--logon-timeout S] [--seconds S]: accepts FIX sessions from the peers on
// interface 0 of the first TCP stack that has a FIX engine core of its name,
// and prints one line a callback, until SIGINT, SIGTERM or S seconds.
#include <argos/argos.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qorl/fix/acceptor.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/stdout/stdout.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/tcp.h"

namespace {

// Set by the signal handler and read by the loop in run. volatile sig_atomic_t is a type a handler
// may assign to, and it makes the loop read the flag afresh each round.
volatile std::sig_atomic_t stop_requested = 0;

// Only sets the flag: printing or freeing memory is not allowed inside a signal handler, so the
// loop in run does the stopping.
void request_stop(int) {
    stop_requested = 1;
}

struct peer {
    std::string comp_id;
    uint16_t port;
};

// The text as it can be shown on a terminal: control bytes as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xc3 would be negative,
        // fall below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // An escape is four characters and a terminator, so it fits: a newline becomes \x0a.
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// A CompID is the value of a tag=value field: a control byte (SOH above all)
// would end it and add fields of the user's choosing.
void check_comp_id(const std::string& option, const std::string& comp_id, size_t limit) {
    if (comp_id.empty()) {
        throw std::runtime_error(option + ": Expected a CompID, got ''");
    }
    if (comp_id.size() > limit) {
        throw std::runtime_error(option + ": Expected a CompID of at most " +
                                 std::to_string(limit) + " characters, got " +
                                 std::to_string(comp_id.size()));
    }
    for (const char c : comp_id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // The refused text holds a control byte by definition, so it goes through shown before
            // it reaches the terminal.
            throw std::runtime_error(option +
                                     ": Expected a CompID without control characters, got '" +
                                     shown(comp_id) + "'");
        }
    }
}

peer parse_peer(const std::string& text) {
    // "FIRM:29890" splits at index 4. Text without a colon, or with nothing before it, is refused
    // below.
    const size_t colon = text.find(':');
    // A second ':' (P:29890:1) would make "P:29890" the CompID.
    if (colon == std::string::npos || colon == 0 ||
        text.find(':', colon + 1) != std::string::npos) {
        throw std::runtime_error("--peer: Expected COMPID:PORT, got '" + shown(text) + "'");
    }
    const std::string comp_id = text.substr(0, colon);
    check_comp_id("--peer", comp_id, SIZE_MAX);  // the library names its limit
    // Digits only: a sign, a space or a trailing byte is a typo, not a port.
    const std::string port = text.substr(colon + 1);
    unsigned long number = 0;
    // An empty port, as in "FIRM:", starts out false and is refused with the non-digits.
    bool digits = !port.empty();
    for (const char c : port) {
        digits = digits && c >= '0' && c <= '9';
        // The cap at 65536 keeps a long run of digits from overflowing and wrapping back into
        // range: "70000" reaches 7000, then 65536, stays there whatever digits follow, and is
        // refused. After one bad character digits stays false and number stays 0.
        number = digits ? std::min(number * 10 + static_cast<unsigned long>(c - '0'), 65536UL) : 0;
    }
    if (!digits || number == 0 || number > 65535) {
        throw std::runtime_error("--peer: Expected a port from 1 to 65535, got '" + shown(port) +
                                 "'");
    }
    return {comp_id, static_cast<uint16_t>(number)};
}

template <typename Descriptor>
Descriptor stream_named(const std::vector<Descriptor>& descriptors, const std::string& name) {
    // Returns a copy of the first exact match, so the result does not depend on the list, which
    // callers pass straight from an enumerate call.
    for (const auto& descriptor : descriptors) {
        // A name the card cannot give might be this one's.
        auto read = descriptor.name();
        if (read.access_value_or_throw() == name) {
            return descriptor;
        }
    }
    throw std::runtime_error("Could not find stream " + name);
}

void say(const std::string& line) {
    // endl flushes each line, so a reader on a pipe sees an event when it happens and not when a
    // buffer fills.
    std::cout << line << std::endl;
}

std::string sender_of(const qorl::fix::Message& message) {
    // Value-initialised, so that there is a defined value to return when the message carries no
    // SenderCompID.
    qorl::fix::FieldTypes::String sender{};
    message.getFieldIfSet(qorl::fix::field_tags::SenderCompID, sender);
    return sender.value;
}

qorl::fix::Application::message_callback printing(const std::string& name) {
    // name is captured by value because the callback is called long after the reference passed to
    // printing has gone.
    return [name](const qorl::fix::FixSourceHeader& header, const qorl::fix::Message&) {
        say(name + " " + std::to_string(header.session));
    };
}

// The listening parameters of a peer: interface 0, its port.
qorl_tcp_session_parameters listening(const peer& p) {
    // Fields not set here stay zero. run and wait_for_listens both build from this function, so a
    // refusal describes the same parameters that add_peer was given.
    qorl_tcp_session_parameters parameters{};
    parameters.interface_id = 0;
    parameters.source_port = p.port;
    return parameters;
}

// Waits until the TCP session of each peer listens: a session found open
// was reset, and listens once its closed event has been taken.
void wait_for_listens(qorl::fix::Acceptor& acceptor, const qorl::v6::tcp::tcp& stack,
                      const std::vector<peer>& peers, const std::vector<uint16_t>& sessions) {
    // One deadline of five seconds for all the peers together, on a clock that changes to the
    // system time do not move.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool all = true;
        for (size_t k = 0; k < peers.size(); ++k) {
            // A refused listen ends the wait at once with its own message instead of running into
            // the deadline. peers[k] and sessions[k] belong together, as run fills both in the
            // same order.
            if (const int error = acceptor.tcp_session_manager().listen_error(sessions[k])) {
                throw std::runtime_error(
                    qorl::fix::listen_refusal(stack, listening(peers[k]), peers[k].comp_id, error));
            }
            auto session = stack.get_session(sessions[k]);
            auto state = session.access_value_or_throw().get_state();
            // Any state but closed will do, so a peer that has connected already does not hold up
            // the wait.
            all = all && state.access_value_or_throw() != QORL_TCP_STATE_CLOSED;
        }
        if (all) {
            return;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            throw std::runtime_error("The TCP sessions of the peers did not start listening");
        }
        // Polling takes the closed events that reset sessions wait for; sleeping alone would leave
        // them closed until the deadline.
        acceptor.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int run(int argc, char** argv) {
    const auto parser =
        argos::ArgumentParser("qorl-fix-example-acceptor", true)
            .about("A FIX acceptor that prints what it receives")
            .add(argos::Option{"--accelerator"}.argument("ACC").help("The accelerator (0)"))
            .add(argos::Option{"--comp-id"}.argument("ID").help("Our own CompID"))
            .add(argos::Option{"--peer"}
                     .argument("COMPID:PORT")
                     .operation(argos::OptionOperation::APPEND)
                     .help("A peer's CompID and the port it connects to"))
            .add(argos::Option{"--logon-timeout"}.argument("S").help(
                "Close a connection without Logon after S seconds (10)"))
            .add(argos::Option{"--seconds"}.argument("S").help("Stop after S seconds"))
            .move();
    const argos::ParsedArguments args = parser.parse(argc, argv);
    if (!args.has("--comp-id")) {
        throw std::runtime_error("--comp-id is required");
    }
    if (!args.has("--peer")) {
        throw std::runtime_error("At least one --peer is required");
    }
    const std::string comp_id = args.value("--comp-id").as_string();
    check_comp_id("--comp-id", comp_id, 511);
    std::vector<peer> peers;
    const std::vector<std::string> peer_texts = args.values("--peer").as_strings();
    for (const std::string& text : peer_texts) {
        peers.push_back(parse_peer(text));
    }
    std::optional<std::chrono::seconds> limit;
    if (args.has("--seconds")) {
        // 0 is accepted: the main loop then ends before its first round.
        const int64_t seconds = args.value("--seconds").as_int64(-1);
        if (seconds < 0) {
            throw std::runtime_error("--seconds takes a number of seconds");
        }
        limit = std::chrono::seconds(seconds);
    }
    std::optional<std::chrono::milliseconds> logon_timeout;
    if (args.has("--logon-timeout")) {
        const std::string text = args.value("--logon-timeout").as_string();
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        // Written as !(seconds > 0) so that NaN, which compares false with everything, is refused
        // too. The upper bound refuses "inf" and keeps the conversion below in range; *end catches
        // trailing text, as in "5s".
        if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 86400) {
            throw std::runtime_error("--logon-timeout takes a number of seconds above 0");
        }
        // Adding 0.5 rounds to the nearest millisecond: 1.2346 gives 1235, where a bare cast would
        // give 1234.
        logon_timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
    }

    // Filled in before the search below, which hands it to each Acceptor it tries. Declared before
    // acceptor, so it is destroyed after it.
    qorl::fix::Application application;
    application.comp_id = comp_id;
    application.on_logon = [](const qorl::fix::FixSourceHeader& header,
                              const qorl::fix::Message& logon) {
        say("logon " + std::to_string(header.session) + " " + sender_of(logon));
    };
    application.on_established = [](const qorl::fix::FixSourceHeader& header) {
        say("established " + std::to_string(header.session));
    };
    application.on_drop = [](uint32_t session) { say("drop " + std::to_string(session)); };
    application.on_heartbeat = printing("heartbeat");
    application.on_test_request = printing("test_request");
    application.on_resend_request = printing("resend_request");
    application.on_reject = printing("reject");
    application.on_sequence_reset = printing("sequence_reset");
    application.on_logout = printing("logout");

    qorl::hw::v5::accelerator accelerator = qorl::v6::create_accelerator(
        args.has("--accelerator") ? args.value("--accelerator").as_string() : "0");
    qorl::hw::v5::mmio mmio = qorl::v6::get_first_mmio(accelerator);
    qorl::hw::v5::core_tree tree = qorl::hw::v5::enumerate_cores(mmio);

    // The first stack in pre-order whose name a FIX engine core carries.
    std::unique_ptr<qorl::fix::Acceptor> acceptor;
    std::optional<qorl::v6::tcp::tcp> fix_stack;
    // No bound on index: the loop ends when an Acceptor is built, or by the throw below once
    // find_tcp_core has no stack for the index.
    for (uint32_t index = 0; !acceptor; ++index) {
        qorl::hw::v5::core stack_core = [&] {
            try {
                // system_error derives from runtime_error, so its handler has to come first; the
                // other way round, a card failure would be reported as a missing stack.
                return qorl::v6::find_tcp_core(tree, index);
            } catch (const std::system_error&) {
                throw;  // the card failed: no answer about the stacks
            } catch (const std::runtime_error&) {
                throw std::runtime_error("Found no TCP stack with a FIX engine core of its name");
            }
        }();
        qorl::v6::tcp::tcp stack(stack_core);
        // Both streams are opened anew each round, because they are moved into the Acceptor and a
        // failed attempt does not give them back.
        qorl::hw::v5::a2c_stream a2c(stream_named(accelerator.enumerate_a2c_streams(), "FIX0_A2C"));
        qorl::hw::v5::c2a_stream c2a(stream_named(accelerator.enumerate_c2a_streams(), "FIX0_C2A"));
        try {
            // Building the Acceptor is itself the test of whether this stack has a FIX engine
            // core.
            acceptor = std::make_unique<qorl::fix::Acceptor>(application, stack, std::move(a2c),
                                                             std::move(c2a));
            // stack ends with this round, so a copy is kept for wait_for_listens.
            fix_stack.emplace(stack);
        } catch (const std::system_error& e) {
            // A session of the stack held by another program: the ports we
            // were asked for, beside the one it holds.
            if (e.code() != std::errc::device_or_resource_busy) {
                throw;
            }
            std::string asked;
            for (const peer& p : peers) {
                // Two peers read "port 29890 for peer A, port 29891 for peer B".
                asked += (asked.empty() ? "port " : ", port ") + std::to_string(p.port) +
                         " for peer " + p.comp_id;
            }
            throw std::runtime_error("Cannot listen on " + asked + ": " + e.what());
        } catch (const std::runtime_error& e) {
            // Only this exact text means "try the next stack": acceptor is still null, so the loop
            // goes on. If the library's wording changes, the search stops at the first stack
            // without a core.
            if (std::string(e.what()) != "Found no FIX stack associated with TCP stack") {
                throw;
            }
        }
    }
    if (logon_timeout) {
        acceptor->set_logon_timeout(*logon_timeout);
    }
    std::vector<uint16_t> sessions;
    for (const peer& p : peers) {
        acceptor->add_peer(listening(p), p.comp_id);
        // Looked up right after add_peer, which must have registered the CompID for the
        // dereference to hold.
        sessions.push_back(*acceptor->find_connection_id(p.comp_id));
    }
    wait_for_listens(*acceptor, *fix_stack, peers, sessions);
    // Printed only after the wait, so a script can take these lines as its cue to connect.
    for (size_t k = 0; k < peers.size(); ++k) {
        say("ready: " + peers[k].comp_id + " on port " + std::to_string(peers[k].port) +
            ", FIX session " + std::to_string(sessions[k]));
    }

    // Until here both signals keep their default action, so a slow start can be interrupted at
    // once.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    // The S seconds count from here, without the time spent on setup.
    const auto start = std::chrono::steady_clock::now();
    std::string last_error;
    while (stop_requested == 0 && (!limit || std::chrono::steady_clock::now() - start < *limit)) {
        try {
            acceptor->poll();
            // A good poll forgets the last error, so the same failure is told again if it returns
            // after a recovery.
            last_error.clear();
        } catch (const std::exception& e) {
            // A failure that lasts is told once, not once a millisecond.
            if (e.what() != last_error) {
                last_error = e.what();
                std::cerr << last_error << std::endl;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return qorl::standard_output::checked(run(argc, argv));
    } catch (const std::exception& e) {
        // Refused options and setup failures end here, on standard error with status 1, apart from
        // the callback lines on standard output.
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

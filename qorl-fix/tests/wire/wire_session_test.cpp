// End-to-end FIX sessions on a fresh simulated card: the FIX stack's
// interface on 127.0.0.1, the model loaded with qorl-fix-model-conf, the
// example acceptor running, and a peer that is not ours (a QuickFIX
// initiator) or one that sends what an initiator never would (our raw
// client) connecting through the host's loopback network.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../example-acceptor/background.h"
#include "qorl/cores_c/address.h"
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/tcp.h"
#include "qorl/testing/card.h"
#include "qorl/testing/network.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::fix::testing::background;
using qorl::testing::program_path;
using qorl::testing::run_program;

const char* const model = R"(fix_model:
  fields:
    - {field: ClOrdID, tag: 11, type: String}
    - {field: Side, tag: 54, type: char, validator: {type: accepted_values, value: ['1', '2']}}
    - {field: OrderQty, tag: 38, type: Qty}
  common_fields: []
  message_types:
    - message: NewOrderSingle
      msgtype: D
      fields:
        - {field: ClOrdID, mandatory: true}
        - {field: Side, mandatory: true}
        - {field: OrderQty, mandatory: true}
  currencies: []
  previous_months: 1
)";

class wire_session : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto config = program_path("qorl-net-hw-config");
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"interface", "link", "set", "0", "address",
                                       "02:00:00:00:00:09"},
              std::vector<std::string>{"interface", "ip", "set", "0", "address", "127.0.0.1/8"}}) {
            std::vector<std::string> arguments{"-t", "tcp_std", "-s", "1"};
            arguments.insert(arguments.end(), words.begin(), words.end());
            const auto r = run_program(config, arguments, sim_.variables());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string file = sim_.folder().write("model.yaml", model);
        const auto r = run_program(program_path("qorl-fix-model-conf"), {"-a", "0", "load", file},
                                   sim_.variables());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The example acceptor with peers of these CompIDs on one port each, or
    // all on one port; a peer keeps its port in a later acceptor of the test.
    std::unique_ptr<background> start_acceptor(const std::vector<std::string>& peers,
                                               bool one_port = false,
                                               const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments{"--comp-id", "ACCEPTOR"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const uint16_t shared = qorl::testing::free_loopback_port();
        for (const auto& peer : peers) {
            const uint16_t port = ports_.count(peer) != 0 ? ports_[peer]
                                  : one_port              ? shared
                                                          : qorl::testing::free_loopback_port();
            ports_[peer] = port;
            arguments.push_back("--peer");
            arguments.push_back(peer + ":" + std::to_string(port));
        }
        auto acceptor = std::make_unique<background>(program_path("qorl-fix-example-acceptor"),
                                                     arguments, sim_.variables());
        for (size_t i = 0; i < peers.size(); ++i) {
            EXPECT_TRUE(acceptor->wait_for("ready: " + peers[i] + " on port " +
                                           std::to_string(ports_[peers[i]]) + ", FIX session " +
                                           std::to_string(i)))
                << acceptor->output();
        }
        return acceptor;
    }

    qorl::testing::program_result initiator(const std::string& peer,
                                            const std::vector<std::string>& steps,
                                            const std::string& sender = "",
                                            const std::string& reset = "Y",
                                            const std::string& timeout = "10") {
        std::vector<std::string> arguments{"--timeout",   timeout,
                                           "--port",      std::to_string(ports_[peer]),
                                           "--sender",    sender.empty() ? peer : sender,
                                           "--target",    "ACCEPTOR",
                                           "--heartbeat", "2",
                                           "--reset",     reset};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        return run_program(program_path("qorl-fix-quickfix-initiator"), arguments,
                           sim_.variables());
    }

    qorl::testing::program_result raw(const std::string& peer,
                                      const std::vector<std::string>& steps) {
        std::vector<std::string> arguments{std::to_string(ports_[peer])};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        return run_program(program_path("qorl-fix-raw-client"), arguments, sim_.variables());
    }

    // A second acceptor, SECOND for peer (NAME:PORT), is refused before it
    // writes to the FIX engine, naming the port it asked for and the one the
    // first one holds, on the FIX stack's session 0, for PEER1.
    void expect_second_acceptor_refused(const std::string& peer) {
        const auto r = run_program(program_path("qorl-fix-example-acceptor"),
                                   {"--comp-id", "SECOND", "--peer", peer, "--seconds", "5"},
                                   sim_.variables());
        const std::string name = peer.substr(0, peer.find(':'));
        const std::string port = peer.substr(peer.find(':') + 1);
        EXPECT_EQ(r.status, 1) << peer;
        EXPECT_EQ(r.out, "") << peer;
        EXPECT_EQ(r.err, "Cannot listen on port " + port + " for peer " + name + ": Port " +
                             std::to_string(ports_["PEER1"]) +
                             " is held by another program using the card (TCP session 0 of "
                             "the FIX stack): stop that program first\n")
            << peer;
    }

    qorl::testing::sim_environment sim_;
    std::map<std::string, uint16_t> ports_;
};

bool eventually(const std::function<bool()>& body, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!body()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether the first peer's TCP session (session 0 of the FIX stack) listens,
// as the card tells: the acceptor listens again only some time after a
// connection ends.
bool listening() {
    return qorl::testing::control("fix0_tcp", "sessions").rfind("0 state 1 ", 0) == 0;
}

// The text from the first occurrence of `from` on (empty when none).
std::string after(const std::string& text, const std::string& from) {
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.substr(at);
}

// The first line holding all the parts, or empty.
std::string line_with(const std::string& text, const std::vector<std::string>& parts) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        bool all = true;
        for (const auto& part : parts) {
            all = all && holds(line, part);
        }
        if (all) {
            return line;
        }
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
    }
    return {};
}

std::string logon_body(int number, const std::string& heartbeat = "2") {
    return "send:35=A|49=PEER1|56=ACCEPTOR|34=" + std::to_string(number) +
           "|52=now|98=0|108=" + heartbeat + "|141=Y";
}

std::string body(const std::string& type, const std::string& number, const std::string& rest = "") {
    return "send:35=" + type + "|49=PEER1|56=ACCEPTOR|34=" + number + "|52=now" + rest;
}

std::string body(const std::string& type, int number, const std::string& rest = "") {
    return body(type, std::to_string(number), rest);
}

// A whole frame of PEER1's, "|" for SOH, for a raw: step: frames joined so
// go out in one write, and reach the core together.
std::string frame(const std::string& type, int number, const std::string& rest = "") {
    std::string text = "35=" + type + "|49=PEER1|56=ACCEPTOR|34=" + std::to_string(number) +
                       "|52=20261215-12:00:00.000" + rest + "|";
    text = "8=FIX.4.4|9=" + std::to_string(text.size()) + "|" + text;
    unsigned sum = 0;
    for (const char c : text) {
        sum += c == '|' ? 1u : static_cast<unsigned char>(c);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "10=%03u|", sum % 256);
    return text + tail;
}

TEST_F(wire_session, a_quickfix_initiator_logs_on_idles_resends_and_logs_out) {
    auto acceptor = start_acceptor({"PEER1"});
    background peer(program_path("qorl-fix-quickfix-initiator"),
                    {"--port",
                     std::to_string(ports_["PEER1"]),
                     "--sender",
                     "PEER1",
                     "--target",
                     "ACCEPTOR",
                     "--heartbeat",
                     "2",
                     "--timeout",
                     "15",
                     "logon",
                     "idle:10",
                     "test-request:PING",
                     "expect:112=PING",
                     "skip:5",
                     "test-request:SKIPPED",
                     "expect:35=2|",
                     "idle:1",
                     "test-request:OURS",
                     "expect:123=Y",
                     "logout",
                     "logon",
                     "test-request:AGAIN",
                     "expect:112=AGAIN",
                     "logout"},
                    sim_.variables());
    // Our Logon answer.
    ASSERT_TRUE(peer.wait_for("logon\n", 15000)) << peer.output();
    const std::string answer = line_with(peer.output(), {"in ", "|35=A|"});
    for (const char* field : {"|108=2|", "|98=0|", "|141=Y|", "|49=ACCEPTOR|", "|56=PEER1|"}) {
        EXPECT_TRUE(holds(answer, field)) << field << " in " << answer;
    }
    // Asked to resend from the number it should have sent, to the end; it
    // gap-fills.
    ASSERT_TRUE(peer.wait_for("112=SKIPPED", 20000)) << peer.output();
    ASSERT_TRUE(peer.wait_for("|35=4|", 5000)) << peer.output();
    const std::string resend = line_with(peer.output(), {"in ", "|35=2|"});
    // The number after the TestRequest PING's.
    const std::string ping = line_with(peer.output(), {"out ", "|112=PING|"});
    const size_t number = ping.find("|34=") + 4;
    const int expected = std::stoi(ping.substr(number, ping.find('|', number) - number)) + 1;
    EXPECT_TRUE(holds(resend, "|7=" + std::to_string(expected) + "|16=0|")) << resend;
    // A gap in our numbers: it asks, and takes our gap fill.
    const qorl_hw_register_description next_tx{0xc8, 0, 64};
    const uint64_t tx = qorl::testing::peek_page("fix0", 0, 0, next_tx);
    qorl::testing::poke_page("fix0", 0, 0, next_tx, tx + 3);
    std::string gap_fill;
    EXPECT_TRUE(eventually(
        [&] {
            return !(gap_fill = line_with(peer.output(), {"in ", "|35=4|"})).empty();
        },
        10000))
        << peer.output();
    EXPECT_TRUE(holds(gap_fill, "|43=Y|")) << gap_fill;
    EXPECT_TRUE(holds(gap_fill, "|36=")) << gap_fill;
    EXPECT_EQ(peer.stop_waiting(30000), 0) << peer.output();

    const std::string out = peer.output();
    // Ten idle seconds: Heartbeats both ways, no drop.
    const std::string idle = out.substr(0, out.find("112=PING"));
    EXPECT_TRUE(holds(line_with(idle, {"in ", "|35=0|"}), "|35=0|")) << out;
    EXPECT_TRUE(holds(line_with(idle, {"out ", "|35=0|"}), "|35=0|")) << out;
    EXPECT_FALSE(holds(idle, "logout")) << out;
    // The Heartbeat answering the TestRequest carries its TestReqID.
    EXPECT_TRUE(holds(line_with(out, {"in ", "|112=PING|"}), "|35=0|")) << out;
    // Logged out, then on again on the TCP session listening again.
    EXPECT_TRUE(holds(line_with(after(out, "logout\n"), {"in ", "|35=A|"}), "|35=A|")) << out;
    EXPECT_TRUE(holds(line_with(out, {"in ", "|112=AGAIN|"}), "|35=0|")) << out;

    EXPECT_EQ(acceptor->stop(), 0);
    const std::string lines = acceptor->output();
    EXPECT_TRUE(holds(lines, "logon 0 PEER1\nestablished 0\n")) << lines;
    EXPECT_TRUE(holds(lines, "sequence_reset 0\n")) << lines;
    EXPECT_TRUE(holds(lines, "resend_request 0\n")) << lines;
    EXPECT_TRUE(holds(after(lines, "logout 0\n"), "drop 0\nlogon 0 PEER1\n")) << lines;
}

TEST_F(wire_session, quickfix_initiators_refused_and_rejected) {
    auto acceptor = start_acceptor({"PEER1"});
    // An unknown SenderCompID gets its Logout.
    auto r = initiator("PEER1", {"ended"}, "STRANGER", "Y", "3");
    EXPECT_TRUE(holds(line_with(r.out, {"in ", "|35=5|"}), "|58=Unknown SenderCompID|")) << r.out;
    EXPECT_TRUE(holds(line_with(r.out, {"in ", "|35=5|"}), "|56=STRANGER|")) << r.out;
    EXPECT_FALSE(holds(acceptor->output(), "logon 0")) << acceptor->output();
    // A peer that hangs up without a word (once the port listens again);
    // the same acceptor then takes the next peers' Logons on that port (the
    // initiator retries each second).
    EXPECT_TRUE(eventually([&] { return raw("PEER1", {}).status == 0; }, 5000));

    // An application message with an undefined tag: a Reject, the session
    // goes on.
    r = initiator("PEER1", {"logon", "send:35=D|11=A|54=1|38=5|9999=X", "expect:35=3|",
                            "test-request:STILL", "expect:112=STILL", "logout"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string reject = line_with(r.out, {"in ", "|35=3|"});
    for (const char* field : {"|373=3|", "|58=Undefined Tag|", "|371=9999|", "|372=D|"}) {
        EXPECT_TRUE(holds(reject, field)) << field << " in " << reject;
    }
    EXPECT_TRUE(eventually(listening, 30000));

    // Restarted without reset: its Logon numbers from 1 again, too low.
    r = initiator("PEER1", {"ended"}, "", "N", "3");
    EXPECT_TRUE(holds(line_with(r.out, {"in ", "|35=5|"}), "|58=MsgSeqNum too low, expecting "))
        << r.out;
    EXPECT_EQ(acceptor->stop(), 0);
    EXPECT_TRUE(holds(acceptor->output(), "logon 0 PEER1\n")) << acceptor->output();
}

TEST_F(wire_session, a_silent_connection_gives_way_to_the_peer) {
    auto acceptor = start_acceptor({"PEER1"}, false, {"--logon-timeout", "1"});
    // Connected and saying nothing: closed after the second.
    background silent(program_path("qorl-fix-raw-client"),
                      {std::to_string(ports_["PEER1"]), "connected", "closed"}, sim_.variables());
    ASSERT_TRUE(silent.wait_for("connected\n", 30000)) << silent.output();
    // The peer, refused while the silent one holds the port, tries again
    // each second.
    const auto r =
        initiator("PEER1", {"logon", "test-request:AFTER", "expect:112=AFTER", "logout"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(silent.stop_waiting(5000), 0) << silent.output();
    EXPECT_EQ(silent.output(), "connected\nclosed\n");
    EXPECT_EQ(acceptor->stop(), 0);
    EXPECT_TRUE(holds(acceptor->output(), "logon 0 PEER1\n")) << acceptor->output();
}

TEST_F(wire_session, two_peers_on_one_port_the_second_first) {
    auto acceptor = start_acceptor({"PEER1", "PEER2"}, true);
    // The second peer lands on the first one's TCP session and is swapped
    // in; the first then logs on through the session left listening.
    background second(program_path("qorl-fix-quickfix-initiator"),
                      {"--port", std::to_string(ports_["PEER2"]), "--sender", "PEER2", "--target",
                       "ACCEPTOR", "--heartbeat", "2", "logon", "idle:3", "logout"},
                      sim_.variables());
    ASSERT_TRUE(second.wait_for("logon\n")) << second.output();
    ASSERT_TRUE(acceptor->wait_for("logon 1 PEER2\n")) << acceptor->output();
    const auto r =
        initiator("PEER1", {"logon", "test-request:FIRST", "expect:112=FIRST", "logout"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(second.stop_waiting(20000), 0) << second.output();
    EXPECT_TRUE(holds(line_with(second.output(), {"in ", "|35=A|"}), "|56=PEER2|"))
        << second.output();
    EXPECT_TRUE(holds(line_with(r.out, {"in ", "|112=FIRST|"}), "|56=PEER1|")) << r.out;
    // The acceptor closes the second peer's FIX session once it has taken
    // its Logout, which may come after the peer has ended.
    std::string dump;
    EXPECT_TRUE(eventually(
        [&] {
            dump = qorl::testing::control("fix0", "fix-dump");
            return holds(dump, "session 0 open 0 connection 1 ") &&
                   holds(dump, "session 1 open 0 connection 0 ");
        },
        30000))
        << dump;
    EXPECT_EQ(acceptor->stop(), 0);
    EXPECT_TRUE(holds(acceptor->output(), "logon 0 PEER1\n")) << acceptor->output();
}

// A second acceptor on the card, on the first one's port or on another, is
// refused before it writes to the FIX engine: the first one's peer logs on
// to the first one's CompID afterwards and keeps its session through another
// refusal.
TEST_F(wire_session, a_second_acceptor_leaves_the_first_ones_session_alone) {
    auto first = start_acceptor({"PEER1"});
    const std::string port = std::to_string(ports_["PEER1"]);
    for (const std::string& peer :
         {"PEER1:" + port, "OTHER:" + std::to_string(qorl::testing::free_loopback_port())}) {
        expect_second_acceptor_refused(peer);
    }
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_TRUE(holds(dump, "comp_id 'ACCEPTOR'")) << dump;

    background peer(
        program_path("qorl-fix-quickfix-initiator"),
        {"--port", port, "--sender", "PEER1", "--target", "ACCEPTOR", "--heartbeat", "1",
         "--timeout", "15", "logon", "idle:3", "test-request:LIVE", "expect:112=LIVE", "logout"},
        sim_.variables());
    ASSERT_TRUE(peer.wait_for("logon\n", 15000)) << peer.output();
    expect_second_acceptor_refused("PEER1:" + port);
    EXPECT_EQ(peer.stop_waiting(20000), 0) << peer.output();

    // Everything the peer got came from the first acceptor, and the only
    // Logout answered its own.
    const std::string out = peer.output();
    const std::string our_logout = line_with(out, {"out ", "|35=5|"});
    ASSERT_FALSE(our_logout.empty()) << out;
    EXPECT_EQ(line_with(out.substr(0, out.find(our_logout)), {"in ", "|35=5|"}), "") << out;
    size_t received = 0;
    for (size_t begin = out.find("in "); begin != std::string::npos;
         begin = out.find("\nin ", begin + 1)) {
        const std::string line = out.substr(begin, out.find('\n', begin + 1) - begin);
        EXPECT_TRUE(holds(line, "|49=ACCEPTOR|") && holds(line, "|56=PEER1|")) << line;
        ++received;
    }
    EXPECT_GE(received, 3u) << out;
    EXPECT_TRUE(holds(line_with(out, {"in ", "|112=LIVE|"}), "|35=0|")) << out;
    EXPECT_EQ(first->stop(), 0);
    EXPECT_TRUE(holds(first->output(), "logon 0 PEER1\nestablished 0\n")) << first->output();
    EXPECT_TRUE(holds(first->output(), "logout 0\n")) << first->output();
}

// The same once the first one's peer has logged on, logged out and logged on
// again (its session closed and listening anew in between), round after
// round: the second one is refused for the session it finds held, writes
// nothing to the FIX engine, and the first one's peer keeps being served.
TEST_F(wire_session, a_second_acceptor_after_the_peer_logged_on_again_is_refused) {
    auto first = start_acceptor({"PEER1"});
    const std::string port = std::to_string(ports_["PEER1"]);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Logged on, out and on again at once, reconnecting while the
        // session it left still closes.
        background peer(program_path("qorl-fix-quickfix-initiator"),
                        {"--port", port, "--sender", "PEER1", "--target", "ACCEPTOR", "--heartbeat",
                         "2", "--timeout", "15", "logon", "logout", "logon", "idle:600"},
                        sim_.variables());
        ASSERT_TRUE(eventually(
            [&] { return holds(after(after(peer.output(), "logon\n"), "logout\n"), "logon\n"); },
            30000))
            << peer.output();
        expect_second_acceptor_refused("PEER1:" + port);
        const std::string dump = qorl::testing::control("fix0", "fix-dump");
        EXPECT_TRUE(holds(dump, "comp_id 'ACCEPTOR'")) << dump;
        peer.stop();
    }
    const auto r =
        initiator("PEER1", {"logon", "test-request:STILL", "expect:112=STILL", "logout"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(holds(line_with(r.out, {"in ", "|112=STILL|"}), "|49=ACCEPTOR|")) << r.out;
    EXPECT_EQ(first->stop(), 0);
}

// Another program using the card reads the FIX stack's sessions and its
// interface as the card holds them, while the acceptor opens, closes and
// listens again on the session beside (each of them a page of the stack's
// registers, chosen by one select register that every program shares).
TEST_F(wire_session, another_program_reads_the_sessions_as_the_card_holds_them) {
    auto acceptor = start_acceptor({"PEER1", "PEER2"});
    background idle(program_path("qorl-fix-quickfix-initiator"),
                    {"--port", std::to_string(ports_["PEER1"]), "--sender", "PEER1", "--target",
                     "ACCEPTOR", "--heartbeat", "2", "--timeout", "15", "logon", "idle:600"},
                    sim_.variables());
    ASSERT_TRUE(idle.wait_for("logon\n", 15000)) << idle.output();
    // Logged on, out and on again at once, three times.
    std::vector<std::string> arguments{"--port",    std::to_string(ports_["PEER2"]),
                                       "--sender",  "PEER2",
                                       "--target",  "ACCEPTOR",
                                       "--timeout", "15"};
    constexpr int cycles = 3;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        arguments.insert(arguments.end(), {"logon", "logout"});
    }
    arguments.emplace_back("logon");
    background busy(program_path("qorl-fix-quickfix-initiator"), arguments, sim_.variables());

    qorl::testing::card card;
    qorl_hw_core* const stack_core = card.by_id("fix0_tcp");
    ASSERT_NE(stack_core, nullptr);
    const std::unique_ptr<qorl_tcp, void (*)(qorl_tcp*)> tcp(qorl_tcp_create(stack_core),
                                                             qorl_tcp_destroy);
    const std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> interfaces(
        qorl_net_interfaces_create(stack_core), qorl_net_interfaces_destroy);
    ASSERT_NE(tcp, nullptr);
    ASSERT_NE(interfaces, nullptr);
    const auto state_of = [&](uint16_t index) {
        qorl_tcp_session session{};
        qorl_tcp_state state = QORL_TCP_STATE_CLOSING;
        EXPECT_EQ(qorl_tcp_get_session(tcp.get(), index, &session), 0);
        EXPECT_EQ(qorl_tcp_session_get_state(&session, &state), 0);
        return state;
    };
    const auto card_holds_established = [] {
        return qorl::testing::control("fix0_tcp", "sessions").rfind("0 state 4 ", 0) == 0;
    };
    const auto logons = [&] {
        const std::string out = busy.output();
        size_t count = 0;
        for (size_t at = out.find("logon\n"); at != std::string::npos;
             at = out.find("logon\n", at + 1)) {
            ++count;
        }
        return count;
    };
    size_t reads = 0;
    std::vector<std::string> wrong;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (logons() < cycles + 1 && !holds(busy.output(), "timed out") &&
           std::chrono::steady_clock::now() < give_up) {
        // PEER1's session stays established throughout: a read between two
        // looks of the card that both say so must say so too.
        const bool before = card_holds_established();
        const qorl_tcp_state state = state_of(0);
        (void)state_of(1);  // our own look at the page the acceptor works on
        const bool configured = qorl_net_interfaces_configured(interfaces.get(), 0);
        qorl_net_interfaces_ip_config ip{};
        EXPECT_EQ(qorl_net_interfaces_get_ip_config(interfaces.get(), 0, &ip), 0);
        const uint32_t address = qorl_ipv4_address_to_int(&ip.address);
        if (before && card_holds_established()) {
            ++reads;
            if (state != QORL_TCP_STATE_ESTABLISHED) {
                wrong.push_back("session 0 read as " + std::to_string(state));
            }
        }
        if (!configured || address != 0x7f000001) {
            wrong.push_back("interface 0 read as configured " + std::to_string(configured) +
                            ", address " + std::to_string(address));
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong reads, the first: " << wrong.front();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(busy.stop_waiting(30000), 0) << busy.output();
    EXPECT_EQ(logons(), size_t{cycles + 1}) << busy.output();
    idle.stop();
    EXPECT_EQ(acceptor->stop(), 0);
    EXPECT_TRUE(holds(acceptor->output(), "logon 0 PEER1\n")) << acceptor->output();
}

// A killed acceptor leaves its session listening with no program behind it:
// the next acceptor on the port takes it over and serves.
TEST_F(wire_session, a_killed_acceptors_session_goes_to_the_next_one) {
    auto first = start_acceptor({"PEER1"});
    EXPECT_EQ(first->stop(SIGKILL), 128 + SIGKILL);
    auto next = start_acceptor({"PEER1"});
    const auto r = initiator("PEER1", {"logon", "test-request:NEXT", "expect:112=NEXT", "logout"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(holds(line_with(r.out, {"in ", "|35=A|"}), "|49=ACCEPTOR|")) << r.out;
    EXPECT_EQ(next->stop(), 0);
    EXPECT_TRUE(holds(next->output(), "logon 0 PEER1\n")) << next->output();
}

TEST_F(wire_session, a_raw_client_sends_what_an_initiator_never_would) {
    auto acceptor = start_acceptor({"PEER1"});
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> shown;  // lines holding these, in the client's output
        std::vector<std::string> absent;
        const char* acceptor_line;  // nullptr: none
    } rows[] = {
        {"a wrong BeginString before the Logon completes",
         {"begin:FIX.4.2", logon_body(1), "closed"},
         {"closed"},
         {"35="},
         nullptr},
        {"a wrong BeginString once established",
         {logon_body(1), "expect:35=A", "begin:FIX.4.2", body("0", 2), "expect:35=5", "closed"},
         {"|58=Incorrect BeginString|", "closed"},
         {},
         nullptr},
        {"a duplicate without PossDupFlag",
         {logon_body(1), "expect:35=A", body("0", 2), body("0", 3), body("0", 4), body("0", 5),
          body("0", 6), body("0", 4), "expect:35=5", "closed"},
         {"|58=MsgSeqNum too low, expecting 7 but received 4|", "closed"},
         {},
         nullptr},
        {"a missing MsgSeqNum",
         {logon_body(1), "expect:35=A", "send:35=0|49=PEER1|56=ACCEPTOR|52=now", "expect:35=5",
          "closed"},
         {"|58=Received message without MsgSeqNum|", "closed"},
         {},
         nullptr},
        // Numbered 1, as asked: the refusal takes no number of the session.
        {"HeartBtInt -1",
         {logon_body(1, "-1"), "expect:35=5", "closed"},
         {"|34=1|", "|58=HeartBtInt must not be negative|", "closed"},
         {"35=A"},
         nullptr},
        {"HeartBtInt above 32 bits",
         {logon_body(1, "4294967297"), "expect:35=5", "closed"},
         {"|34=1|", "|58=HeartBtInt must be at most 4294967295|", "closed"},
         {"35=A"},
         nullptr},
        {"a Logon to another CompID",
         {"send:35=A|49=PEER1|56=NOTME|34=1|52=now|98=0|108=2|141=Y", "expect:35=5", "closed"},
         {"|58=Invalid TargetCompID|", "closed"},
         {"35=A"},
         nullptr},
        {"HeartBtInt 0: no timer",
         {logon_body(1, "0"), "expect:35=A", "quiet:3", body("1", 2, "|112=ZERO"),
          "expect:112=ZERO", body("5", 3), "expect:35=5", "closed"},
         {"|108=0|", "|112=ZERO|"},
         {"112=TEST"},
         "logon 0 PEER1"},
        {"silence with HeartBtInt 2",
         {logon_body(1), "expect:35=A", "expect:112=TEST", "closed"},
         {"|35=1|", "closed"},
         {},
         "drop 0"},
        {"an unknown MsgType",
         {logon_body(1), "expect:35=A", body("ZZ", 2), "expect:35=3", body("1", 3, "|112=ON"),
          "expect:112=ON", body("5", 4), "expect:35=5", "closed"},
         {"|373=11|", "|371=35|", "|112=ON|"},
         {},
         nullptr},
        // A gap fill at once followed by the message it leads to: that message
        // is taken in order, with no ResendRequest for it.
        {"a gap fill followed at once by the next message",
         {logon_body(1), "expect:35=A",
          "raw:" + frame("4", 2, "|123=Y|36=12") + frame("1", 12, "|112=AT12"), "expect:112=AT12",
          body("1", 13, "|112=AT13"), "expect:112=AT13", body("5", 14), "expect:35=5", "closed"},
         {"|112=AT12|", "|112=AT13|", "closed"},
         {"35=2|", "35=3|"},
         "sequence_reset 0"},
        // The SequenceReset is refused and its number taken: the next is 3.
        {"a SequenceReset to the last number",
         {logon_body(1), "expect:35=A", body("4", 2, "|36=18446744073709551615"), "expect:35=3",
          body("1", 3, "|112=ON"), "expect:112=ON", body("5", 4), "expect:35=5", "closed"},
         {"|371=36|", "|373=5|", "|112=ON|"},
         {},
         nullptr},
        // Counted up to the last number, which has none after it: no wrap to 0.
        {"numbers up to the last one",
         {logon_body(1), "expect:35=A", body("4", 2, "|36=18446744073709551614"),
          body("1", "18446744073709551614", "|112=NEAR"), "expect:112=NEAR",
          body("1", "18446744073709551615", "|112=LAST"), "expect:35=3",
          body("1", "0", "|112=ZERO"), "expect:35=5", "closed"},
         {"|112=NEAR|", "|45=18446744073709551615|", "|371=34|",
          "|58=MsgSeqNum too low, expecting 18446744073709551615 but received 0|", "closed"},
         {"112=LAST", "112=ZERO"},
         "sequence_reset 0"},
        {"a bad checksum",
         {logon_body(1), "expect:35=A",
          "raw:8=FIX.4.4|9=37|35=1|49=PEER1|56=ACCEPTOR|34=2|112=X|10=000|", "quiet:1",
          body("1", 2, "|112=GOOD"), "expect:112=GOOD", body("5", 3), "expect:35=5", "closed"},
         {"|112=GOOD|"},
         {"112=X|"},
         nullptr},
    };
    for (const auto& row : rows) {
        const size_t before = acceptor->output().size();
        const auto r = raw("PEER1", row.steps);
        EXPECT_EQ(r.status, 0) << row.name << ": " << r.err << r.out;
        for (const auto& part : row.shown) {
            EXPECT_TRUE(holds(r.out, part)) << row.name << ": " << part << " in " << r.out;
        }
        for (const auto& part : row.absent) {
            EXPECT_FALSE(holds(r.out, part)) << row.name << ": " << part << " in " << r.out;
        }
        // The TCP session listens again before the next row, and the
        // acceptor has said what it saw.
        std::string lines;
        EXPECT_TRUE(eventually(
            [&] {
                lines = acceptor->output().substr(before);
                return listening() &&
                       (row.acceptor_line == nullptr || holds(lines, row.acceptor_line));
            },
            30000))
            << row.name << ": " << lines;
        // A refused Logon reaches no callback.
        if (std::find(row.absent.begin(), row.absent.end(), "35=A") != row.absent.end()) {
            EXPECT_FALSE(holds(lines, "logon 0")) << row.name << ": " << lines;
        }
    }
    EXPECT_EQ(acceptor->stop(), 0);
}

}  // namespace

// The FIX acceptor on the default card: the FIX engine core's events are
// scripted on FIX0_A2C, the replies read back from what reached FIX0_C2A
// (fix-sent), with the callbacks, the log lines and a clock the tests move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "../example-acceptor/fix_stack.h"
#include "../example-acceptor/records.h"
#include "qorl/fix/acceptor.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"
#include "qorl/v6/lookup.h"

namespace qorl::fix::testing {
namespace {

using qorl::testing::log_capture;
using lines = std::vector<std::string>;

timespec fake_time{1000, 0};
timespec fake_clock() {
    return fake_time;
}

binary logon(const std::string& sender, int64_t heart_bt_int, uint64_t seqnum = 1) {
    binary message("A");
    message.uint(34, seqnum)
        .text(49, sender)
        .text(56, "ACC")
        .integer(98, 0)
        .integer(108, heart_bt_int);
    return message;
}

class acceptor_test : public qorl::testing::sim_test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(address_fix_stack());
        fake_time = {1000, 0};
        Acceptor::set_clock(&fake_clock);
        application.comp_id = "ACC";
        auto note = [this](const std::string& name) {
            return [this, name](const FixSourceHeader& h, const Message&) {
                events.push_back(name + " " + std::to_string(h.session));
            };
        };
        application.on_logon = note("logon");
        application.on_established = [this](const FixSourceHeader& h) {
            events.push_back("established " + std::to_string(h.session));
        };
        application.on_drop = [this](uint32_t s) { events.push_back("drop " + std::to_string(s)); };
        application.on_heartbeat = note("heartbeat");
        application.on_test_request = note("test_request");
        application.on_resend_request = note("resend_request");
        application.on_reject = note("reject");
        application.on_sequence_reset = note("sequence_reset");
        application.on_logout = note("logout");
        acceptor = make(2);
        qorl_tcp_session_parameters parameters{};
        parameters.source_port = 9000;
        acceptor->add_peer(parameters, "PEER1");
        parameters.source_port = 9001;
        acceptor->add_peer(parameters, "PEER2");
        acceptor->poll();  // the listens' events
        events.clear();
    }
    void TearDown() override {
        acceptor.reset();
        Acceptor::set_clock(nullptr);
    }

    std::unique_ptr<Acceptor> make(uint32_t stack_index) {
        accelerator.emplace(qorl::v6::create_accelerator("0"));
        qorl::hw::v5::mmio mmio = qorl::v6::get_first_mmio(*accelerator);
        tree.emplace(qorl::hw::v5::enumerate_cores(mmio));
        qorl::v6::tcp::tcp stack(qorl::v6::find_tcp_core(*tree, stack_index));
        qorl::hw::v5::a2c_stream a2c(named(accelerator->enumerate_a2c_streams(), "FIX0_A2C"));
        qorl::hw::v5::c2a_stream c2a(named(accelerator->enumerate_c2a_streams(), "FIX0_C2A"));
        return std::make_unique<Acceptor>(application, stack, std::move(a2c), std::move(c2a));
    }

    // Pushes the records and polls once.
    void deliver(const std::vector<bytes>& records) {
        for (const bytes& r : records) {
            ASSERT_TRUE(push(r));
        }
        acceptor->poll();
    }
    // A logged-on, established PEER1 on FIX session 0.
    // The Logon resets the numbers, so that a session can be established again.
    void establish(int64_t heart_bt_int = 30) {
        binary message = logon("PEER1", heart_bt_int);
        message.flag(141, 'Y');
        deliver({received(0, message), fix_event(0, 0, 1), fix_event(1, 0, 1)});
        ASSERT_EQ(events, (lines{"logon 0", "established 0"}));
        events.clear();
    }
    // The state of a session of the FIX stack.
    qorl_tcp_state tcp_state(uint16_t index) {
        qorl_tcp_session session{};
        qorl_tcp_state state{};
        const qorl::v6::tcp::tcp stack(qorl::v6::find_tcp_core(*tree, 2));
        if (qorl_tcp_get_session(stack.get(), index, &session) != 0 ||
            qorl_tcp_session_get_state(&session, &state) != 0) {
            ADD_FAILURE() << "no state of TCP session " << index;
        }
        return state;
    }
    // The fix-sent lines after those seen so far.
    lines sent() {
        lines all = sent_lines();
        lines fresh(all.begin() + std::min(seen, all.size()), all.end());
        seen = all.size();
        return fresh;
    }

    Application application;
    std::optional<qorl::hw::v5::accelerator> accelerator;
    std::optional<qorl::hw::v5::core_tree> tree;
    std::unique_ptr<Acceptor> acceptor;
    lines events;
    size_t seen = 0;
    log_capture logs;
};

TEST_F(acceptor_test, the_engine_is_chosen_by_the_stack_name) {
    try {
        make(0);  // the ULL stack: no FIX engine core of its name
        FAIL() << "an acceptor without engine";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Found no FIX stack associated with TCP stack");
    }
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("comp_id 'ACC'"), std::string::npos) << dump;
    EXPECT_NE(dump.find("session 1 open 0 connection 1 peer '' rx 1 tx 1"), std::string::npos)
        << dump;
}

TEST_F(acceptor_test, every_session_is_handed_out_once) {
    qorl_tcp_session_parameters parameters{};
    // A CompID that a peer has already, refused before a session is taken.
    parameters.source_port = 9100;
    try {
        acceptor->add_peer(parameters, "PEER2");
        FAIL() << "a second PEER2";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Peer CompID 'PEER2' is taken already, by FIX session 1");
    }
    for (uint16_t port = 9002; port < 9008; ++port) {
        parameters.source_port = port;
        acceptor->add_peer(parameters, std::string("P").append(std::to_string(port)));
    }
    EXPECT_EQ(acceptor->find_connection_id("P9007"), std::optional<uint16_t>(7));
    EXPECT_EQ(acceptor->find_connection_id("NOBODY"), std::nullopt);
    EXPECT_EQ(acceptor->find_connection_id("PEER2"), std::optional<uint16_t>(1));
    parameters.source_port = 9100;
    try {
        acceptor->add_peer(parameters, "ONE_TOO_MANY");
        FAIL() << "a ninth session";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No available tcp session found");
    }
    try {
        acceptor->add_peer(parameters, std::string(256, 'x'));
        FAIL() << "a CompID the core cannot hold";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOBUFS);
    }
}

// An empty CompID, or one with a control byte (SOH would end its field and
// begin others of the caller's choosing), is refused before anything is
// written or taken.
TEST_F(acceptor_test, comp_ids_with_control_characters_are_refused) {
    const struct {
        std::string comp_id;
        std::string fault;
    } rows[] = {
        {"", "is empty"},
        {"ACC\x01"
         "999=INJ",
         "holds the control character 0x01 at offset 3"},
        {"\x1f", "holds the control character 0x1f at offset 0"},
        {"ACC\x7f", "holds the control character 0x7f at offset 3"},
    };
    qorl_tcp_session_parameters parameters{};
    parameters.source_port = 9100;
    for (const auto& row : rows) {
        application.comp_id = row.comp_id;
        try {
            make(2);
            ADD_FAILURE() << "an acceptor of CompID '" << row.fault << "'";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EINVAL);
            EXPECT_EQ(std::string(e.what()), "Our CompID " + row.fault + ": Invalid argument");
        }
        application.comp_id = "ACC";
        try {
            acceptor->add_peer(parameters, row.comp_id);
            ADD_FAILURE() << "a peer of CompID '" << row.fault << "'";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EINVAL);
            EXPECT_EQ(std::string(e.what()), "Peer CompID " + row.fault + ": Invalid argument");
        }
    }
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("comp_id 'ACC'"), std::string::npos) << dump;
    // No session was taken by the refusals.
    acceptor->add_peer(parameters, "PEER3");
    EXPECT_EQ(acceptor->find_connection_id("PEER3"), std::optional<uint16_t>(2));
}

// The core has one CompID for every session of the stack: an acceptor writes
// its own only once a session is its own, so that one that goes no further
// leaves the core to whoever holds the sessions. Ours fits the core's 511
// characters.
TEST_F(acceptor_test, our_comp_id_is_written_once_a_session_is_ours) {
    const std::string longest(511, 'L');
    application.comp_id = longest + "L";
    try {
        make(2);
        ADD_FAILURE() << "an acceptor of a CompID the core cannot hold";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOBUFS);
        EXPECT_STREQ(e.what(), "Our CompID longer than 511 characters: No buffer space available");
    }
    application.comp_id = longest;
    auto other = make(2);
    std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("comp_id 'ACC'"), std::string::npos) << dump;
    qorl_tcp_session_parameters parameters{};
    parameters.source_port = 9100;
    other->add_peer(parameters, "PEER3");
    dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("comp_id '" + longest + "'"), std::string::npos) << dump;
}

TEST_F(acceptor_test, a_logon_is_answered_and_established_at_the_first_sent_message) {
    binary reset = logon("PEER1", 30);
    reset.flag(141, 'Y');
    deliver({received(0, reset)});
    EXPECT_EQ(events, (lines{"logon 0"}));
    deliver({fix_event(0, 0, 1)});
    EXPECT_EQ(events, (lines{"logon 0", "established 0"}));
    EXPECT_EQ(sent(), (lines{"0 35=A|98=0|108=30|141=Y"}));
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("session 0 open 1 connection 0 peer 'PEER1' rx 2 tx 1"), std::string::npos)
        << dump;
}

// The core's next receive and transmit numbers of a FIX session.
const qorl_hw_register_description next_rx{0xc0, 0, 64};
const qorl_hw_register_description next_tx{0xc8, 0, 64};

TEST_F(acceptor_test, refused_logons_get_a_logout_and_nothing_else) {
    // The peer's FIX session has sent 4 messages on earlier connections.
    qorl::testing::poke_page("fix0", 0, 1, next_tx, 5);
    binary reset = logon("PEER2", -1);
    reset.flag(141, 'Y');
    const struct {
        binary message;
        std::string logout;
    } rows[] = {
        {logon("STRANGER", 30), "1 35=5|34=5|58=Unknown SenderCompID"},
        {binary("A")
             .uint(34, 1)
             .text(49, "PEER2")
             .text(56, "NOTME")
             .integer(98, 0)
             .integer(108, 30),
         "1 35=5|34=5|58=Invalid TargetCompID"},
        {binary("A").uint(34, 1).text(49, "PEER2").integer(98, 0).integer(108, 30),
         "1 35=5|34=5|58=Invalid TargetCompID"},
        {logon("PEER2", -1), "1 35=5|34=5|58=HeartBtInt must not be negative"},
        {logon("PEER2", 4294967296), "1 35=5|34=5|58=HeartBtInt must be at most 4294967295"},
        {logon("PEER2", 30, 0), "1 35=5|34=5|58=MsgSeqNum too low, expecting 1 but received 0"},
        // Numbered as the reset it asked for would number it.
        {reset, "1 35=5|34=1|58=HeartBtInt must not be negative"},
    };
    for (const auto& row : rows) {
        deliver({received(1, row.message)});
        EXPECT_EQ(sent(), (lines{row.logout}));
    }
    EXPECT_TRUE(events.empty());
    // The refusals left the core as it was, its next number too.
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("session 1 open 0 connection 1 peer '' rx 1 tx 5"), std::string::npos)
        << dump;
    // A Logon with the last number, in order, would leave none for the next message.
    qorl::testing::poke_page("fix0", 0, 1, next_rx, UINT64_MAX);
    deliver({received(1, logon("PEER2", 30, UINT64_MAX))});
    EXPECT_EQ(sent(),
              (lines{"1 35=5|34=5|58=MsgSeqNum 18446744073709551615 leaves no next number"}));
    EXPECT_EQ(qorl::testing::peek_page("fix0", 0, 1, next_rx), UINT64_MAX);
    EXPECT_TRUE(events.empty());
    qorl::testing::poke_page("fix0", 0, 1, next_rx, 1);
    // The highest interval that fits is taken.
    deliver({received(1, logon("PEER2", 4294967295))});
    EXPECT_EQ(sent(), (lines{"1 35=A|98=0|108=4294967295"}));
    EXPECT_EQ(events, (lines{"logon 1"}));
    events.clear();
    // A second Logon without reset on a logged-on session.
    establish();
    deliver({received(0, logon("PEER1", 30, 2))});
    EXPECT_EQ(sent(), (lines{"0 35=A|98=0|108=30|141=Y", "0 35=5|58=Unexpected logon message"}));
}

TEST_F(acceptor_test, a_peer_on_another_peers_session_is_swapped_in) {
    deliver({received(0, logon("PEER2", 30))});
    EXPECT_EQ(events, (lines{"logon 1"}));
    EXPECT_EQ(sent(), (lines{"1 35=A|98=0|108=30"}));
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("session 0 open 0 connection 1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("session 1 open 1 connection 0 peer 'PEER2'"), std::string::npos) << dump;
    // PEER2 logged on: its Logon on yet another session only closes that one.
    deliver({received(0, logon("PEER2", 30))});
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log_capture::has("Triggering TCP session close on already logged compID"));
}

TEST_F(acceptor_test, a_swapped_in_logon_counts_as_its_peers_traffic) {
    // The core reports the Logon's arrival on the FIX session bound to the
    // TCP session it came in on, PEER1's, before the swap; PEER2 has been
    // silent since it was added.
    fake_time.tv_sec += 100;
    deliver({fix_event(1, 0, 1), received(0, logon("PEER2", 30)), fix_event(0, 1, 1)});
    EXPECT_EQ(events, (lines{"logon 1", "established 1"}));
    EXPECT_EQ(sent(), (lines{"1 35=A|98=0|108=30"}));
    const struct {
        time_t after;
        lines replies;
    } steps[] = {{0, {}}, {30, {"1 35=0"}}, {35, {}}, {36, {"1 35=1|112=TEST"}}};
    const time_t logon_time = fake_time.tv_sec;
    for (const auto& step : steps) {
        fake_time.tv_sec = logon_time + step.after;
        acceptor->poll();
        EXPECT_EQ(sent(), step.replies) << step.after;
    }
    EXPECT_EQ(events, (lines{"logon 1", "established 1"}));
}

// A status event of the FIX stack, as the core puts it on its a2c stream.
bytes tcp_status(uint32_t session, qorl_tcp_state state) {
    bytes out{0};
    put(out, 24, 2);
    out.push_back(1);
    out.push_back(0);
    put(out, session, 4);
    put(out, 1, 4);  // a status event
    put(out, static_cast<uint32_t>(state), 4);
    out.resize(1 + 24, 0);
    return out;
}

TEST_F(acceptor_test, a_session_the_peer_hangs_up_is_closed_and_listens_again) {
    establish();
    // The peer's FIN: half closed until we close our side, which we do at
    // the next second.
    deliver({tcp_status(0, QORL_TCP_STATE_CLOSING)});
    EXPECT_EQ(events, (lines{"drop 0"}));
    acceptor->poll();
    EXPECT_FALSE(log_capture::has("TCP session 0 closed"));
    fake_time.tv_sec += 1;
    acceptor->poll();
    acceptor->poll();  // the closed event
    EXPECT_EQ(log_capture::count("TCP session 0 closed"), 1u);
    EXPECT_EQ(tcp_state(0), QORL_TCP_STATE_OPENING);
}

TEST_F(acceptor_test, a_refusal_spares_the_next_connection_and_its_logon) {
    deliver({received(1, logon("STRANGER", 30))});
    EXPECT_EQ(sent(), (lines{"1 35=5|34=1|58=Unknown SenderCompID"}));
    // The refused peer's connection ends before our close is due, and the
    // session listens again for the next one.
    const qorl::v6::tcp::tcp stack(qorl::v6::find_tcp_core(*tree, 2));
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(stack.get(), 1, &session), 0);
    ASSERT_EQ(qorl_tcp_session_close(&session), 0);
    acceptor->poll();
    EXPECT_EQ(log_capture::count("TCP session 1 closed"), 1u);
    fake_time.tv_sec += 1;
    acceptor->poll();
    acceptor->poll();
    EXPECT_EQ(log_capture::count("TCP session 1 closed"), 1u);
    EXPECT_EQ(tcp_state(1), QORL_TCP_STATE_OPENING);
    deliver({received(1, logon("PEER2", 30)), fix_event(0, 1, 1)});
    EXPECT_EQ(sent(), (lines{"1 35=A|98=0|108=30"}));
    EXPECT_EQ(events, (lines{"logon 1", "established 1"}));
}

TEST_F(acceptor_test, session_messages_are_answered) {
    establish();
    sent();
    qorl::testing::poke_page("fix0", 0, 0, next_tx, 9);
    deliver({received(1, logon("PEER2", 30, 5))});  // a gap on PEER2's logon
    EXPECT_EQ(sent(), (lines{"1 35=A|98=0|108=30", "1 35=2|7=1|16=0"}));
    const struct {
        binary message;
        lines replies;
        std::string event;
    } rows[] = {
        {binary("1").uint(34, 2).text(112, "X"), {"0 35=0|112=X"}, "test_request 0"},
        {binary("1").uint(34, 3),
         {"0 35=3|45=3|58=Required tag missing|371=112|372=1|373=1"},
         "test_request 0"},
        {binary("2").uint(34, 4).uint(7, 5).uint(16, 0),
         {"0 35=4|34=5|36=9|43=Y|123=Y"},
         "resend_request 0"},
        // A gap fill from 0 or from 9 on would end below its own number.
        {binary("2").uint(34, 5).uint(7, 0).uint(16, 0),
         {"0 35=3|45=5|58=Value is incorrect (out of range) for this tag|371=7|372=2|373=5"},
         "resend_request 0"},
        {binary("2").uint(34, 6).uint(7, 9).uint(16, 0),
         {"0 35=3|45=6|58=Value is incorrect (out of range) for this tag|371=7|372=2|373=5"},
         "resend_request 0"},
        {binary("4").uint(34, 5).uint(36, 1),
         {"0 35=3|45=5|58=Value is incorrect (out of range) for this tag|371=36|372=4|373=5"},
         ""},
        // A reset to the last number would leave none for the message after it.
        {binary("4").uint(34, 6).uint(36, UINT64_MAX),
         {"0 35=3|45=6|58=Value is incorrect (out of range) for this tag|371=36|372=4|373=5"},
         ""},
        {binary("4").uint(34, 6).uint(36, 9), {}, "sequence_reset 0"},
        {binary("0").uint(34, 9), {}, "heartbeat 0"},
        {binary("3").uint(34, 10), {}, "reject 0"},
        {binary("5").uint(34, 11), {"0 35=5"}, "logout 0"},
    };
    for (const auto& row : rows) {
        events.clear();
        deliver({received(0, row.message)});
        EXPECT_EQ(sent(), row.replies) << row.event;
        EXPECT_EQ(events, row.event.empty() ? lines{} : lines{row.event});
    }
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("session 0 open 1 connection 0 peer 'PEER1' rx 9 tx 9"), std::string::npos)
        << dump;
    // The Logout's close comes at the next second, and drops the connection.
    fake_time.tv_sec += 1;
    acceptor->poll();
    acceptor->poll();  // the closed event
    EXPECT_EQ(events, (lines{"logout 0", "drop 0"}));
}

TEST_F(acceptor_test, error_reports_by_code_before_and_after_establishment) {
    const bytes order = binary("D").uint(34, 2).text(115, "DESK").get();
    const struct {
        uint8_t code;
        lines after;  // on an established session
    } rows[] = {
        {2, {"0 35=3|45=2|58=Tag appears more than once|128=DESK|371=77|372=D|373=13"}},
        {3,
         {"0 35=3|45=2|58=Value is incorrect (out of range) for this tag|128=DESK|371=77|"
          "372=D|373=5"}},
        {4, {"0 35=3|45=2|58=Incorrect data format for value|128=DESK|371=77|372=D|373=6"}},
        {5, {"0 35=3|45=2|58=Undefined Tag|128=DESK|371=77|372=D|373=3"}},
        {6, {"0 35=3|45=2|58=Required tag missing|128=DESK|372=D|373=1"}},
        {7, {"0 35=3|45=2|58=Invalid MsgType|128=DESK|371=35|372=D|373=11"}},
        {8, {"0 35=3|45=2|58=Invalid tag number|128=DESK|371=77|372=D|373=0"}},
        {13, {"0 35=5|58=Received message without MsgSeqNum"}},
        {14, {"0 35=5|58=Incorrect BeginString"}},
        {11, {"0 35=3|45=2|58=CompID problem|128=DESK|372=D|373=9", "0 35=5|58=CompID problem"}},
        {15, {}},
        {19, {}},
    };
    for (const auto& row : rows) {
        // Before the Logon: nothing sent for a message that is no Logon.
        deliver({error_event(3, 0, row.code, 77, order)});
        EXPECT_TRUE(sent().empty()) << unsigned{row.code};
        establish();
        sent();
        deliver({error_event(3, 0, row.code, 77, order)});
        EXPECT_EQ(sent(), row.after) << unsigned{row.code};
        acceptor->drop_connection(0);
        events.clear();
    }
    // A faulty Logon gets a Logout naming the fault.
    deliver({error_event(3, 1, 5, 77, logon("PEER2", 30).get())});
    EXPECT_EQ(sent(), (lines{"1 35=5|34=1|58=Undefined Tag"}));
    // A duplicate without PossDupFlag.
    establish();
    sent();
    deliver({error_event(3, 0, 9, 0, binary("D").uint(34, 1).get())});
    EXPECT_EQ(sent(), (lines{"0 35=5|58=MsgSeqNum too low, expecting 2 but received 1"}));
    // A bad SenderCompID without its message names the CompID as ''.
    deliver({error_event(4, 1, 11, 0)});
    EXPECT_TRUE(log_capture::has("Bad SenderCompID: expected 'PEER2', got ''"));
}

TEST_F(acceptor_test, malformed_records_and_failing_handlers_leave_the_poll_working) {
    establish();
    sent();
    application.on_heartbeat = [](const FixSourceHeader&, const Message&) {
        throw std::logic_error("callback failed");
    };
    binary uint_interval("A");
    uint_interval.uint(34, 1).text(49, "PEER2").text(56, "ACC").uint(108, 30);
    const bytes twelve = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    deliver({bytes{}, twelve, received(6, binary("0")), received(1, uint_interval),
             received(0, binary("0").uint(34, 2)), error_event(4, 1, 1, 0, {}),
             received(0, binary("1").uint(34, 3).text(112, "STILL"))});
    EXPECT_TRUE(log_capture::has("Dropped a record from hw to sw: Bad message from hw to sw"));
    EXPECT_TRUE(log_capture::has("Dropped a record from hw to sw: Bad FIX message from hw to sw"));
    EXPECT_TRUE(
        log_capture::has("Dropped FIX event of type 2 for FIX session 6, which has no connection"));
    EXPECT_TRUE(log_capture::has("Closing session 1 because 'Unexpected index'"));
    EXPECT_TRUE(log_capture::has("Closing session 0 because 'callback failed'"));
    EXPECT_EQ(sent(), (lines{"0 35=0|112=STILL"}));
}

TEST_F(acceptor_test, timers_count_whole_seconds_of_silence) {
    establish(30);
    sent();
    const struct {
        time_t at;
        lines replies;
    } steps[] = {
        {1029, {}}, {1030, {"0 35=0"}},  // one Heartbeat, none more while pending
        {1035, {}}, {1036, {"0 35=1|112=TEST"}}, {1071, {}}, {1072, {"0 35=1|112=TEST"}},
    };
    for (const auto& step : steps) {
        fake_time.tv_sec = step.at;
        acceptor->poll();
        EXPECT_EQ(sent(), step.replies) << step.at;
    }
    EXPECT_TRUE(log_capture::has("Triggering session close due to timeout"));
    EXPECT_EQ(events, (lines{"drop 0"}));
}

TEST_F(acceptor_test, two_time_outs_in_one_step) {
    establish(1);
    deliver({received(1, logon("PEER2", 1)), fix_event(0, 1, 1), fix_event(1, 1, 1)});
    events.clear();
    fake_time.tv_sec += 3;
    acceptor->poll();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (lines{"drop 0", "drop 1"}));
}

TEST_F(acceptor_test, a_queued_close_waits_for_the_next_second) {
    establish();
    fake_time = {10, 900000000};
    deliver({received(0, binary("5").uint(34, 2))});
    fake_time = {10, 950000000};
    acceptor->poll();
    EXPECT_FALSE(log_capture::has("TCP session 0 closed"));
    fake_time = {11, 0};
    acceptor->poll();
    acceptor->poll();  // the closed event
    EXPECT_TRUE(log_capture::has("TCP session 0 closed"));
    EXPECT_EQ(events, (lines{"logout 0", "drop 0"}));
}

// An application's acceptor on a FIX stack whose interface has no address
// yet: add_peer says what to do, as the example acceptor does, and its code
// stays the stack's errno; the same peer is taken once the address is set.
TEST(acceptor_on_a_fresh_card, a_peer_on_an_interface_without_address_names_what_to_configure) {
    qorl::testing::sim_environment card;
    Application application;
    application.comp_id = "ACC";
    auto accelerator = qorl::v6::create_accelerator("0");
    auto tree = qorl::hw::v5::enumerate_cores(qorl::v6::get_first_mmio(accelerator));
    Acceptor acceptor(
        application, qorl::v6::tcp::tcp(qorl::v6::find_tcp_core(tree, 2)),
        qorl::hw::v5::a2c_stream(named(accelerator.enumerate_a2c_streams(), "FIX0_A2C")),
        qorl::hw::v5::c2a_stream(named(accelerator.enumerate_c2a_streams(), "FIX0_C2A")));
    qorl_tcp_session_parameters parameters{};
    parameters.source_port = 9879;
    try {
        acceptor.add_peer(parameters, "PEER1");
        FAIL() << "a listen on an interface without address";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::host_unreachable);
        EXPECT_STREQ(e.what(),
                     "Cannot listen on port 9879 for peer PEER1: No route to host; interface 0 of "
                     "the FIX stack has no address or no link: configure it first");
    }
    ASSERT_NO_FATAL_FAILURE(address_fix_stack());
    Acceptor addressed(
        application, qorl::v6::tcp::tcp(qorl::v6::find_tcp_core(tree, 2)),
        qorl::hw::v5::a2c_stream(named(accelerator.enumerate_a2c_streams(), "FIX0_A2C")),
        qorl::hw::v5::c2a_stream(named(accelerator.enumerate_c2a_streams(), "FIX0_C2A")));
    addressed.add_peer(parameters, "PEER1");
    EXPECT_EQ(addressed.find_connection_id("PEER1"), std::optional<uint16_t>(0));
}

}  // namespace
}  // namespace qorl::fix::testing

// The default card's FIX engine core on a real loopback connection: its FIX
// stack listens on 127.0.0.1, a plain socket speaks tag=value to it, the
// core's events come up FIX0_A2C and its text for FIX0_C2A messages goes out
// on the connection. The core is programmed by raw register writes, as its
// map gives them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "card.h"
#include "fix_frames.h"
#include "qorl/testing/raw_stack.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

using field = qorl_hw_register_description;
using fix_frames::fields;
using fix_frames::frame_of;
using fix_frames::soh;
// Holds a FIX conversation with the simulated card over a loopback TCP connection and checks both
// directions. SetUp configures the stack, opens the two streams and programs the core's tables;
// connect_client then starts the listener and connects a socket to it. Text sent on the socket
// comes back as records, which poll collects in records_ and wait uses up in order, while
// send_message puts binary messages on the other stream and receive_frame reads their text from
// the socket. The test carries sequence numbers from step to step, so its steps cannot be
// reordered.
constexpr uint64_t jan_2024 = 1704067200ull * 1000000;

// Swaps one character for one, so a position found in the raw text also holds in the result; the
// Logout check below relies on that.
std::string bars(std::string text) {
    for (char& c : text) {
        if (c == soh) {
            c = '|';
        }
    }
    return text;
}

// One record of FIX0_A2C.
struct record {
    uint8_t kind = 0;
    uint8_t type = 0;
    uint32_t session = 0;
    uint64_t sequence = 0;
    // Filled for types 3 and up, when the record has at least 23 bytes; otherwise 0.
    uint8_t code = 0;
    // What follows the fixed part of a kind 1 record; empty for other kinds and for records under
    // 14 bytes.
    std::vector<uint8_t> rest;
};

// Least significant byte first: 0x02, 0x01 gives 258. At most 8 bytes fit, and the cast must come
// before the shift, which would otherwise be done in int.
uint64_t little(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

class fix_wire_card : public ::testing::Test {
  protected:
    // A failed ASSERT in a helper leaves that helper alone, so the later steps still run, but
    // googletest skips the test body after a fatal failure here.
    void SetUp() override {
        configure_stack();
        open_streams();
        program();
    }
    // Also runs when setup or the test failed early, hence the check for a socket that was never
    // opened. The streams go here, while card_ still exists, since members are destroyed after
    // TearDown.
    void TearDown() override {
        if (client_ >= 0) {
            close(client_);
        }
        qorl_hw_a2c_stream_destroy(events_);
        qorl_hw_c2a_stream_destroy(messages_);
    }

    // Interface 0 of the FIX stack on 127.0.0.1.
    void configure_stack() {
        const field count{0x110, 0, 16}, select{0x018, 0, 16}, flag{0x01c, 0, 1};
        ASSERT_EQ(qorl_hw_change_page(stack_, &count, &select, &flag, 0), 0);
        const std::pair<field, uint64_t> writes[] = {{{0x010, 0, 48}, 0x020000000009},
                                                     {{0x030, 0, 32}, ipv4("127.0.0.1")},
                                                     {{0x034, 0, 32}, 0xff000000}};
        for (const auto& [f, value] : writes) {
            ASSERT_EQ(qorl_hw_write(stack_, &f, value), 0);
        }
    }
    // TCP session 0 of the FIX stack listens on the port.
    void listen(uint16_t port) {
        const field count{0x104, 0, 16}, select{0x200, 0, 16}, flag{0x204, 0, 1};
        ASSERT_EQ(qorl_hw_change_page(stack_, &count, &select, &flag, 0), 0);
        // Written in this order, so that the port and the other settings are in place before the
        // command bit at 0x208.
        const std::pair<field, uint64_t> writes[] = {
            {{0x20c, 0, 1}, 0},     {{0x20e, 0, 16}, 0},     {{0x210, 0, 16}, port},
            {{0x218, 0, 16}, 1424}, {{0x21a, 0, 16}, 40000}, {{0x208, 1, 1}, 1}};
        for (const auto& [f, value] : writes) {
            ASSERT_EQ(qorl_hw_write(stack_, &f, value), 0);
        }
        const field refused{0x20a, 0, 1};
        // Starts at 1, so a read that stored nothing could not pass for "not refused".
        uint64_t value = 1;
        ASSERT_EQ(qorl_hw_read(stack_, &refused, &value), 0);
        ASSERT_EQ(value, 0u);
    }

    void set(const field& f, uint64_t value) { ASSERT_EQ(qorl_hw_write(fix_, &f, value), 0); }
    // Waits until the bit reads 0 again, because the next entry reuses the same registers. A bit
    // that never clears fails the poll.
    void command(const field& bit) {
        set(bit, 1);
        ASSERT_EQ(qorl_hw_poll_until_equal_to(fix_, &bit, 0, 500), 0);
    }
    // The selection stays until the next call: program ends on session 1, so open_session has to
    // select 0 again.
    void session_page(uint32_t n) {
        const field count{0x24, 0, 16}, select{0xa0, 0, 16}, flag{0xa4, 0, 1};
        ASSERT_EQ(qorl_hw_change_page(fix_, &count, &select, &flag, static_cast<uint16_t>(n)), 0);
    }

    // Session tags, the Heartbeat, TestRequest and Logout templates, the
    // Logon's, the common fields, the local CompID "CARD", January 2024 as
    // the month table's first slot, session n bound to TCP session n.
    void program() {
        // Pairs of tag and value type. Each tag appears once, because the core refuses to add a
        // tag it already holds.
        const uint16_t tags[][2] = {{8, 6},   {9, 1},   {35, 6},  {49, 6}, {56, 6},
                                    {34, 1},  {52, 9},  {112, 6}, {58, 6}, {98, 0},
                                    {108, 0}, {141, 5}, {43, 5}};
        for (const auto& [tag, type] : tags) {
            set({0x81, 0, 16}, tag);
            set({0x83, 0, 4}, type);
            set({0x84, 0, 4}, 0);
            set({0x88, 0, 32}, 0);
            command({0x80, 0, 1});
        }
        // One row is one add, so a type with several fields takes several rows. Tag 112 is
        // optional in '0' and mandatory in '1': the heartbeats sent below carry none, the
        // TestRequest has 112=T1.
        const struct {
            uint16_t msgtype, tag;
            bool mandatory;
        } templates[] = {{'0', 112, false}, {'1', 112, true}, {'5', 58, false},
                         {'A', 98, true},   {'A', 108, true}, {'A', 141, false}};
        for (const auto& t : templates) {
            set({0x90, 2, 1}, t.mandatory);
            set({0x90, 3, 1}, 1);
            set({0x90, 4, 1}, 1);
            set({0x94, 0, 16}, t.msgtype);
            set({0x96, 0, 16}, t.tag);
            command({0x90, 0, 1});
        }
        // The text expected from the core has its header in this same order, 49, 56, 34, 52. Tag
        // 43 is the one optional field, and the frames below leave it out.
        for (uint16_t tag : {49, 56, 34, 52, 43}) {
            set({0x91, 2, 1}, tag != 43);
            set({0x91, 3, 1}, 1);
            set({0x98, 0, 16}, tag);
            command({0x91, 0, 1});
        }
        const char comp_id[] = "CARD";  // with its NUL: three 2-byte chunks
        // With its NUL the text has 5 bytes, so chunk 2 covers index 4 and an index 5 past the
        // end; the size check puts 0 there instead of reading it.
        for (unsigned chunk = 0; chunk < 3; ++chunk) {
            set({0x40, 0, 8}, chunk);
            set({0x42, 0, 16}, static_cast<uint8_t>(comp_id[2 * chunk]) |
                                   (2 * chunk + 1 < sizeof comp_id
                                        ? static_cast<uint8_t>(comp_id[2 * chunk + 1]) << 8
                                        : 0));
        }
        set({0x78, 0, 16}, 2024);
        set({0x7a, 0, 8}, 1);
        const field months{0x31, 0, 8}, month_select{0x6c, 0, 8};
        // The times in the frames below lie in January 2024, the month of this slot.
        ASSERT_EQ(qorl_hw_change_page(fix_, &months, &month_select, nullptr, 0), 0);
        set({0x70, 0, 64}, jan_2024);
        // Connection n for session n, and both sequence numbers start at 1.
        for (uint32_t n = 0; n < 2; ++n) {
            session_page(n);
            set({0xa8, 0, 8}, n);
            set({0xc0, 0, 64}, 1);
            set({0xc8, 0, 64}, 1);
        }
    }

    // Opens FIX session 0 for the peer PEER, expecting rx next.
    void open_session(uint64_t rx) {
        session_page(0);
        const char peer[] = "PEER";
        set({0xac, 0, 8}, 0);
        uint64_t chunk = 0;
        // Copies 5 bytes into a zeroed 8-byte chunk, so the rest stays 0; the length written below
        // is 4, without the NUL. The open flag is written last, once the peer and the expected
        // number are in place.
        std::memcpy(&chunk, peer, sizeof peer);
        set({0xb0, 0, 64}, chunk);
        set({0xad, 0, 8}, 4);
        set({0xc0, 0, 64}, rx);
        set({0xaa, 0, 8}, 1);
    }

    void open_streams() {
        for (const auto& s : qorl::testing::open_a2c_streams(
                 card_.accelerator(), [](const std::string& name) { return name == "FIX0_A2C"; })) {
            events_ = s.stream;
        }
        for (const auto& s : qorl::testing::open_c2a_streams(
                 card_.accelerator(), [](const std::string& name) { return name == "FIX0_C2A"; })) {
            messages_ = s.stream;
        }
        // A stream name that matched nothing leaves its pointer null, and that shows here.
        ASSERT_NE(events_, nullptr);
        ASSERT_NE(messages_, nullptr);
    }

    void connect_client() {
        const uint16_t port = free_port();
        // The listener must be up before the socket connects, or the connection would be refused.
        listen(port);
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A connect can succeed before the listening side has accepted it, so the card's own
        // record is awaited before any text is sent.
        ASSERT_TRUE(wait([](const record& r) { return r.kind == 0; }));  // established
    }

    void poll() {
        qorl_hw_a2c_stream_poll_once(
            events_,
            [](const void* data, uint32_t size, void* opaque) {
                const auto* bytes = static_cast<const uint8_t*>(data);
                record r;
                r.kind = bytes[0];
                // The fixed part is 1 byte of kind, 1 of type, 4 of session and 8 of sequence, 14
                // in all.
                if (r.kind == 1 && size >= 14) {
                    r.type = bytes[1];
                    r.session = static_cast<uint32_t>(little(bytes + 2, 4));
                    r.sequence = little(bytes + 6, 8);
                    size_t at = 14;
                    // These types carry 9 more bytes: the code at 14 is kept, the 8 after it are
                    // passed over.
                    if (r.type >= 3 && size >= 23) {
                        r.code = bytes[14];
                        at = 23;
                    }
                    r.rest.assign(bytes + at, bytes + size);
                }
                static_cast<std::vector<record>*>(opaque)->push_back(r);
            },
            &records_);
    }

    // Polls until a record matches; the records before it are dropped.
    bool wait(const std::function<bool(const record&)>& match, record* found = nullptr) {
        return eventually([&] {
            poll();
            for (size_t i = 0; i < records_.size(); ++i) {
                if (match(records_[i])) {
                    if (found != nullptr) {
                        *found = records_[i];
                    }
                    // Removes the match and what came before it, but keeps later records, since
                    // one poll may bring several. While nothing matches, nothing is dropped.
                    records_.erase(records_.begin(), records_.begin() + i + 1);
                    return true;
                }
            }
            return false;
        });
    }
    bool wait_fix(uint8_t type, record* found = nullptr) {
        return wait([&](const record& r) { return r.kind == 1 && r.type == type; }, found);
    }

    void send_text(const std::string& text) {
        ASSERT_EQ(::send(client_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    // Text the client receives, until it holds a whole frame.
    std::string receive_frame() {
        std::string text;
        eventually([&] {
            poll();
            char buffer[4096];
            // Does not block, so the loop keeps polling the card while no text has arrived.
            const ssize_t n = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            }
            // The SOH before "10=" keeps a tag such as 110 from matching, and the last character
            // must be SOH so that a half-received checksum does not count. back() is reached after
            // a successful find, so never on an empty string. On a timeout the partial text is
            // returned and the caller's checks fail.
            return text.find(soh + std::string("10=")) != std::string::npos && text.back() == soh;
        });
        return text;
    }
    void send_message(uint32_t session, std::vector<uint8_t> message) {
        // Puts the header before the message: two fixed bytes, then the session in four, of which
        // the low one alone is filled, so session must stay below 256.
        std::vector<uint8_t> bytes = {1, 0, static_cast<uint8_t>(session), 0, 0, 0};
        bytes.insert(bytes.end(), message.begin(), message.end());
        const qorl_hw_io_vec vector{bytes.data(), static_cast<uint32_t>(bytes.size())};
        ASSERT_EQ(qorl_hw_c2a_stream_send_io_vec(messages_, &vector, 1), 0);
    }
    std::string dump_session(uint32_t n) {
        const std::string dump = qorl::testing::control("fix0", "fix-dump");
        // The space after the number keeps session 1 from matching session 10. If the line is
        // absent, substr throws.
        const size_t at = dump.find("session " + std::to_string(n) + " ");
        return dump.substr(at, dump.find('\n', at) - at);
    }

    qorl::testing::sim_environment sim_;
    opened card_;
    qorl_hw_core* fix_ = card_.core("fix0");
    qorl_hw_core* stack_ = card_.core("fix0_tcp");
    qorl_hw_a2c_stream* events_ = nullptr;
    qorl_hw_c2a_stream* messages_ = nullptr;
    std::vector<record> records_;
    int client_ = -1;
};

TEST_F(fix_wire_card, text_in_events_out_and_messages_out_as_text) {
    connect_client();
    const std::string logon =
        frame_of("35=A|49=PEER|56=CARD|34=1|52=20240115-10:20:30.123|98=0|108=2|141=Y|");
    // A Logon in two pieces, on the closed session.
    send_text(logon.substr(0, 20));
    // The first 20 bytes end just after "35=A|": 10 for "8=FIX.4.4|", 5 for "9=68|" and 5 for the
    // type. The core has to join the pieces before it can check length and sum.
    send_text(logon.substr(20));
    record r;
    ASSERT_TRUE(wait_fix(1, &r));
    EXPECT_EQ(r.session, 0u);
    EXPECT_EQ(r.sequence, 1u);
    // The same Logon gives a second record, which starts with the message type.
    ASSERT_TRUE(wait_fix(2, &r));
    EXPECT_EQ(r.rest[0], 'A');

    // The peer CompID still empty: the answer goes to the SenderCompID
    // received; its number is the session's next.
    send_message(0, {'5', 0});
    std::string text = receive_frame();
    const size_t time_at = text.find("52=");
    ASSERT_NE(time_at, std::string::npos);
    // The comparison stops before the sending time, which differs from run to run, and skips the
    // begin string and length.
    EXPECT_EQ(bars(text.substr(0, time_at)).substr(text.find("35=")), "35=5|49=CARD|56=PEER|34=1|");
    // A type 0 record reports the number the message went out with; afterwards the session's next
    // is 2.
    ASSERT_TRUE(wait_fix(0, &r));
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_NE(dump_session(0).find("tx 2"), std::string::npos) << dump_session(0);

    // Open: two frames in one write are numbered in turn; a gap is
    // reported with its message and keeps the number.
    open_session(2);
    // The session expects 2, so the first two frames move it to 3 and then 4. The third brings 9
    // instead of 4 and must leave it at 4.
    send_text(frame_of("35=0|49=PEER|56=CARD|34=2|52=20240115-10:20:31|") +
              frame_of("35=1|49=PEER|56=CARD|34=3|52=20240115-10:20:31|112=T1|") +
              frame_of("35=0|49=PEER|56=CARD|34=9|52=20240115-10:20:31|"));
    ASSERT_TRUE(wait_fix(1, &r));
    EXPECT_EQ(r.sequence, 2u);
    ASSERT_TRUE(wait_fix(1, &r));
    EXPECT_EQ(r.sequence, 3u);
    ASSERT_TRUE(wait_fix(3, &r));
    EXPECT_EQ(r.code, 10);  // MSGSEQNUM_GAP
    EXPECT_EQ(r.sequence, 9u);
    EXPECT_NE(dump_session(0).find("peer 'PEER' rx 4 tx 2"), std::string::npos) << dump_session(0);

    // A bad checksum: a receive error, nothing numbered.
    std::string bad = frame_of("35=0|49=PEER|56=CARD|34=4|52=20240115-10:20:32|");
    // Second from the end is the last checksum digit, before the closing SOH. The swap always
    // gives a different digit, and 34=4 is the number expected next, so the sum is all that is
    // wrong.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    send_text(bad);
    ASSERT_TRUE(wait_fix(4, &r));
    EXPECT_EQ(r.code, 15);  // INVALID_FIX_CHECKSUM
    EXPECT_NE(dump_session(0).find("rx 4"), std::string::npos);

    // A gap fill keeps its own number and the session's.
    std::vector<uint8_t> gap_fill = {'4', 0, 34, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 123, 0, 5, 'Y'};
    // The message brings its own tag 34 with the value 7, which goes out in place of the session's
    // next number, 2; that stays 2 for the next message.
    send_message(0, gap_fill);
    text = bars(receive_frame());
    EXPECT_NE(text.find("|35=4|49=CARD|56=PEER|34=7|52="), std::string::npos) << text;
    EXPECT_NE(text.find("|123=Y|10="), std::string::npos) << text;
    ASSERT_TRUE(wait_fix(0, &r));
    EXPECT_EQ(r.sequence, 7u);
    EXPECT_NE(dump_session(0).find("tx 2"), std::string::npos);

    // FIX session 1's TCP session is not connected.
    send_message(1, {'0', 0});
    // Sending on the stream itself succeeds; the failure comes back as a record. Session 1 is
    // bound to TCP session 1, while connect_client started session 0.
    ASSERT_TRUE(wait_fix(5, &r));
    EXPECT_EQ(r.session, 1u);
    EXPECT_EQ(r.code, 1);  // TCP_SESSION_STALLED
}

}  // namespace
}  // namespace qorl::sim::testing

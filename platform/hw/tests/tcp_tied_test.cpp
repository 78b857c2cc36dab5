// A TCP stack tied to another core's model: that model takes the stack's
// events and received bytes, and sends on its sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "qorl/testing/testing.h"
#include "sim/model.h"
#include "sim/tcp_engine.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

// Runs two TCP stacks of hwid 507 against each other, one of them tied to a small model that takes
// what a program would otherwise read from the streams. Events and received bytes enter through
// on_tcp_event and on_tcp_data and settle in the model's area; the test sees them by control
// requests, and sends through one too. The board text joins the parts: its core "fix" carries the
// number registered here, and the stack's tied_to parameter names that core. The board must stand
// before the card is opened, and the session must be established before anything is sent.
constexpr uint16_t tied_model_id = 4251;

// What the tied model keeps: the events and bytes it took.
struct tied_area {
    // Plain numbers and bytes only, since init clears the area with memset. last_session is
    // overwritten by each event, while last_state and credit change only with events of their own
    // type.
    uint32_t events;
    uint32_t last_type;
    uint32_t last_state;
    uint32_t last_session;
    uint32_t credit;
    uint32_t bytes;
    uint32_t accept;  // bytes it takes per call
    char data[4096];
};

// Holds no state of its own: the callbacks and the request handlers get the core's context and
// work on the tied_area found there. The second context handed to the callbacks is not used.
class tied_model : public model, public tcp::tied_user {
  public:
    uint64_t minimum_size(const core_config&) const override { return 0x10; }
    size_t area_size(const core_config&) const override { return sizeof(tied_area); }
    void init(core_context& self) override {
        std::memset(self.area(), 0, sizeof(tied_area));
        self.area_as<tied_area>()->accept = 4096;
    }

    // Reads the session at byte 4, the type at byte 8, and at byte 12 the state for type 1 or the
    // credit for type 2. memcpy is used because the pointer gives no promise of alignment.
    bool on_tcp_event(core_context& self, core_context&, const void* message,
                      size_t size) override {
        auto* a = self.area_as<tied_area>();
        const auto* bytes = static_cast<const uint8_t*>(message);
        ++a->events;
        std::memcpy(&a->last_session, bytes + 4, 4);
        std::memcpy(&a->last_type, bytes + 8, 4);
        // A type 1 message shorter than 24 bytes leaves last_state as it was, yet is still counted
        // and still updates session and type.
        if (a->last_type == 1 && size >= 24) {
            std::memcpy(&a->last_state, bytes + 12, 4);
        } else if (a->last_type == 2) {
            std::memcpy(&a->credit, bytes + 12, 4);
        }
        return true;
    }
    size_t on_tcp_data(core_context& self, core_context&, uint32_t, const void* data,
                       size_t size) override {
        auto* a = self.area_as<tied_area>();
        // The smallest of three limits: what is offered, what accept allows, and the room left in
        // data, so the copy stays within its 4096 bytes. With accept at 3, "8=FIX.4.4" goes in as
        // three takes of 3 bytes; a full buffer takes 0. The return value tells the caller how far
        // it got.
        size_t take = std::min<size_t>({size, a->accept, sizeof a->data - a->bytes});
        std::memcpy(a->data + a->bytes, data, take);
        a->bytes += static_cast<uint32_t>(take);
        return take;
    }

    // "state": the last status event and the bytes so far; "accept N";
    // "send SESSION TEXT" on the tied stack.
    std::vector<control_request> requests(const core_config&) const override {
        return {
            {"state",
             {},
             [](core_context& self, const request_words&) -> request_reply {
                 auto* a = self.area_as<tied_area>();
                 std::ostringstream out;
                 out << a->last_session << " " << a->last_state << " " << a->credit << " "
                     << std::string(a->data, a->bytes);
                 return out.str();
             },
             "the last status event and the bytes so far"},
            {"accept",
             {argument::number("N")},
             [](core_context& self, const request_words& words) -> request_reply {
                 self.area_as<tied_area>()->accept = static_cast<uint32_t>(words.natural(0));
                 return "ok";
             },
             "takes N bytes at most"},
            {"send",
             {argument::number("SESSION"), argument::text("TEXT")},
             [](core_context& self, const request_words& words) -> request_reply {
                 const std::string& text = words.text(1);
                 // Both stacks on the board are of kind 507, so the id decides which one sends.
                 // The reply is the result of tcp::send in decimal: 0 for success, otherwise an
                 // errno value.
                 for (core_context* stack : self.cores_of_kind(507)) {
                     if (stack->config().id == "tcp_tied") {
                         return std::to_string(tcp::send(*stack,
                                                         static_cast<uint32_t>(words.natural(0)),
                                                         text.data(), text.size()));
                     }
                 }
                 return "no stack";
             },
             "sends TEXT on the tied stack's session"},
        };
    }
};

QORL_SIM_MODEL(tied_model_id, tied_model);

std::string tied_board() {
    // Writes one stack with three children at 0x1000, 0x2000 and 0x3000 above its base. The base
    // goes into the text in decimal, so 0x10000 appears as 65536 and its first child as 69632.
    // Only tcp_tied gets the tied_to parameter.
    auto ull = [](const char* id, int base) {
        std::ostringstream out;
        out << R"({"id": ")" << id << R"(", "hwid": 507, "base": ")" << base
            << R"(", "size": "0x1000")"
            << (std::string(id) == "tcp_tied" ? R"(, "params": {"tied_to": "fix"})" : "")
            << R"(, "children": [)"
            << R"({"hwid": 502, "minor": 1, "base": ")" << base + 0x1000 << R"("},)"
            << R"({"hwid": 503, "base": ")" << base + 0x2000 << R"("},)"
            << R"({"hwid": 506, "base": ")" << base + 0x3000 << R"("}]})";
        return out.str();
    };
    return R"({"accelerators": [{"name": "sim0", "mmios": [{"size": "0x100000",
        "root": {"hwid": 106, "major": 1, "children": [)" +
           ull("tcp_tied", 0x10000) + "," + ull("tcp_ull", 0x20000) +
           R"(, {"id": "fix", "hwid": 4251, "base": "0x30000", "size": "0x100"}]}}],
        "streams": [
          {"name": "TCP0_CHAN0_DATA", "dir": "a2c", "core": "tcp_tied"},
          {"name": "TCP0_CHAN0_DATA", "dir": "c2a", "core": "tcp_tied"},
          {"name": "TCP0_CHAN0_EMI", "dir": "a2c", "core": "tcp_tied", "size": 65536},
          {"name": "TCP0_CHAN0_EMI", "dir": "c2a", "core": "tcp_tied", "mtu": 64},
          {"name": "TCP1_CHAN0_DATA", "dir": "a2c", "core": "tcp_ull"},
          {"name": "TCP1_CHAN1_DATA", "dir": "a2c", "core": "tcp_ull"},
          {"name": "TCP1_CHAN0_DATA", "dir": "c2a", "core": "tcp_ull"},
          {"name": "TCP1_CHAN0_EMI", "dir": "a2c", "core": "tcp_ull", "size": 65536},
          {"name": "TCP1_CHAN0_EMI", "dir": "c2a", "core": "tcp_ull", "mtu": 64}]}]})";
}

TEST(tcp_tied, the_tied_model_takes_the_events_and_bytes_and_sends_on_the_sessions) {
    qorl::testing::sim_environment sim(tied_board());
    opened card;
    tcp_stack tied(card, "tcp_tied/506", "TCP0_");
    tcp_stack peer(card, "tcp_ull/506", "TCP1_");
    tied.configure(0, ipv4("10.0.0.1"), 0x020000000001);
    peer.configure(0, ipv4("10.0.0.2"), 0x020000000002);
    qorl_sim_core* fix = qorl_sim_find_core("fix");
    auto control = [&](const std::string& request) {
        // Room for the model's full 4096 bytes of text and the numbers before it.
        char reply[8192] = {};
        EXPECT_EQ(qorl_sim_model_control(fix, request.c_str(), reply, sizeof reply), 0);
        return std::string(reply);
    };

    ASSERT_EQ(tied.listen(2, 0, 9878), 0);
    ASSERT_EQ(peer.connect(1, 0, 40000, ipv4("10.0.0.1"), 9878), 0);
    ASSERT_TRUE(peer.wait_state_event(1, ev_established));
    // Reads as session 2, state 2, credit 65536. Only the start is compared, and it is polled
    // because state and credit come in separate events.
    EXPECT_TRUE(eventually([&] { return control("state").rfind("2 2 65536", 0) == 0; }))
        << control("state");
    // An empty event stream shows that the events went to the model instead of the program, not to
    // both.
    EXPECT_EQ(qorl_sim_stream_depth("TCP0_CHAN0_EMI"), 0);

    // Bytes received go to the model, as much as it takes each time.
    control("accept 3");
    ASSERT_EQ(peer.send(1, "8=FIX.4.4", 9), 0);
    EXPECT_TRUE(eventually([&] { return control("state") == "2 2 65536 8=FIX.4.4"; }))
        << control("state");
    EXPECT_EQ(qorl_sim_stream_depth("TCP0_CHAN0_DATA"), 0);

    // The model sends on the session; the peer receives on its stream.
    EXPECT_EQ(control("send 2 hello"), "0");
    // Kept outside the polled lambda, so that pieces arriving in different rounds add up. The peer
    // has two data streams, and all of them are polled.
    std::string back;
    EXPECT_TRUE(eventually([&] {
        for (int k = 0; k < peer.data_streams(); ++k) {
            peer.poll_data(k, [&](uint32_t, const uint8_t* data, size_t size) {
                back.append(reinterpret_cast<const char*>(data), size);
            });
        }
        return back == "hello";
    }));
    // Session 5 was never opened, so the send must fail with an error the model passes on as text.
    EXPECT_EQ(control("send 5 hello"), std::to_string(ENOTCONN));

    ASSERT_EQ(peer.close(1), 0);
    EXPECT_TRUE(eventually([&] { return control("state").rfind("2 3 ", 0) == 0; }));
}

}  // namespace
}  // namespace qorl::sim::testing

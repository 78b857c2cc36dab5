// Helpers of the TCP engine's tests: the two TCP stacks of the default board
// driven by raw register accesses and stream messages, as the register maps
// and the stream formats give them (no driver code).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/network.h"
#include "qorl/testing/raw_stack.h"

namespace qorl::sim::testing {

// Hardware states of a session.
enum : uint32_t {
    hw_closed = 0,
    hw_listen = 1,
    hw_syn_sent = 2,
    hw_established = 4,
    hw_fin_wait_1 = 5,
    hw_fin_wait_2 = 6,
    hw_close_wait = 7,
    hw_last_ack = 9,
    hw_time_wait = 10,
};
// States of the status events.
enum : uint32_t { ev_closed = 0, ev_opening = 1, ev_established = 2, ev_closing = 3 };

uint32_t ipv4(const char* dotted);
using qorl::testing::le32;
using qorl::testing::put_le32;

// The addresses the engine tests give their two stacks, and the kernel's.
inline const uint32_t server_address = ipv4("10.0.0.1");
inline const uint32_t client_address = ipv4("10.0.1.2");
inline const uint32_t loopback = ipv4("127.0.0.1");

inline uint16_t free_port() {
    return qorl::testing::free_loopback_port();
}
inline int connect_to(uint16_t port) {
    return qorl::testing::connect_to_loopback(port);
}

// One message of an EMI a2c stream, decoded.
struct tcp_event {
    uint32_t session = 0;
    uint8_t opcode = 0;
    uint32_t type = 0;
    uint32_t state = 0;   // status
    uint32_t peer = 0;    // status
    uint16_t port = 0;    // status
    uint32_t credit = 0;  // credit
    size_t size = 0;      // the whole message
};

// A TCP stack of the card: "ull" (the 506 below tcp_ull, streams TCP0_*) or
// "std" (tcp_std, streams TCP1_*).
class tcp_stack {
  public:
    tcp_stack(opened& card, const std::string& kind);
    // The stack whose session registers are the core of that id ("X/506" for
    // a ULL stack X), its streams named from prefix.
    tcp_stack(opened& card, const std::string& core_id, const std::string& prefix);
    ~tcp_stack();
    tcp_stack(const tcp_stack&) = delete;
    tcp_stack& operator=(const tcp_stack&) = delete;

    qorl_hw_core* core() const { return core_; }

    // Interface id with an address (and a MAC, up), as the stack's
    // configuration registers take it.
    void configure(uint16_t interface, uint32_t address, uint64_t mac);

    void select(uint32_t session);
    uint64_t read(uint32_t session, uint64_t address, uint8_t low, uint8_t width);
    void write(uint32_t session, uint64_t address, uint8_t low, uint8_t width, uint64_t value);
    uint32_t state(uint32_t session) { return static_cast<uint32_t>(read(session, 0x248, 0, 4)); }

    // Open command (active or passive): the result of the command's write
    // and poll (0, or -1 with the write's errno, ENOSPC when the disk cannot
    // hold the session's queue, or ETIMEDOUT); refused tells the result bit.
    int open(uint32_t session, bool active, uint16_t interface, uint16_t source_port,
             uint32_t peer = 0, uint16_t peer_port = 0, uint16_t window = 40000,
             bool* refused = nullptr, uint32_t poll_ms = 1000);
    int listen(uint32_t session, uint16_t interface, uint16_t port);
    int connect(uint32_t session, uint16_t interface, uint16_t source_port, uint32_t peer,
                uint16_t peer_port, uint16_t window = 40000);
    int close(uint32_t session);
    int reset(uint32_t session);

    // Events queued so far (each poll adds to the list kept here).
    std::vector<tcp_event>& events();
    // Polls until an event matches, for at most timeout_ms.
    bool wait_event(const std::function<bool(const tcp_event&)>& match, int timeout_ms = 5000);
    bool wait_state_event(uint32_t session, uint32_t state, int timeout_ms = 5000);
    // The first status event of the session in that state, the same way.
    std::optional<tcp_event> state_event(uint32_t session, uint32_t state, int timeout_ms = 5000);
    // The latest credit of a session from its events (0 before any).
    uint32_t credit(uint32_t session);

    // A DATA message of a session on c2a stream k: 0 or the errno.
    int send(uint32_t session, const void* data, size_t size, int k = 0);
    // A whole message, header included, on c2a DATA stream k.
    int send_raw(const void* message, size_t size, int k = 0);
    // The set-window control message on the EMI c2a stream.
    int set_window(uint32_t session, uint32_t window);
    // Polls DATA a2c stream k once: each message's session and payload go to
    // the callback; returns the messages polled.
    int poll_data(int k, const std::function<void(uint32_t, const uint8_t*, size_t)>& each);
    int data_streams() const { return static_cast<int>(data_in_.size()); }
    // A request to the engine (the 506 or the 59).
    std::string control(const std::string& request);

  private:
    void poll_events();
    int command(uint32_t session, uint8_t bit);

    qorl_hw_core* core_ = nullptr;        // session registers (506 or 59)
    qorl_hw_core* interfaces_ = nullptr;  // 503 or 59
    qorl_hw_core* ethernet_ = nullptr;    // 502 (ULL)
    bool ull_ = false;
    std::vector<qorl_hw_a2c_stream*> data_in_;
    std::vector<qorl_hw_c2a_stream*> data_out_;
    qorl_hw_a2c_stream* events_in_ = nullptr;
    qorl_hw_c2a_stream* events_out_ = nullptr;
    std::vector<tcp_event> events_;
};

// Polls body until it is true, for at most timeout_ms.
bool eventually(const std::function<bool()>& body, int timeout_ms = 5000);

}  // namespace qorl::sim::testing

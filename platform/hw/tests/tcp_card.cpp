/*
 * Drives one TCP stack of the simulated card from a test and watches what it answers. The
 * constructor finds the stack's cores and streams, and the destructor destroys those streams.
 * Session registers are paged, so register access takes the core lock, selects the session's page,
 * does its work and unlocks. Commands set a bit and wait for it to clear, while payloads and
 * window changes travel as stream messages. Polled events pile up in one list that is never
 * trimmed here, and the waits and the credit lookup search it from its start.
 */
#include "tcp_card.h"

#include <arpa/inet.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qorl::sim::testing {

namespace {

// The monotonic clock keeps deadlines right when the wall clock is changed. 2 s and 5999999 ns
// give 2005, the rest being cut off.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

uint32_t ipv4(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// The body runs before the clock is looked at, so it gets at least one try even with a timeout of
// 0, and a success counts even if that try ended late.
bool eventually(const std::function<bool()>& body, int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    while (!body()) {
        if (now_ms() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Any kind other than "ull" selects the standard stack.
tcp_stack::tcp_stack(opened& card, const std::string& kind)
    : tcp_stack(card, kind == "ull" ? "tcp_ull/506" : "tcp_std",
                kind == "ull" ? "TCP0_" : "TCP1_") {}

// The last four characters decide the layout: "tcp_ull/506" is a ULL stack named "tcp_ull", whose
// sibling cores are then "tcp_ull/503" and "tcp_ull/502". An id without that ending is one core
// that serves both sessions and interfaces.
tcp_stack::tcp_stack(opened& card, const std::string& core_id, const std::string& prefix)
    : ull_(core_id.size() > 4 && core_id.substr(core_id.size() - 4) == "/506") {
    core_ = card.core(core_id);
    if (ull_) {
        std::string stack = core_id.substr(0, core_id.size() - 4);
        interfaces_ = card.core(stack + "/503");
        ethernet_ = card.core(stack + "/502");
    } else {
        interfaces_ = core_;
    }
    auto data = [](const std::string& name) { return name.find("_DATA") != std::string::npos; };
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. Streams that are neither DATA nor EMI stay unopened.
    auto ours = [&](const std::string& name) {
        return name.rfind(prefix, 0) == 0 && (data(name) || name.find("_EMI") != std::string::npos);
    };
    // The order in which the streams are handed over becomes the index k that poll_data takes; the
    // c2a loop below does the same for send.
    for (auto& [name, stream] : qorl::testing::open_a2c_streams(card.accelerator(), ours)) {
        if (data(name)) {
            data_in_.push_back(stream);
        } else {
            events_in_ = stream;
        }
    }
    for (auto& [name, stream] : qorl::testing::open_c2a_streams(card.accelerator(), ours)) {
        if (data(name)) {
            data_out_.push_back(stream);
        } else {
            events_out_ = stream;
        }
    }
    // ASSERT macros cannot be used in a constructor, so a missing stream is recorded as a failure
    // and construction goes on.
    EXPECT_NE(events_in_, nullptr);
    EXPECT_NE(events_out_, nullptr);
    EXPECT_FALSE(data_in_.empty());
}

tcp_stack::~tcp_stack() {
    for (auto* s : data_in_) {
        qorl_hw_a2c_stream_destroy(s);
    }
    for (auto* s : data_out_) {
        qorl_hw_c2a_stream_destroy(s);
    }
    qorl_hw_a2c_stream_destroy(events_in_);
    qorl_hw_c2a_stream_destroy(events_out_);
}

void tcp_stack::configure(uint16_t interface, uint32_t address, uint64_t mac) {
    qorl::testing::configure_interface(interfaces_, ull_ ? ethernet_ : nullptr, {0x110, 0, 16},
                                       interface, address, mac);
}

// The caller must hold the core lock until its last access to the page. The session is cut to 16
// bits, so 65537 would select page 1. A failed assertion returns from here only, and the caller
// carries on.
void tcp_stack::select(uint32_t session) {
    qorl_hw_register_description count{0x104, 0, 16}, select{0x200, 0, 16}, flag{0x204, 0, 1};
    ASSERT_EQ(qorl_hw_change_page(core_, &count, &select, &flag, static_cast<uint16_t>(session)),
              0);
}

// A page selection and the accesses after it hold the core lock, as every
// driver does: another process may select another page meanwhile.
uint64_t tcp_stack::read(uint32_t session, uint64_t address, uint8_t low, uint8_t width) {
    EXPECT_EQ(qorl_hw_core_lock(core_), 0);
    select(session);
    qorl_hw_register_description f{address, low, width};
    uint64_t value = 0;
    EXPECT_EQ(qorl_hw_read(core_, &f, &value), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
    return value;
}

void tcp_stack::write(uint32_t session, uint64_t address, uint8_t low, uint8_t width,
                      uint64_t value) {
    EXPECT_EQ(qorl_hw_core_lock(core_), 0);
    select(session);
    qorl_hw_register_description f{address, low, width};
    EXPECT_EQ(qorl_hw_write(core_, &f, value), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
}

int tcp_stack::open(uint32_t session, bool active, uint16_t interface, uint16_t source_port,
                    uint32_t peer, uint16_t peer_port, uint16_t window, bool* refused,
                    uint32_t poll_ms) {
    EXPECT_EQ(qorl_hw_core_lock(core_), 0);
    select(session);
    struct item {
        qorl_hw_register_description f;
        uint64_t value;
    };
    // All parameters are in place before the command bit is set below. The value at 0x224 is the
    // base of the session's numbering: for session 17 it is 1017, and the data test expects 1017 +
    // 1 + the bytes sent at 0x254.
    const item items[] = {
        {{0x20c, 0, 1}, active ? 1u : 0u},
        {{0x20d, 1, 1}, 0},
        {{0x20d, 2, 1}, 0},
        {{0x20e, 0, 16}, interface},
        {{0x210, 0, 16}, source_port},
        {{0x212, 0, 16}, peer_port},
        {{0x214, 0, 32}, peer},
        {{0x218, 0, 16}, 1424},
        {{0x21a, 0, 16}, window},
        {{0x21c, 0, 8}, 0},
        {{0x220, 0, 1}, 0},
        {{0x224, 0, 32}, 1000u + session},
        {{0x228, 0, 16}, 10},
    };
    for (const auto& i : items) {
        EXPECT_EQ(qorl_hw_write(core_, &i.f, i.value), 0);
    }
    qorl_hw_register_description command{0x208, 1, 1};
    int result = qorl_hw_write(core_, &command, 1);
    // Polling after a failed write would hide that write's errno.
    if (result == 0) {
        result = qorl_hw_poll_until_equal_to(core_, &command, 0, poll_ms);
    }
    // The read and the unlock below may change errno, so it is kept here and put back just before
    // returning.
    const int error = errno;
    qorl_hw_register_description result_bit{0x20a, 0, 1};
    uint64_t refused_bit = 0;
    EXPECT_EQ(qorl_hw_read(core_, &result_bit, &refused_bit), 0);
    // A caller that passes refused judges the bit itself. Without it, a refusal fails the test,
    // but only if the command completed.
    if (refused != nullptr) {
        *refused = refused_bit == 1;
    } else if (result == 0) {
        EXPECT_EQ(refused_bit, 0u) << "open refused";
    }
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
    errno = error;
    return result;
}

int tcp_stack::listen(uint32_t session, uint16_t interface, uint16_t port) {
    return open(session, false, interface, port);
}

int tcp_stack::connect(uint32_t session, uint16_t interface, uint16_t source_port, uint32_t peer,
                       uint16_t peer_port, uint16_t window) {
    return open(session, true, interface, source_port, peer, peer_port, window);
}

int tcp_stack::close(uint32_t session) {
    return command(session, 2);
}

int tcp_stack::reset(uint32_t session) {
    return command(session, 0);
}

// Bits of 0x208 are commands: 0 resets, 1 opens (see open) and 2 closes. The result is that of the
// poll, which waits up to 1000 ms for the bit to read 0.
int tcp_stack::command(uint32_t session, uint8_t bit) {
    EXPECT_EQ(qorl_hw_core_lock(core_), 0);
    select(session);
    qorl_hw_register_description command{0x208, bit, 1};
    EXPECT_EQ(qorl_hw_write(core_, &command, 1), 0);
    int result = qorl_hw_poll_until_equal_to(core_, &command, 0, 1000);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
    return result;
}

void tcp_stack::poll_events() {
    // The callback captures nothing, so that it can be passed as a plain function pointer; the
    // list reaches it through opaque.
    qorl_hw_a2c_stream_poll_once(
        events_in_,
        [](const void* data, uint32_t size, void* opaque) {
            auto& list = *static_cast<std::vector<tcp_event>*>(opaque);
            const auto* bytes = static_cast<const uint8_t*>(data);
            tcp_event e;
            e.size = size;
            // Fields are read only as far as the message reaches. A shorter one is still listed,
            // with the remaining fields at 0, and a type of 0 matches neither the status nor the
            // credit checks.
            if (size >= 8) {
                e.opcode = bytes[3];
                e.session = le32(bytes + 4);
            }
            if (size >= 12) {
                e.type = le32(bytes + 8);
            }
            // The port is little-endian: bytes 0x88 0x13 give 0x1388, which is 5000.
            if (e.type == 1 && size >= 24) {
                e.state = le32(bytes + 12);
                e.peer = le32(bytes + 16);
                e.port = static_cast<uint16_t>(bytes[20] | bytes[21] << 8);
            }
            if (e.type == 2 && size >= 16) {
                e.credit = le32(bytes + 12);
            }
            list.push_back(e);
        },
        &events_);
}

// Later polls append to this same list, which may move its elements: keep an index between calls,
// not an iterator or a reference to an event.
std::vector<tcp_event>& tcp_stack::events() {
    poll_events();
    return events_;
}

bool tcp_stack::wait_event(const std::function<bool(const tcp_event&)>& match, int timeout_ms) {
    // Starting at 0 lets events that came before the call match too, so a second wait for the same
    // state is met by the old event. The index stays valid as the list grows, and no event is
    // offered twice within one wait.
    size_t seen = 0;
    return eventually(
        [&] {
            poll_events();
            for (; seen < events_.size(); ++seen) {
                if (match(events_[seen])) {
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
}

bool tcp_stack::wait_state_event(uint32_t session, uint32_t state, int timeout_ms) {
    return state_event(session, state, timeout_ms).has_value();
}

std::optional<tcp_event> tcp_stack::state_event(uint32_t session, uint32_t state, int timeout_ms) {
    std::optional<tcp_event> found;
    wait_event(
        [&](const tcp_event& e) {
            if (e.type == 1 && e.session == session && e.state == state) {
                found = e;
            }
            return found.has_value();
        },
        timeout_ms);
    return found;
}

// Sending does not lower this figure: after 4000 bytes out of 65536 it still says 65536 until
// another credit event arrives. Callers that send repeatedly must subtract what they sent.
uint32_t tcp_stack::credit(uint32_t session) {
    poll_events();
    uint32_t latest = 0;
    for (const auto& e : events_) {
        if (e.type == 2 && e.session == session) {
            latest = e.credit;
        }
    }
    return latest;
}

int tcp_stack::send(uint32_t session, const void* data, size_t size, int k) {
    uint8_t header[8];
    qorl::testing::put_data_header(header, session, size);
    // Header and payload go out as one message without being copied together first.
    qorl_hw_io_vec parts[2] = {{header, 8}, {data, static_cast<uint32_t>(size)}};
    return qorl_hw_c2a_stream_send_io_vec(data_out_.at(static_cast<size_t>(k)), parts, 2) == 0
               ? 0
               : errno;
}

int tcp_stack::send_raw(const void* message, size_t size, int k) {
    qorl_hw_io_vec part{message, static_cast<uint32_t>(size)};
    return qorl_hw_c2a_stream_send_io_vec(data_out_.at(static_cast<size_t>(k)), &part, 1) == 0
               ? 0
               : errno;
}

int tcp_stack::set_window(uint32_t session, uint32_t window) {
    // The first two bytes hold the message's length, 16, low byte first; session, type 3 and
    // window follow as little-endian words.
    uint8_t message[16] = {16, 0, 1, 0};
    put_le32(message + 4, session);
    put_le32(message + 8, 3);
    put_le32(message + 12, window);
    qorl_hw_io_vec part{message, sizeof message};
    return qorl_hw_c2a_stream_send_io_vec(events_out_, &part, 1) == 0 ? 0 : errno;
}

int tcp_stack::poll_data(int k, const std::function<void(uint32_t, const uint8_t*, size_t)>& each) {
    // A capturing function cannot be passed as a plain pointer, so its address travels in this
    // local, which must outlive the poll call.
    struct context {
        const std::function<void(uint32_t, const uint8_t*, size_t)>* each;
    } c{&each};
    return qorl_hw_a2c_stream_poll_once(
        data_in_.at(static_cast<size_t>(k)),
        [](const void* data, uint32_t size, void* opaque) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            auto* c = static_cast<context*>(opaque);
            EXPECT_GE(size, 8u);
            // Without this return, size - 8 would wrap around to a huge payload length.
            if (size < 8) {
                return;
            }
            // The length counts the header: bytes 0x08 0x04 mean 1032, so the payload is 1024.
            EXPECT_EQ(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8, size);
            EXPECT_EQ(bytes[2], 1);
            (*c->each)(le32(bytes + 4), bytes + 8, size - 8);
        },
        &c);
}

// A failure comes back as text starting with "failed: ", so a caller searching the reply simply
// does not find what it wants.
std::string tcp_stack::control(const std::string& request) {
    char reply[8192] = {};
    if (qorl_sim_model_control(qorl_sim_core_of(core_), request.c_str(), reply, sizeof reply) !=
        0) {
        return "failed: " + std::string(strerror(errno));
    }
    return reply;
}

}  // namespace qorl::sim::testing

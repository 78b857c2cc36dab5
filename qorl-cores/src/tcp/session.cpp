// Public session functions: each selects its session and runs its slots under
// the stack's core lock. Opens resolve the parameters' defaults and compute
// the initial sequence number on the host.
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "frame.h"
#include "qorl/cores_c/address.h"
#include "qorl/cores_c/tcp.h"
#include "tcp/tcp_object.h"
#include "utils/utils.h"

using qorl::cores::fail;

// Reads, opens, closes and resets single sessions through one shared path. A session is an index
// and a stack pointer; on_session takes the stack's lock, selects the index and only then calls
// the slots, which act on whichever session is selected. Selection and slots must therefore stay
// under one hold of the lock, or another thread could redirect them in between. Connect and listen
// meet in open, which fills in defaults, picks the source port and then computes the sequence
// number that depends on it. boot_time is the one value kept between calls.
extern "C" QORL_CORES_API const uint16_t QORL_TCP_ZERO_WINDOW = 65535;

namespace {

constexpr uint16_t default_mss = 1424;
constexpr uint16_t default_window = 40000;
constexpr uint16_t default_retry_timeout = 10;

// The real-time clock at boot, in nanoseconds; 0 until the first open makes
// it. Concurrent first opens may each compute it: any one is kept.
std::atomic<uint64_t> boot_time{0};

// Runs steps on the session's page under the stack's core lock.
template <typename Steps>
int on_session(const qorl_tcp_session* session, Steps&& steps) {
    qorl_tcp* tcp = session->stack;
    return qorl::cores::locked(tcp, qorl::cores::tcp::unlock_message, [&] {
        // A failed selection ends here, so that no slot runs on a session selected earlier.
        // Otherwise the return value of steps becomes the result.
        if (tcp->select_session(tcp, session->index) < 0) {
            return -1;
        }
        return steps(tcp);
    });
}

bool usable(const qorl_tcp_session* session) {
    return session != nullptr && session->stack != nullptr;
}

// A getter of the selected session.
template <typename Slot, typename T>
int get_value(const qorl_tcp_session* session, Slot slot, T* out) {
    // The slot is a pointer to a member of qorl_tcp, so one template serves outputs of different
    // widths; T comes from out and must match the slot's signature. The slot is called directly,
    // so this form is for slots that the backend fills.
    if (!usable(session) || out == nullptr) {
        return fail(EINVAL);
    }
    return on_session(session, [&](qorl_tcp* tcp) { return (tcp->*slot)(tcp, out); });
}

// Low byte first, independent of the host: 0x1F90 with a count of 2 gives 90 1F. The count must
// not exceed 8, since shifting a 64-bit value by 64 or more is undefined.
void put_le(unsigned char* bytes, uint64_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

int clock_ns(clockid_t clock, uint64_t* ns) {
    timespec now{};
    // Negative parts are refused before the casts, which would turn them into huge unsigned
    // values.
    if (clock_gettime(clock, &now) != 0 || now.tv_sec < 0 || now.tv_nsec < 0) {
        return -1;
    }
    return qorl_utils_timespec_to_ns(static_cast<uint64_t>(now.tv_sec),
                                     static_cast<uint64_t>(now.tv_nsec), ns);
}

// SHA-256 over the 16-byte input laid out by initial_sequence_number. The size must be at least 8,
// since size - 8 is unsigned and would wrap. The output needs room for the full digest, although
// the caller uses only its first four bytes.
bool digest(const unsigned char* input, size_t size, unsigned char* output) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) {
        return false;
    }
    unsigned int length = 0;
    // One update per value, in the order the sequence number is defined by.
    const bool done = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, input, 4) == 1 &&
                      EVP_DigestUpdate(context, input + 4, 2) == 1 &&
                      EVP_DigestUpdate(context, input + 6, 2) == 1 &&
                      EVP_DigestUpdate(context, input + 8, size - 8) == 1 &&
                      EVP_DigestFinal_ex(context, output, &length) == 1;
    EVP_MD_CTX_free(context);
    return done && length >= 4;
}

// The initial sequence number of a connection: the real-time clock at 1/64 of
// its nanosecond rate, offset by a digest of the peer, the ports and the boot
// time. EINVAL when the clocks give no boot time (the real-time clock not later
// than the monotonic one, or the first second after boot) or the digest fails.
int initial_sequence_number(uint32_t peer_address, uint16_t source_port, uint16_t peer_port,
                            uint32_t* number) {
    uint64_t real = 0;
    uint64_t up = 0;
    // real must be strictly greater, so that real - up neither wraps nor gives 0, the value that
    // marks boot_time as not yet made.
    if (clock_ns(CLOCK_REALTIME, &real) != 0 || clock_ns(CLOCK_MONOTONIC, &up) != 0 || real <= up) {
        QORL_LOG(0, "Failed to generate seqnum");
        return fail(EINVAL);
    }
    uint64_t expected = 0;
    // Stores only while boot_time is still 0. The later load gives every thread the value that
    // won, so the same addresses and ports keep the same digest for the life of the process, even
    // if the real-time clock is set meanwhile.
    boot_time.compare_exchange_strong(expected, real - up);
    unsigned char input[16];
    put_le(input, peer_address, 4);
    put_le(input + 4, source_port, 2);
    put_le(input + 6, peer_port, 2);
    put_le(input + 8, boot_time.load(), 8);
    unsigned char output[EVP_MAX_MD_SIZE];
    if (!digest(input, sizeof input, output)) {
        QORL_LOG(0, "Failed to generate seqnum");
        return fail(EINVAL);
    }
    // The first four digest bytes as a 32-bit value, low byte first. It is added to the clock
    // shifted right by 6, where one step is 64 ns; keeping the low 32 bits makes that part wrap
    // after 2^32 * 64 ns, about 275 seconds. The sum wraps too, which fits sequence numbers, as
    // they count modulo 2^32.
    const uint32_t offset =
        static_cast<uint32_t>(output[0]) | static_cast<uint32_t>(output[1]) << 8 |
        static_cast<uint32_t>(output[2]) << 16 | static_cast<uint32_t>(output[3]) << 24;
    *number = static_cast<uint32_t>(real >> 6) + offset;
    return 0;
}

// Shared by connect (active 1) and listen (active 0, peer address and port 0). A listening session
// is given no peer, so its sequence number varies only with the source port, the boot time and the
// clock.
int open(const qorl_tcp_session* session, uint8_t active, uint32_t peer_address, uint16_t peer_port,
         const qorl_tcp_session_parameters* parameters) {
    return on_session(session, [&](qorl_tcp* tcp) {
        const uint16_t count = tcp->get_session_count(tcp);
        // A copy, so that the caller's parameters stay as they were and can be used again with
        // their zeros still meaning default.
        qorl_tcp_session_parameters resolved = *parameters;
        // A count of 0 (a failed read) makes the port generator refuse with
        // EINVAL rather than divide by it.
        if (resolved.source_port == 0 &&
            qorl_utils_generate_source_port(count, session->index, &resolved.source_port) != 0) {
            return -1;
        }
        if (resolved.mss == 0) {
            resolved.mss = default_mss;
        }
        // 0 already means default, so a window of 0 has its own marker: 65535 becomes 0, 0 becomes
        // 40000 and 1000 stays 1000. The else matters: with two separate tests, 65535 would become
        // 0 and then 40000.
        if (resolved.window == QORL_TCP_ZERO_WINDOW) {
            resolved.window = 0;
        } else if (resolved.window == 0) {
            resolved.window = default_window;
        }
        if (resolved.retry_timeout == 0) {
            resolved.retry_timeout = default_retry_timeout;
        }
        uint32_t number = 0;
        if (initial_sequence_number(peer_address, resolved.source_port, peer_port, &number) != 0) {
            return -1;
        }
        return tcp->open_session(tcp, active, peer_address, peer_port, number, &resolved);
    });
}

}  // namespace

extern "C" {

int qorl_tcp_session_get_state(const qorl_tcp_session* session, qorl_tcp_state* state) {
    if (!usable(session) || state == nullptr) {
        return fail(EINVAL);
    }
    uint32_t status = 0;
    return on_session(session, [&](qorl_tcp* tcp) {
        if (tcp->get_session_status(tcp, &status) != 0) {
            return -1;
        }
        // Folds twelve status values into four states: 0 closed, 1 to 3 opening, 4 established, 5
        // to 11 closing. Each upper bound relies on the tests before it, so a new branch must go
        // in at its place in the order. On failure the caller's state is left unwritten.
        if (status == 0) {
            *state = QORL_TCP_STATE_CLOSED;
        } else if (status <= 3) {
            *state = QORL_TCP_STATE_OPENING;
        } else if (status == 4) {
            *state = QORL_TCP_STATE_ESTABLISHED;
        } else if (status <= 11) {
            *state = QORL_TCP_STATE_CLOSING;
        } else {
            // No state of the core has this number: the register is not
            // to be trusted.
            return fail(EIO);
        }
        return 0;
    });
}

int qorl_tcp_session_connect(const qorl_tcp_session* session, const qorl_ipv4_address* peer,
                             uint16_t peer_port, const qorl_tcp_session_parameters* parameters) {
    // A NULL peer would otherwise read as 0.0.0.0 and open towards it.
    if (!usable(session) || peer == nullptr || parameters == nullptr) {
        return fail(EINVAL);
    }
    // Whatever the conversion does to errno is undone, so that it cannot be mistaken for an error
    // of the open.
    const int saved = errno;
    const uint32_t address = qorl_ipv4_address_to_int(peer);
    errno = saved;
    return open(session, 1, address, peer_port, parameters);
}

int qorl_tcp_session_listen(const qorl_tcp_session* session,
                            const qorl_tcp_session_parameters* parameters) {
    if (!usable(session) || parameters == nullptr) {
        return fail(EINVAL);
    }
    return open(session, 0, 0, 0, parameters);
}

int qorl_tcp_session_close(const qorl_tcp_session* session) {
    if (!usable(session)) {
        return fail(EINVAL);
    }
    return on_session(session, [](qorl_tcp* tcp) { return tcp->close_session(tcp); });
}

int qorl_tcp_session_reset(const qorl_tcp_session* session) {
    if (!usable(session)) {
        return fail(EINVAL);
    }
    return on_session(session, [](qorl_tcp* tcp) { return tcp->reset_session(tcp); });
}

int qorl_tcp_session_set_window_size(const qorl_tcp_session* session, uint16_t window) {
    if (!usable(session)) {
        return fail(EINVAL);
    }
    // The window goes to the slot as given: unlike at open, 0 is not replaced by a default and
    // 65535 is not turned into 0.
    return on_session(
        session, [window](qorl_tcp* tcp) { return tcp->set_session_window_size(tcp, window); });
}

int qorl_tcp_session_get_window_size(const qorl_tcp_session* session, uint16_t* window) {
    return get_value(session, &qorl_tcp::get_session_window_size, window);
}

int qorl_tcp_session_get_init_seqnum(const qorl_tcp_session* session, uint32_t* seqnum) {
    return get_value(session, &qorl_tcp::get_session_init_seqnum, seqnum);
}

int qorl_tcp_session_get_source_port(const qorl_tcp_session* session, uint16_t* port) {
    return get_value(session, &qorl_tcp::get_source_port, port);
}

int qorl_tcp_session_getpeername(const qorl_tcp_session* session, qorl_ipv4_endpoint* peer) {
    if (!usable(session) || peer == nullptr) {
        return fail(EINVAL);
    }
    return on_session(session, [&](qorl_tcp* tcp) {
        // Both values are read into locals first, so that a failed read leaves peer untouched. One
        // hold of the lock keeps address and port from the same selection.
        uint32_t address = 0;
        uint16_t port = 0;
        if (tcp->get_peer_address(tcp, &address) != 0 || tcp->get_peer_port(tcp, &port) != 0) {
            return -1;
        }
        qorl_ipv4_address_from_int(address, &peer->address);
        peer->port = port;
        return 0;
    });
}

}  // extern "C"

namespace {

// A value of the selected session into its member; an empty slot leaves the
// member as the caller set it.
template <typename T>
int read_into(qorl_tcp* tcp, int (*qorl_tcp::*slot)(qorl_tcp*, T*), T* member) {
    // Counts as success, so that a backend without this value does not end the chain in
    // qorl_tcp_session_get_statistics_. A caller who wants to recognise missing values must preset
    // the members.
    if (tcp->*slot == nullptr) {
        return 0;
    }
    return (tcp->*slot)(tcp, member);
}

}  // namespace

extern "C" int qorl_tcp_session_get_statistics_(const qorl_tcp_session* session,
                                                qorl_tcp_session_statistics* statistics,
                                                size_t size) {
    if (!usable(session) || statistics == nullptr) {
        return fail(EINVAL);
    }
    // A smaller size is refused before anything is written, as the reads below would run past the
    // caller's struct. A larger one passes, and the bytes beyond the known struct stay untouched.
    if (size < sizeof(qorl_tcp_session_statistics)) {
        QORL_LOG(1, "Invalid size of statistics");
        return fail(EINVAL);
    }
    qorl_tcp_session_statistics* s = statistics;
    // All members are read under one selection and one hold of the lock. When a read fails, the &&
    // chain skips the rest: members before it hold new values and later ones still hold the
    // caller's, so after -1 the struct is a mixture.
    return on_session(session, [s](qorl_tcp* tcp) {
        // In member order; the first failure ends the sequence.
        const bool read =
            read_into(tcp, &qorl_tcp::get_retry_memory_mask, &s->retry_memory_mask) == 0 &&
            read_into(tcp, &qorl_tcp::get_status, &s->status) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_next_sequence_number, &s->rx_next_sequence_number) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_rx_last_ack, &s->rx_last_ack) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_next_sequence_number, &s->tx_next_sequence_number) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_tx_last_ack, &s->tx_last_ack) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_out_of_sequence_max, &s->rx_out_of_sequence_max) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_retry_current_seqnum, &s->retry_current_seqnum) == 0 &&
            read_into(tcp, &qorl_tcp::get_retry_current_count, &s->retry_current_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_retry_current_date, &s->retry_current_date) == 0 &&
            read_into(tcp, &qorl_tcp::get_retry_memory_write_pointer,
                      &s->retry_memory_write_pointer) == 0 &&
            read_into(tcp, &qorl_tcp::get_retry_memory_read_pointer,
                      &s->retry_memory_read_pointer) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_split_size, &s->tx_split_size) == 0 &&
            read_into(tcp, &qorl_tcp::get_remote_mss, &s->remote_mss) == 0 &&
            read_into(tcp, &qorl_tcp::get_remote_window_size, &s->remote_window_size) == 0 &&
            read_into(tcp, &qorl_tcp::get_remote_window_scale_factor,
                      &s->remote_window_scale_factor) == 0 &&
            read_into(tcp, &qorl_tcp::get_remote_timestamp_enabled, &s->remote_timestamp_enabled) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_remote_timestamp_value, &s->remote_timestamp_value) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_rx_segment_count, &s->rx_segment_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_dropped_segment_count, &s->rx_dropped_segment_count) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_rx_out_of_sequence_segment_count,
                      &s->rx_out_of_sequence_segment_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_split_count, &s->tx_split_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_state_management_packet_count,
                      &s->tx_state_management_packet_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_ack_only_count, &s->tx_ack_only_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_discarded_count, &s->rx_discarded_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_retry_count, &s->retry_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_user_packet_count, &s->rx_user_packet_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_user_byte_count, &s->rx_user_byte_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_user_packet_count, &s->tx_user_packet_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_user_byte_count, &s->tx_user_byte_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_user_drop_count, &s->tx_user_drop_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_rx_user_reordering_packet_count,
                      &s->rx_user_reordering_packet_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_congestion_control_send_fast_retransmit,
                      &s->congestion_control_send_fast_retransmit) == 0 &&
            read_into(tcp, &qorl_tcp::get_congestion_control_dupplicate_ack_count,
                      &s->congestion_control_dupplicate_ack_count) == 0 &&
            read_into(tcp, &qorl_tcp::get_congestion_control_state, &s->congestion_control_state) ==
                0 &&
            read_into(tcp, &qorl_tcp::get_congestion_window, &s->congestion_window) == 0 &&
            read_into(tcp, &qorl_tcp::get_congestion_threshold, &s->congestion_threshold) == 0 &&
            read_into(tcp, &qorl_tcp::get_congestion_recover_seqnum,
                      &s->congestion_recover_seqnum) == 0 &&
            read_into(tcp, &qorl_tcp::get_credit_event_sent, &s->credit_event_sent) == 0 &&
            read_into(tcp, &qorl_tcp::get_tx_user_byte_count_sent, &s->tx_user_byte_count_sent) ==
                0;
        return read ? 0 : -1;
    });
}

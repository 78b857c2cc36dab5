// Public UDP stack and session functions: argument checks, the call forms, the
// session search, opens with their generated ports, and the counters, built on
// the backends' slots. Session operations select their page and run under the
// stack's core lock.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "frame.h"
#include "hardware_ids.h"
#include "qorl/cores_c/address.h"
#include "qorl/cores_c/udp.h"
#include "udp/udp_object.h"
#include "utils/utils.h"

using qorl::cores::backend_row;
using qorl::cores::fail;
using qorl::cores::query;
using qorl::cores::single_step;

namespace {

constexpr const char* unlock_message = qorl::cores::udp::unlock_message;

// The session page selects hold 8 bits: sessions past 255 cannot be reached.
constexpr uint32_t selectable_sessions = 256;

// Binds the shared unlock message, so the callers below supply only the stack and their steps.
template <typename Steps>
int under_lock(const qorl_udp* udp, Steps&& steps) {
    return qorl::cores::locked(udp, unlock_message, steps);
}

// A zeroed session has a null stack and is refused here. The public session calls test this first,
// because on_session follows the stack pointer unchecked.
template <typename Session>
bool usable(const Session* session) {
    return session != nullptr && session->stack != nullptr;
}

// What tells the two directions apart: the count, select and status slots.
struct direction {
    // Each member points to a slot of qorl_udp that itself holds a function pointer, so a call
    // takes two steps: udp->*d.count fetches the backend's function, and (udp) then calls it.
    uint16_t (*qorl_udp::*count)(qorl_udp*);
    // Failure is a negative result here, whereas the status slot fails with any non-zero one; the
    // callers test each accordingly.
    int (*qorl_udp::*select)(qorl_udp*, uint16_t);
    int (*qorl_udp::*status)(qorl_udp*, uint32_t*);
};

// All three slots must belong to the same direction. The receive and transmit slots have identical
// types, so the compiler would not notice a mixture.
constexpr direction receiving{&qorl_udp::get_rx_session_count, &qorl_udp::select_rx_session,
                              &qorl_udp::get_rx_session_status};
constexpr direction transmitting{&qorl_udp::get_tx_session_count, &qorl_udp::select_tx_session,
                                 &qorl_udp::get_tx_session_status};

// Runs steps on the session's page under the stack's core lock.
template <typename Session, typename Steps>
int on_session(const Session* session, const direction& d, Steps&& steps) {
    qorl_udp* udp = session->stack;
    return under_lock(udp, [&] {
        // The selection and the steps share one lock, because the page is state of the stack and
        // not of the session handle: another thread's selection in between would send the steps to
        // its session. A failed selection skips the steps.
        if ((udp->*d.select)(udp, session->index) < 0) {
            return -1;
        }
        return steps(udp);
    });
}

// Only builds a handle from the index and the stack; it neither selects the session nor looks at
// its status, so a session already open can be fetched too. With a count of 4, index 3 passes and
// 4 gives ERANGE.
template <typename Session>
int get_session(qorl_udp* udp, uint16_t index, Session* session, const direction& d) {
    if (udp == nullptr || session == nullptr) {
        return fail(EINVAL);
    }
    uint16_t count = 0;
    if (qorl::cores::read_count(udp, d.count, &count) != 0) {
        return -1;
    }
    if (index >= count) {
        return fail(ERANGE);
    }
    *session = Session{index, udp};
    return 0;
}

// Walks the sessions from index 0 and returns the lowest one whose status is 0. The session is not
// reserved: it stays available until it is opened, so two callers searching before either opens
// can be given the same one.
template <typename Session>
int get_available(qorl_udp* udp, Session* session, const direction& d) {
    if (udp == nullptr || session == nullptr) {
        return fail(EINVAL);
    }
    uint16_t sessions = 0;
    if (qorl::cores::read_count(udp, d.count, &sessions) != 0) {
        return -1;
    }
    // A stack reporting 1000 sessions is searched only from 0 to 255, as higher indices do not fit
    // the page select. With 16 sessions the limit has no effect.
    const uint32_t count = std::min<uint32_t>(sessions, selectable_sessions);
    return under_lock(udp, [&] {
        for (uint32_t index = 0; index < count; ++index) {
            uint32_t status = 0;
            // Select comes first because the status slot reads whichever session is in view. An
            // error ends the whole search instead of moving on, so a broken read is not reported
            // as a lack of free sessions.
            if ((udp->*d.select)(udp, static_cast<uint16_t>(index)) < 0 ||
                (udp->*d.status)(udp, &status) != 0) {
                return -1;
            }
            if (status == 0) {
                *session = Session{static_cast<uint16_t>(index), udp};
                return 0;
            }
        }
        // Reached when every session searched has a non-zero status. ESRCH lets the caller tell a
        // full stack from an access error.
        return fail(ESRCH);
    });
}

template <typename Session>
int get_state(const Session* session, uint32_t* state, const direction& d) {
    if (!usable(session) || state == nullptr) {
        return fail(EINVAL);
    }
    // The status is passed on as the backend gives it; get_available treats 0 as free, and other
    // values are not interpreted here.
    return on_session(session, d, [&](qorl_udp* udp) { return (udp->*d.status)(udp, state); });
}

// A value of the selected session.
template <typename Session, typename T>
int get_value(const Session* session, const direction& d, int (*qorl_udp::*slot)(qorl_udp*, T*),
              T* out) {
    // Checks the handle and the destination but not the slot, which is called directly below, so a
    // backend has to fill each slot used with this helper.
    if (!usable(session) || out == nullptr) {
        return fail(EINVAL);
    }
    return on_session(session, d, [&](qorl_udp* udp) { return (udp->*slot)(udp, out); });
}

// The parameters with a port of 0 replaced by one from the session's band. A
// count of 0 (a failed read) makes the generator refuse with EINVAL rather
// than divide by it.
int resolve_port(qorl_udp* udp, uint16_t (*qorl_udp::*count)(qorl_udp*), uint16_t index,
                 const qorl_udp_session_parameters* parameters,
                 qorl_udp_session_parameters* resolved) {
    *resolved = *parameters;
    // A port chosen by the caller is kept as given and the session count is not read at all; only
    // 0 asks for a generated one.
    if (resolved->port != 0) {
        return 0;
    }
    return qorl_utils_generate_source_port((udp->*count)(udp), index, &resolved->port);
}

// Serves both the unicast and the multicast call, which have checked the session and the
// parameters beforehand. The port is resolved with the session already selected and the lock held,
// so a generated port and the open form one step.
int listen(const qorl_udp_rx_session* session, bool multicast, uint32_t group,
           const qorl_udp_session_parameters* parameters) {
    return on_session(session, receiving, [&](qorl_udp* udp) {
        // A separate copy takes the generated port. The caller's parameters are const and keep
        // their 0, so using them again for another session generates a port for that session.
        qorl_udp_session_parameters resolved{};
        if (resolve_port(udp, &qorl_udp::get_rx_session_count, session->index, parameters,
                         &resolved) != 0) {
            return -1;
        }
        return udp->open_rx_session(udp, multicast, group, &resolved);
    });
}

// An address argument as its integer, errno kept.
uint32_t address_of(const qorl_ipv4_address* address) {
    const int saved = errno;
    const uint32_t value = qorl_ipv4_address_to_int(address);
    errno = saved;
    return value;
}

// Counters of one record, in member order: an empty slot leaves its member as
// the caller set it; the first failure ends the sequence.
template <typename Record>
struct counter {
    // May be null when a backend lacks the counter; read_counters tests for that before calling.
    int (*qorl_udp::*slot)(qorl_udp*, uint32_t*);
    uint32_t Record::*member;
};

// Taking the table by reference lets n be deduced from it, so a row added to a table is read
// without changing any count. On failure the members before the failing one have already been
// written.
template <typename Record, size_t n>
int read_counters(qorl_udp* udp, const counter<Record> (&counters)[n], Record* record) {
    for (const counter<Record>& c : counters) {
        // The null test has to stand first, as it prevents the call through an empty slot. If only
        // the drop counter is missing, packets and bytes are filled in, the drop member keeps its
        // value and the result is still 0.
        if (udp->*c.slot != nullptr && (udp->*c.slot)(udp, &(record->*c.member)) != 0) {
            return -1;
        }
    }
    return 0;
}

// The order of rows is the order of the reads: when the drop counter fails, the packet and byte
// counts are already in the record.
constexpr counter<qorl_udp_rx_session_statistics> rx_counters[] = {
    {&qorl_udp::get_rx_user_packet_count, &qorl_udp_rx_session_statistics::rx_user_packet_count},
    {&qorl_udp::get_rx_user_byte_count, &qorl_udp_rx_session_statistics::rx_user_byte_count},
    {&qorl_udp::get_rx_user_drop_count, &qorl_udp_rx_session_statistics::rx_user_drop_count},
};

// Used with the transmitting direction only; paired with receiving, the counters would be read
// with a receive session selected.
constexpr counter<qorl_udp_tx_session_statistics> tx_counters[] = {
    {&qorl_udp::get_tx_user_packet_count, &qorl_udp_tx_session_statistics::tx_user_packet_count},
    {&qorl_udp::get_tx_user_byte_count, &qorl_udp_tx_session_statistics::tx_user_byte_count},
    {&qorl_udp::get_tx_user_error_count, &qorl_udp_tx_session_statistics::tx_user_error_count},
};

// The size check of the statistics calls.
bool size_ok(size_t size, size_t needed) {
    // Only a size that is too small is refused. A larger one passes, and the bytes beyond the
    // known members are not written.
    if (size < needed) {
        QORL_LOG(1, "Invalid size of statistics");
        return false;
    }
    return true;
}

template <typename Session, typename Record, size_t n>
int session_statistics(const Session* session, const direction& d,
                       const counter<Record> (&counters)[n], Record* record, size_t size) {
    // Both checks precede the lock, so a bad argument neither waits for the core nor changes the
    // selected page.
    if (!usable(session) || record == nullptr) {
        return fail(EINVAL);
    }
    if (!size_ok(size, sizeof(Record))) {
        return fail(EINVAL);
    }
    return on_session(session, d,
                      [&](qorl_udp* udp) { return read_counters(udp, counters, record); });
}

}  // namespace

extern "C" {

// Each row ties a hardware id to the function that builds the stack for it, so supporting a
// further core takes a new row here.
qorl_udp* qorl_udp_create(qorl_hw_core* stack) {
    static constexpr backend_row<qorl_udp> backends[] = {
        {qorl::cores::hardware_ids::udp_ull, qorl_udp_create_from_qrudp_ip_10g_ull},
        {qorl::cores::hardware_ids::udp_std, qorl_udp_create_from_udp_multi_stack},
    };
    return qorl::cores::create_backend(stack, backends);
}

void qorl_udp_destroy(qorl_udp* udp) {
    qorl::cores::destroy(udp);
}

// A size of 0 is refused up front, as is a backend without a name slot.
int64_t qorl_udp_get_name(qorl_udp* udp, char* buffer, size_t size) {
    if (udp == nullptr || udp->get_name == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    return qorl::cores::read_name_locked(udp, buffer, size);
}

// Calls the slot directly, without the core lock that the session calls take.
int qorl_udp_get_mtu(qorl_udp* udp, uint16_t* mtu) {
    if (udp == nullptr || udp->get_mtu == nullptr || mtu == nullptr) {
        return fail(EINVAL);
    }
    return udp->get_mtu(udp, mtu);
}

// The plain bool leaves no room for an error code, unlike the checksum query below, which returns
// a status and writes its answer through a pointer.
bool qorl_udp_is_safe_mode_enabled(qorl_udp* udp) {
    return query(udp, &qorl_udp::is_safe_mode_enabled, false);
}
int qorl_udp_enable_safe_mode(qorl_udp* udp) {
    return single_step(udp, &qorl_udp::enable_safe_mode);
}
int qorl_udp_disable_safe_mode(qorl_udp* udp) {
    return single_step(udp, &qorl_udp::disable_safe_mode);
}
int qorl_udp_is_checksum_verification_enabled(qorl_udp* udp, bool* enabled) {
    return qorl::cores::single_step_into(udp, &qorl_udp::is_checksum_verification_enabled, enabled);
}
int qorl_udp_enable_checksum_verification(qorl_udp* udp) {
    return single_step(udp, &qorl_udp::enable_checksum_verification);
}
int qorl_udp_disable_checksum_verification(qorl_udp* udp) {
    return single_step(udp, &qorl_udp::disable_checksum_verification);
}

uint16_t qorl_udp_get_rx_session_count(qorl_udp* udp) {
    return query(udp, &qorl_udp::get_rx_session_count, uint16_t{0});
}
uint16_t qorl_udp_get_tx_session_count(qorl_udp* udp) {
    return query(udp, &qorl_udp::get_tx_session_count, uint16_t{0});
}

int qorl_udp_get_rx_session(qorl_udp* udp, uint16_t index, qorl_udp_rx_session* session) {
    return get_session(udp, index, session, receiving);
}
int qorl_udp_get_tx_session(qorl_udp* udp, uint16_t index, qorl_udp_tx_session* session) {
    return get_session(udp, index, session, transmitting);
}

int qorl_udp_get_available_rx_session(qorl_udp* udp, qorl_udp_rx_session* session) {
    return get_available(udp, session, receiving);
}
int qorl_udp_get_available_tx_session(qorl_udp* udp, qorl_udp_tx_session* session) {
    return get_available(udp, session, transmitting);
}

int qorl_udp_get_statistics_(qorl_udp* udp, qorl_udp_statistics* statistics, size_t size) {
    if (udp == nullptr || statistics == nullptr) {
        return fail(EINVAL);
    }
    // The minimum is a literal here, while session_statistics takes it from sizeof(Record), so it
    // does not follow a change of the structure by itself.
    if (!size_ok(size, 8)) {
        return fail(EINVAL);
    }
    // These counters belong to the whole stack, so no session page is selected. As in
    // read_counters, an empty slot leaves its member as the caller set it, and a failure of the
    // first read skips the second.
    return under_lock(udp, [&] {
        if (udp->get_rx_udp_checksum_errors != nullptr &&
            udp->get_rx_udp_checksum_errors(udp, &statistics->rx_udp_checksum_errors) != 0) {
            return -1;
        }
        if (udp->get_rx_fifo_maximum_packet_count != nullptr &&
            udp->get_rx_fifo_maximum_packet_count(udp, &statistics->rx_fifo_maximum_packet_count) !=
                0) {
            return -1;
        }
        return 0;
    });
}

// ---- Receive sessions ----

int qorl_udp_rx_session_get_state(const qorl_udp_rx_session* session, uint32_t* state) {
    return get_state(session, state, receiving);
}

int qorl_udp_rx_session_listen(const qorl_udp_rx_session* session,
                               const qorl_udp_session_parameters* parameters) {
    if (!usable(session) || parameters == nullptr) {
        return fail(EINVAL);
    }
    // The group of 0 only fills the argument, since multicast is false.
    return listen(session, false, 0, parameters);
}

int qorl_udp_rx_session_listen_multicast(const qorl_udp_rx_session* session,
                                         const qorl_ipv4_address* group,
                                         const qorl_udp_session_parameters* parameters) {
    // A NULL group would otherwise read as 0.0.0.0 and join it.
    if (!usable(session) || group == nullptr || parameters == nullptr) {
        return fail(EINVAL);
    }
    // The address is converted before listen takes the lock, so only the port and the open are
    // handled under it.
    return listen(session, true, address_of(group), parameters);
}

// The status is not checked first; the request goes to the backend whether or not the session is
// open. The handle is not changed and can be used to listen again.
int qorl_udp_rx_session_close(const qorl_udp_rx_session* session) {
    if (!usable(session)) {
        return fail(EINVAL);
    }
    return on_session(session, receiving, [](qorl_udp* udp) { return udp->close_rx_session(udp); });
}

int qorl_udp_rx_session_get_source_port(const qorl_udp_rx_session* session, uint16_t* port) {
    return get_value(session, receiving, &qorl_udp::get_rx_source_port, port);
}

int qorl_udp_rx_session_get_statistics_(const qorl_udp_rx_session* session,
                                        qorl_udp_rx_session_statistics* statistics, size_t size) {
    return session_statistics(session, receiving, rx_counters, statistics, size);
}

// ---- Transmit sessions ----

int qorl_udp_tx_session_get_state(const qorl_udp_tx_session* session, uint32_t* state) {
    return get_state(session, state, transmitting);
}

int qorl_udp_tx_session_connect(const qorl_udp_tx_session* session, const qorl_ipv4_address* peer,
                                uint16_t peer_port, const qorl_udp_session_parameters* parameters) {
    // A NULL peer would otherwise read as 0.0.0.0 and connect towards it.
    if (!usable(session) || peer == nullptr || parameters == nullptr) {
        return fail(EINVAL);
    }
    // Converted outside the locked step and captured by it, which keeps the time under the lock to
    // the register work.
    const uint32_t address = address_of(peer);
    return on_session(session, transmitting, [&](qorl_udp* udp) {
        qorl_udp_session_parameters resolved{};
        // The transmit count has to be used here, since the generator works out the session's band
        // from the count and the index together. A failure returns before the open, so no session
        // is opened with port 0.
        if (resolve_port(udp, &qorl_udp::get_tx_session_count, session->index, parameters,
                         &resolved) != 0) {
            return -1;
        }
        // peer_port is passed as given: the replacement of 0 applies only to the port inside the
        // parameters.
        return udp->open_tx_session(udp, address, peer_port, &resolved);
    });
}

int qorl_udp_tx_session_close(const qorl_udp_tx_session* session) {
    if (!usable(session)) {
        return fail(EINVAL);
    }
    return on_session(session, transmitting,
                      [](qorl_udp* udp) { return udp->close_tx_session(udp); });
}

int qorl_udp_tx_session_get_source_port(const qorl_udp_tx_session* session, uint16_t* port) {
    return get_value(session, transmitting, &qorl_udp::get_tx_source_port, port);
}

int qorl_udp_tx_session_getpeername(const qorl_udp_tx_session* session, qorl_ipv4_endpoint* peer) {
    if (!usable(session) || peer == nullptr) {
        return fail(EINVAL);
    }
    return on_session(session, transmitting, [&](qorl_udp* udp) {
        // Address and port are collected in locals, so peer is written only after both reads
        // succeeded and never holds a new address beside an old port.
        uint32_t address = 0;
        uint16_t port = 0;
        if (udp->get_tx_peer_address(udp, &address) != 0 ||
            udp->get_tx_peer_port(udp, &port) != 0) {
            return -1;
        }
        qorl_ipv4_address_from_int(address, &peer->address);
        peer->port = port;
        return 0;
    });
}

int qorl_udp_tx_session_get_statistics_(const qorl_udp_tx_session* session,
                                        qorl_udp_tx_session_statistics* statistics, size_t size) {
    // Table and direction must agree: the direction selects the transmit page that the slots in
    // tx_counters then read from.
    return session_statistics(session, transmitting, tx_counters, statistics, size);
}

}  // extern "C"

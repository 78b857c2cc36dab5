// Public TCP stack functions: argument checks, the call forms and the session
// search and counters built on the backends' slots.
#include <cerrno>
#include <cstdlib>

#include "frame.h"
#include "hardware_ids.h"
#include "qorl/cores_c/tcp.h"
#include "tcp/tcp_object.h"

using qorl::cores::backend_row;
using qorl::cores::fail;
using qorl::cores::query;
using qorl::cores::single_step;
using qorl::cores::single_step_into;

namespace {

// Puts a C interface over the slots of a backend object chosen for the stack core. Most functions
// only name a slot and pass it to a shared helper: query for plain answers, single_step for
// commands and single_step_into for values. The session search, the statistics and the name are
// written out, since they need several slots or further checks. A session handed out here is an
// index plus the stack pointer, so it is usable only while the stack object exists.
constexpr const char* unlock_message = qorl::cores::tcp::unlock_message;

using counter_slot = int (*qorl_tcp::*)(qorl_tcp*, uint32_t*);

// Ties a slot to the member that receives its value, both as pointers to members, so that
// qorl_tcp_get_statistics_ can read the counters in one loop.
struct counter {
    counter_slot slot;
    uint32_t qorl_tcp_statistics::*member;
};

// Row order is read order, which decides what is already filled in when a read fails. A new
// counter needs only a row, provided its slot has the counter_slot signature and its member is a
// uint32_t.
constexpr counter counters[] = {
    {&qorl_tcp::get_rx_tcp_checksum_errors, &qorl_tcp_statistics::rx_tcp_checksum_errors},
    {&qorl_tcp::get_rx_fifo_backressure, &qorl_tcp_statistics::rx_fifo_backressure},
    {&qorl_tcp::get_rx_fifo_maximum_packet_count,
     &qorl_tcp_statistics::rx_fifo_maximum_packet_count},
    {&qorl_tcp::get_rx_fifo_used_packet_count, &qorl_tcp_statistics::rx_fifo_used_packet_count},
    {&qorl_tcp::get_rx_fifo_max_available_words, &qorl_tcp_statistics::rx_fifo_max_available_words},
    {&qorl_tcp::get_rx_fifo_used_words, &qorl_tcp_statistics::rx_fifo_used_words},
    {&qorl_tcp::get_rx_reordering_count, &qorl_tcp_statistics::rx_reordering_count},
    {&qorl_tcp::get_rx_reordering_recovered_packet_count,
     &qorl_tcp_statistics::rx_reordering_recovered_packet_count},
    {&qorl_tcp::get_rx_reordering_stored_packet_count,
     &qorl_tcp_statistics::rx_reordering_stored_packet_count},
    {&qorl_tcp::get_rx_reordering_out_of_buffer_packet_count,
     &qorl_tcp_statistics::rx_reordering_out_of_buffer_packet_count},
    {&qorl_tcp::get_rx_reordering_multigap_packet_count,
     &qorl_tcp_statistics::rx_reordering_multigap_packet_count},
};

}  // namespace

extern "C" {

qorl_tcp* qorl_tcp_create(qorl_hw_core* stack) {
    // Each row pairs a hardware id with the function that builds the object for that core. Support
    // for a further kind of core needs its own row.
    static constexpr backend_row<qorl_tcp> backends[] = {
        {qorl::cores::hardware_ids::tcp_ull, qorl_tcp_create_from_qrtcp_ip_10g_ull},
        {qorl::cores::hardware_ids::tcp_std, qorl_tcp_create_from_tcp_multi_stack},
    };
    return qorl::cores::create_backend(stack, backends);
}

void qorl_tcp_destroy(qorl_tcp* tcp) {
    qorl::cores::destroy(tcp);
}

int64_t qorl_tcp_get_name(qorl_tcp* tcp, char* buffer, size_t size) {
    if (tcp == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    // Tested apart from the arguments, so that a backend without a name slot gives ENOSYS and not
    // EINVAL.
    if (tcp->get_name == nullptr) {
        return fail(ENOSYS);
    }
    return qorl::cores::read_name_locked(tcp, buffer, size);
}

bool qorl_tcp_has_instant_ack(qorl_tcp* tcp) {
    // false is the fallback handed to query, so a false answer does not tell a disabled feature
    // from a question that could not be answered. The queries below follow the same form.
    return query(tcp, &qorl_tcp::has_instant_ack, false);
}
bool qorl_tcp_is_safe_mode_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::is_safe_mode_enabled, false);
}
bool qorl_tcp_is_checksum_verification_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::is_checksum_verification_enabled, false);
}
bool qorl_tcp_is_passive_close_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::is_passive_close_enabled, false);
}
bool qorl_tcp_drop_tx_packets_if_not_established_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::drop_tx_packets_if_not_established_enabled, false);
}
bool qorl_tcp_oos_seqnum_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::oos_seqnum_enabled, false);
}
bool qorl_tcp_status_events_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::status_events_enabled, false);
}
bool qorl_tcp_credit_events_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::credit_events_enabled, false);
}
bool qorl_tcp_retransmission_external_memory_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::retransmission_external_memory_enabled, false);
}
bool qorl_tcp_retransmission_full_duplex_external_memory_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::retransmission_full_duplex_external_memory_enabled, false);
}
bool qorl_tcp_reordering_enabled(qorl_tcp* tcp) {
    return query(tcp, &qorl_tcp::reordering_enabled, false);
}

int qorl_tcp_get_mss(qorl_tcp* tcp, uint16_t* mss) {
    // The slot's signature and the type of the output must agree: mss is 16 bits wide, while other
    // outputs below have 8 or 32.
    return single_step_into(tcp, &qorl_tcp::get_mss, mss);
}
int qorl_tcp_enable_safe_mode(qorl_tcp* tcp) {
    return single_step(tcp, &qorl_tcp::enable_safe_mode);
}
int qorl_tcp_disable_safe_mode(qorl_tcp* tcp) {
    return single_step(tcp, &qorl_tcp::disable_safe_mode);
}
int qorl_tcp_enable_checksum_verification(qorl_tcp* tcp) {
    return single_step(tcp, &qorl_tcp::enable_checksum_verification);
}
int qorl_tcp_disable_checksum_verification(qorl_tcp* tcp) {
    return single_step(tcp, &qorl_tcp::disable_checksum_verification);
}
int qorl_tcp_get_syn_retry_timeout(qorl_tcp* tcp, uint8_t* timeout) {
    return single_step_into(tcp, &qorl_tcp::get_syn_retry_timeout, timeout);
}
int qorl_tcp_set_syn_retry_timeout(qorl_tcp* tcp, uint8_t timeout) {
    return single_step(tcp, &qorl_tcp::set_syn_retry_timeout, timeout);
}
int qorl_tcp_enable_passive_close(qorl_tcp* tcp) {
    return single_step(tcp, &qorl_tcp::enable_passive_close);
}
int qorl_tcp_disable_passive_close(qorl_tcp* tcp) {
    return single_step(tcp, &qorl_tcp::disable_passive_close);
}
int qorl_tcp_get_maximum_segment_lifetime(qorl_tcp* tcp, uint32_t* lifetime) {
    return single_step_into(tcp, &qorl_tcp::get_maximum_segment_lifetime, lifetime);
}
int qorl_tcp_set_maximum_segment_lifetime(qorl_tcp* tcp, uint32_t lifetime) {
    return single_step(tcp, &qorl_tcp::set_maximum_segment_lifetime, lifetime);
}
int qorl_tcp_get_rx_fifo_size(qorl_tcp* tcp, uint8_t* size) {
    return single_step_into(tcp, &qorl_tcp::get_rx_fifo_size, size);
}
int qorl_tcp_get_retransmission_external_memory_latency(qorl_tcp* tcp, uint8_t* latency) {
    return single_step_into(tcp, &qorl_tcp::get_retransmission_external_memory_latency, latency);
}
int qorl_tcp_get_retransmission_memory_address_width(qorl_tcp* tcp, uint8_t* width) {
    return single_step_into(tcp, &qorl_tcp::get_retransmission_memory_address_width, width);
}
int qorl_tcp_get_retransmission_memory_data_width(qorl_tcp* tcp, uint16_t* width) {
    return single_step_into(tcp, &qorl_tcp::get_retransmission_memory_data_width, width);
}
int qorl_tcp_get_reordering_memory_address_width(qorl_tcp* tcp, uint8_t* width) {
    return single_step_into(tcp, &qorl_tcp::get_reordering_memory_address_width, width);
}
int qorl_tcp_get_reordering_memory_data_width(qorl_tcp* tcp, uint16_t* width) {
    return single_step_into(tcp, &qorl_tcp::get_reordering_memory_data_width, width);
}

uint16_t qorl_tcp_get_session_count(qorl_tcp* tcp) {
    // 0 is the fallback, so a failed read looks like a stack without sessions.
    // qorl_tcp_get_session and qorl_tcp_get_available_session need the difference and use
    // read_count, which returns the failure and the count separately.
    return query(tcp, &qorl_tcp::get_session_count, uint16_t{0});
}

int qorl_tcp_get_session(qorl_tcp* tcp, uint16_t index, qorl_tcp_session* session) {
    if (tcp == nullptr || session == nullptr) {
        return fail(EINVAL);
    }
    uint16_t count = 0;
    if (qorl::cores::read_count(tcp, &qorl_tcp::get_session_count, &count) != 0) {
        return -1;
    }
    // With a count of 16, indexes 0 to 15 pass and 16 gives ERANGE; with a count of 0 none passes.
    // The session is then filled in as plain values, without selecting it on the stack.
    if (index >= count) {
        return fail(ERANGE);
    }
    *session = qorl_tcp_session{index, tcp};
    return 0;
}

int qorl_tcp_get_available_session(qorl_tcp* tcp, qorl_tcp_session* session) {
    if (tcp == nullptr || session == nullptr) {
        return fail(EINVAL);
    }
    uint16_t count = 0;
    if (qorl::cores::read_count(tcp, &qorl_tcp::get_session_count, &count) != 0) {
        return -1;
    }
    return qorl::cores::locked(tcp, unlock_message, [&] {
        // Finds the lowest index whose status is 0, the value qorl_tcp_session_get_state reports
        // as closed. Selection and status read share one hold of the lock, so the status belongs
        // to that index. Nothing is reserved: until the session is opened, a further search can
        // return the same one. A failed read ends the search instead of skipping the index, so
        // ESRCH means that each session was read and none had status 0.
        for (uint32_t index = 0; index < count; ++index) {
            uint32_t status = 0;
            if (tcp->select_session(tcp, static_cast<uint16_t>(index)) < 0 ||
                tcp->get_session_status(tcp, &status) != 0) {
                return -1;
            }
            if (status == 0) {
                *session = qorl_tcp_session{static_cast<uint16_t>(index), tcp};
                return 0;
            }
        }
        return fail(ESRCH);
    });
}

int qorl_tcp_get_statistics_(qorl_tcp* tcp, qorl_tcp_statistics* statistics, size_t size) {
    if (tcp == nullptr || statistics == nullptr) {
        return fail(EINVAL);
    }
    // Refused before the first write, since a smaller struct would be overrun; a larger one
    // passes.
    if (size < sizeof(qorl_tcp_statistics)) {
        QORL_LOG(1, "Invalid size of statistics");
        return fail(EINVAL);
    }
    return qorl::cores::locked(tcp, unlock_message, [&] {
        // No session is selected, as these counters are read for the stack as a whole. An empty
        // slot is skipped and its member keeps the caller's value, so zero the struct first to get
        // 0 for missing counters. After a failure the earlier rows are already written.
        for (const counter& c : counters) {
            if (tcp->*c.slot != nullptr && (tcp->*c.slot)(tcp, &(statistics->*c.member)) != 0) {
                return -1;
            }
        }
        return 0;
    });
}

}  // extern "C"

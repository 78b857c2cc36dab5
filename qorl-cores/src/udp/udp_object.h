// The UDP component object: 33 operation slots in a fixed order (an empty
// slot: the stack kind lacks the operation), then the core the backend drives
// and its register driver.
// Slots 14 to 20 act on the receive session and 23 to 31 on the transmit
// session that the matching select slot brought into view last; the
// component selects first and holds the core lock to the end of the
// operation. Addresses cross the slots as integers whose most significant
// byte is the address's first byte.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "qorl/cores_c/udp.h"
#include "qorl/hw/hw.h"

struct qorl_udp {
    int (*lock)(qorl_udp*);
    // Aborts the process itself when the hardware unlock fails.
    int (*unlock)(qorl_udp*);
    int64_t (*get_name)(qorl_udp*, char*, size_t);
    int (*get_mtu)(qorl_udp*, uint16_t*);
    int (*get_rx_udp_checksum_errors)(qorl_udp*, uint32_t*);
    bool (*is_safe_mode_enabled)(qorl_udp*);
    int (*enable_safe_mode)(qorl_udp*);
    int (*disable_safe_mode)(qorl_udp*);
    int (*is_checksum_verification_enabled)(qorl_udp*, bool*);
    int (*enable_checksum_verification)(qorl_udp*);
    int (*disable_checksum_verification)(qorl_udp*);
    int (*get_rx_fifo_maximum_packet_count)(qorl_udp*, uint8_t*);
    uint16_t (*get_rx_session_count)(qorl_udp*);
    int (*select_rx_session)(qorl_udp*, uint16_t);
    int (*get_rx_session_status)(qorl_udp*, uint32_t*);
    // multicast, group address, parameters with the port resolved.
    int (*open_rx_session)(qorl_udp*, bool, uint32_t, const qorl_udp_session_parameters*);
    int (*close_rx_session)(qorl_udp*);
    int (*get_rx_source_port)(qorl_udp*, uint16_t*);
    int (*get_rx_user_packet_count)(qorl_udp*, uint32_t*);
    int (*get_rx_user_byte_count)(qorl_udp*, uint32_t*);
    int (*get_rx_user_drop_count)(qorl_udp*, uint32_t*);
    uint16_t (*get_tx_session_count)(qorl_udp*);
    int (*select_tx_session)(qorl_udp*, uint16_t);
    int (*get_tx_session_status)(qorl_udp*, uint32_t*);
    // peer address, peer port, parameters with the source port resolved.
    int (*open_tx_session)(qorl_udp*, uint32_t, uint16_t, const qorl_udp_session_parameters*);
    int (*close_tx_session)(qorl_udp*);
    int (*get_tx_source_port)(qorl_udp*, uint16_t*);
    int (*get_tx_peer_address)(qorl_udp*, uint32_t*);
    int (*get_tx_peer_port)(qorl_udp*, uint16_t*);
    int (*get_tx_user_packet_count)(qorl_udp*, uint32_t*);
    int (*get_tx_user_byte_count)(qorl_udp*, uint32_t*);
    int (*get_tx_user_error_count)(qorl_udp*, uint32_t*);
    void (*destroy)(qorl_udp*);
    // ULL: the UDP sub-core (the tree's), driven through its registers by the
    // backend itself; STD: the stack core.
    qorl_hw_core* core;
    // STD: the udp_multi_stack driver; ULL: none.
    void* driver;
};

// Backends; NULL with errno when the stack does not fit.
qorl_udp* qorl_udp_create_from_qrudp_ip_10g_ull(qorl_hw_core* stack);
qorl_udp* qorl_udp_create_from_udp_multi_stack(qorl_hw_core* stack);

namespace qorl::cores::udp {

constexpr const char* unlock_message = "Failed to unlock UDP core: %s";

// The lock slots: the core's lock; a failed unlock is not recoverable.
inline int lock(qorl_udp* udp) {
    return lock_core(udp->core);
}

inline int unlock(qorl_udp* udp) {
    return unlock_core(udp->core, unlock_message);
}

}  // namespace qorl::cores::udp

// The STD backend: a UDP standard stack (60), whose one register map holds
// the whole stack. The core has no safe-mode register: safe mode is the
// host's flag (driver_slots.h), handed to the core with every receive session
// opened. It has no checksum verification and no UDP checksum-error counter
// either.
#include <cerrno>

#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "driver_slots.h"
#include "udp/udp_object.h"

using namespace qorl::cores;

namespace {

// The cast holds only for objects made by this backend, whose driver field carries a
// udp_multi_stack. Callers test udp for null first.
udp_multi_stack* driver_of(qorl_udp* udp) {
    return static_cast<udp_multi_stack*>(udp->driver);
}

// Answers from the host's flag without reading the core; a null object counts as disabled.
bool is_safe_mode_enabled(qorl_udp* udp) {
    return udp != nullptr && host_flag(udp) != 0;
}

// One template serves both slots, with 1 to enable and 0 to disable.
template <uint8_t value>
int set_safe_mode(qorl_udp* udp) {
    if (udp == nullptr) {
        return fail(EINVAL);
    }
    // Only host memory changes here. The core learns the value at the next open_rx_session, so a
    // session opened before the change was opened with the old setting.
    host_flag(udp) = value;
    return 0;
}

// Works on the receive session selected last, like the other session slots.
int open_rx_session(qorl_udp* udp, bool multicast, uint32_t group,
                    const qorl_udp_session_parameters* p) {
    if (udp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    // The driver takes the safe-mode flag between the multicast flag and the interface, and the
    // port before the group, unlike the slot's own order.
    return udp_multi_stack_open_rx_session(driver_of(udp), multicast ? 1 : 0, host_flag(udp),
                                           p->interface_id, p->port, group);
}

int open_tx_session(qorl_udp* udp, uint32_t peer_address, uint16_t peer_port,
                    const qorl_udp_session_parameters* p) {
    if (udp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    // The slot receives peer address then peer port, while the driver wants the local port, the
    // peer port and the address last. The two ports are adjacent 16-bit arguments, so the compiler
    // would not notice a swap.
    return udp_multi_stack_open_tx_session(driver_of(udp), p->interface_id, p->port, peer_port,
                                           peer_address);
}

// Slots whose signature matches a driver function go through call_driver; the two opens and the
// safe-mode slots need code of their own. Four slots are null because the core lacks the
// operation, so a caller must test them before calling. The destroy slot is the counterpart of
// create_with_host_flag and has to stay paired with it.
constexpr qorl_udp std_slots{
    .lock = udp::lock,
    .unlock = udp::unlock,
    .get_name = call_driver<udp_multi_stack_get_name>,
    .get_mtu = call_driver<udp_multi_stack_get_mtu>,
    .get_rx_udp_checksum_errors = nullptr,  // the STD core does not count them
    .is_safe_mode_enabled = is_safe_mode_enabled,
    .enable_safe_mode = set_safe_mode<1>,
    .disable_safe_mode = set_safe_mode<0>,
    .is_checksum_verification_enabled = nullptr,  // no checksum-verification control
    .enable_checksum_verification = nullptr,
    .disable_checksum_verification = nullptr,
    .get_rx_fifo_maximum_packet_count =
        call_driver<udp_multi_stack_get_rx_fifo_maximum_packet_count>,
    .get_rx_session_count = call_driver<udp_multi_stack_get_rx_session_count>,
    .select_rx_session = call_driver<udp_multi_stack_select_rx_session>,
    .get_rx_session_status = call_driver<udp_multi_stack_get_rx_session_status>,
    .open_rx_session = open_rx_session,
    .close_rx_session = call_driver<udp_multi_stack_close_rx_session>,
    .get_rx_source_port = call_driver<udp_multi_stack_get_rx_source_port>,
    .get_rx_user_packet_count = call_driver<udp_multi_stack_get_rx_user_packet_count>,
    .get_rx_user_byte_count = call_driver<udp_multi_stack_get_rx_user_byte_count>,
    .get_rx_user_drop_count = call_driver<udp_multi_stack_get_rx_user_drop_count>,
    .get_tx_session_count = call_driver<udp_multi_stack_get_tx_session_count>,
    .select_tx_session = call_driver<udp_multi_stack_select_tx_session>,
    .get_tx_session_status = call_driver<udp_multi_stack_get_tx_session_status>,
    .open_tx_session = open_tx_session,
    .close_tx_session = call_driver<udp_multi_stack_close_tx_session>,
    .get_tx_source_port = call_driver<udp_multi_stack_get_tx_source_port>,
    .get_tx_peer_address = call_driver<udp_multi_stack_get_tx_peer_address>,
    .get_tx_peer_port = call_driver<udp_multi_stack_get_tx_peer_port>,
    .get_tx_user_packet_count = call_driver<udp_multi_stack_get_tx_user_packet_count>,
    .get_tx_user_byte_count = call_driver<udp_multi_stack_get_tx_user_byte_count>,
    .get_tx_user_error_count = call_driver<udp_multi_stack_get_tx_user_error_count>,
    .destroy = destroy_with_host_flag<udp_multi_stack_destroy, qorl_udp>,
    .core = nullptr,
    .driver = nullptr,
};

}  // namespace

// The slot table and the driver's constructor are template arguments, so std_slots needs static
// storage, which its namespace scope gives it.
qorl_udp* qorl_udp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    return create_with_host_flag<std_slots, udp_multi_stack_create>(stack);
}

/*
 * Exposes the UART's clock, flags and FIFOs as small register operations on a core passed in by
 * the caller. Sending means waiting for room and then pushing a byte; receiving means checking
 * rx_empty and then popping one. Pop and push take two register accesses each, so concurrent users
 * of the same FIFO must be kept apart.
 */
#include "cores/muart_0/muart_0.h"

#include "cores/register_field.h"

using namespace qorl::cores;

namespace {

// ---- Clock and flags ----
constexpr register_field clock_frequency{0x10, 0, 32};
constexpr register_field baudrate{0x14, 0, 32};
constexpr register_field rx_empty{0x18, 0, 1};
constexpr register_field tx_full{0x19, 0, 1};
constexpr register_field rx_busy{0x1c, 0, 1};
constexpr register_field tx_busy{0x1d, 0, 1};
constexpr register_field baudrate_divisor{0x20, 0, 16};

// ---- FIFOs ----
constexpr register_field rx_pop{0x24, 0, 1};
constexpr register_field rx_clear{0x24, 1, 1};
constexpr register_field rx_data{0x25, 0, 8};
constexpr register_field tx_push{0x26, 0, 1};
constexpr register_field tx_clear{0x26, 1, 1};
constexpr register_field tx_data{0x27, 0, 8};

}  // namespace

int muart_0_get_clock_frequency(qorl_hw_core* core, uint32_t* frequency) {
    return read_field(core, clock_frequency, frequency);
}
int muart_0_get_baudrate(qorl_hw_core* core, uint32_t* value) {
    return read_field(core, baudrate, value);
}
int muart_0_get_rx_empty(qorl_hw_core* core, bool* empty) {
    return read_field(core, rx_empty, empty);
}
int muart_0_get_tx_full(qorl_hw_core* core, bool* full) {
    return read_field(core, tx_full, full);
}
int muart_0_get_rx_busy(qorl_hw_core* core, bool* busy) {
    return read_field(core, rx_busy, busy);
}
int muart_0_get_tx_busy(qorl_hw_core* core, bool* busy) {
    return read_field(core, tx_busy, busy);
}
// Writes the divisor as given; deriving it from the clock frequency is up to the caller.
int muart_0_set_baudrate_divisor(qorl_hw_core* core, uint16_t divisor) {
    return write_field(core, baudrate_divisor, divisor);
}
int muart_0_clear_rx_fifo(qorl_hw_core* core) {
    return write_field(core, rx_clear, 1);
}
int muart_0_clear_tx_fifo(qorl_hw_core* core) {
    return write_field(core, tx_clear, 1);
}
// Reads the data before popping, since the pop moves the FIFO on from that byte. It does not test
// rx_empty.
int muart_0_pop_byte(qorl_hw_core* core, uint8_t* byte) {
    if (read_field(core, rx_data, byte) != 0) {
        return -1;
    }
    return write_field(core, rx_pop, 1);
}
// The byte must be in tx_data before the push bit is written; a failed data write pushes nothing.
int muart_0_push_byte(qorl_hw_core* core, uint8_t byte) {
    if (write_field(core, tx_data, byte) != 0) {
        return -1;
    }
    return write_field(core, tx_push, 1);
}
// Polls tx_full until it reads 0, so success means room for at least one byte.
int muart_0_wait_tx_room(qorl_hw_core* core, uint32_t timeout_ms) {
    return qorl_hw_poll_until_equal_to(core, &tx_full, 0, timeout_ms) != 0 ? -1 : 0;
}

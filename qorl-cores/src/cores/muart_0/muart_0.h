// Register driver of the UART core (407) of major 0: clock and baud rate,
// FIFO flags, the receive and transmit data bytes with their pop and push
// bits. Internal. Results: 0, or -1 with the errno of libqorl-hw-c.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

int muart_0_get_clock_frequency(qorl_hw_core* core, uint32_t* frequency);
int muart_0_get_baudrate(qorl_hw_core* core, uint32_t* baudrate);
int muart_0_get_rx_empty(qorl_hw_core* core, bool* empty);
int muart_0_get_tx_full(qorl_hw_core* core, bool* full);
int muart_0_get_rx_busy(qorl_hw_core* core, bool* busy);
int muart_0_get_tx_busy(qorl_hw_core* core, bool* busy);
int muart_0_set_baudrate_divisor(qorl_hw_core* core, uint16_t divisor);
int muart_0_clear_rx_fifo(qorl_hw_core* core);
int muart_0_clear_tx_fifo(qorl_hw_core* core);
// The byte at the head of the receive FIFO, then pops it.
int muart_0_pop_byte(qorl_hw_core* core, uint8_t* byte);
// The byte given to the transmit FIFO, then pushed.
int muart_0_push_byte(qorl_hw_core* core, uint8_t byte);
// Waits up to timeout_ms for room in the transmit FIFO.
int muart_0_wait_tx_room(qorl_hw_core* core, uint32_t timeout_ms);

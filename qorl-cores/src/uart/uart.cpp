// The UART: flags and settings one register each without lock, byte-wise
// transfers that stop at an empty or full FIFO, and whole-buffer transfers
// bounded by a time-out, all transfers under the core lock.
#include "qorl/cores_c/uart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cores/muart_0/muart_0.h"
#include "cores/register_field.h"
#include "frame.h"
#include "hardware_ids.h"
#include "utils/utils.h"

using qorl::cores::fail;

struct qorl_uart {
    qorl_hw_core* core;
};

namespace {

constexpr const char* unlock_message = "Failed to unlock muart core: %s";

// A flag or value of one register.
template <typename T, typename Read>
int read_one(const qorl_uart* uart, Read read, T* out) {
    if (qorl::cores::given(uart, out) != 0) {
        return -1;
    }
    return read(uart->core, out);
}

// Bytes one at a time until stopped() says the FIFO can take or give no
// more, or size have moved: the count moved, or -1.
template <typename Stopped, typename Move>
int64_t move_bytes(size_t size, Stopped&& stopped, Move&& move) {
    for (size_t count = 0; count < size; ++count) {
        bool stop = true;
        if (stopped(&stop) != 0) {
            return -1;
        }
        if (stop) {
            return static_cast<int64_t>(count);
        }
        if (move(count) != 0) {
            return -1;
        }
    }
    return static_cast<int64_t>(size);
}

// Bytes from the receive FIFO until it is empty or size are taken.
int64_t read_nolock(const qorl_uart* uart, uint8_t* buffer, size_t size) {
    return move_bytes(
        size, [uart](bool* empty) { return qorl_uart_is_rx_empty(uart, empty); },
        [uart, buffer](size_t at) { return muart_0_pop_byte(uart->core, &buffer[at]); });
}

// Bytes to the transmit FIFO until it is full or size are given.
int64_t write_nolock(const qorl_uart* uart, const uint8_t* data, size_t size) {
    return move_bytes(
        size, [uart](bool* full) { return qorl_uart_is_tx_full(uart, full); },
        [uart, data](size_t at) { return muart_0_push_byte(uart->core, data[at]); });
}

int now_ms(uint64_t* ms) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &now) != 0) {
        return -1;
    }
    *ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return 0;
}

// size bytes in turns of move(done, remaining_ms), each giving the count it
// moved or -1, until all are moved or timeout_ms has passed (ETIMEDOUT).
// Completion is tested before the time: bytes all moved are a success, even
// when the last of them came late.
template <typename Move>
int64_t move_all(size_t size, uint64_t timeout_ms, Move&& move) {
    uint64_t start = 0;
    if (now_ms(&start) != 0) {
        return -1;
    }
    size_t done = 0;
    uint64_t elapsed = 0;
    while (done < size) {
        const int64_t count = move(done, timeout_ms - elapsed);
        if (count < 0) {
            return -1;
        }
        done += static_cast<size_t>(count);
        if (done == size) {
            break;
        }
        uint64_t now = 0;
        if (now_ms(&now) != 0) {
            return -1;
        }
        elapsed = now - start;
        if (elapsed > timeout_ms) {
            return fail(ETIMEDOUT);
        }
    }
    return static_cast<int64_t>(size);
}

// steps() under the core lock: its count, or -1 with its errno.
template <typename Steps>
int64_t transfer(const qorl_uart* uart, const void* buffer, size_t size, Steps&& steps) {
    if (uart == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    int64_t count = -1;
    const int result = qorl::cores::locked_core(uart->core, unlock_message, [&] {
        count = steps();
        return count < 0 ? -1 : 0;
    });
    return result != 0 ? -1 : count;
}

}  // namespace

extern "C" {

qorl_uart* qorl_uart_create(qorl_hw_core* core) {
    qorl_hw_core* found = get_first_core_type(core, qorl::cores::hardware_ids::muart, "muart");
    if (found == nullptr) {
        return nullptr;
    }
    if (qorl_hw_core_get_descriptor(found)->major != 0) {
        QORL_LOG(0, "Failed to create uart: major descriptor mismatch");
    }
    return qorl::cores::create_driver<qorl_uart>(found, qorl::cores::hardware_ids::muart, 0);
}

void qorl_uart_destroy(qorl_uart* uart) {
    std::free(uart);
}

int qorl_uart_get_clock_frequency(const qorl_uart* uart, uint32_t* frequency) {
    return read_one(uart, muart_0_get_clock_frequency, frequency);
}

int qorl_uart_get_baudrate(const qorl_uart* uart, uint32_t* baudrate) {
    return read_one(uart, muart_0_get_baudrate, baudrate);
}

int qorl_uart_is_rx_empty(const qorl_uart* uart, bool* empty) {
    return read_one(uart, muart_0_get_rx_empty, empty);
}

int qorl_uart_is_tx_full(const qorl_uart* uart, bool* full) {
    return read_one(uart, muart_0_get_tx_full, full);
}

int qorl_uart_is_rx_busy(const qorl_uart* uart, bool* busy) {
    return read_one(uart, muart_0_get_rx_busy, busy);
}

int qorl_uart_is_tx_busy(const qorl_uart* uart, bool* busy) {
    return read_one(uart, muart_0_get_tx_busy, busy);
}

int qorl_uart_set_baudrate_divisor(const qorl_uart* uart, uint16_t divisor) {
    return uart == nullptr ? fail(EINVAL) : muart_0_set_baudrate_divisor(uart->core, divisor);
}

int qorl_uart_clear_rx_fifo(const qorl_uart* uart) {
    return uart == nullptr ? fail(EINVAL) : muart_0_clear_rx_fifo(uart->core);
}

int qorl_uart_clear_tx_fifo(const qorl_uart* uart) {
    return uart == nullptr ? fail(EINVAL) : muart_0_clear_tx_fifo(uart->core);
}

int64_t qorl_uart_read(const qorl_uart* uart, uint8_t* buffer, size_t size) {
    return transfer(uart, buffer, size, [&] { return read_nolock(uart, buffer, size); });
}

int64_t qorl_uart_write(const qorl_uart* uart, const uint8_t* data, size_t size) {
    return transfer(uart, data, size, [&] { return write_nolock(uart, data, size); });
}

int64_t qorl_uart_read_all(const qorl_uart* uart, uint8_t* buffer, size_t size,
                           uint64_t timeout_ms) {
    return transfer(uart, buffer, size, [&] {
        return move_all(size, timeout_ms, [&](size_t done, uint64_t) {
            return read_nolock(uart, buffer + done, size - done);
        });
    });
}

// Each wait for room gets only the time that remains, so the whole call is
// bounded by the time-out.
int64_t qorl_uart_write_all(const qorl_uart* uart, const uint8_t* data, size_t size,
                            uint64_t timeout_ms) {
    return transfer(uart, data, size, [&] {
        return move_all(size, timeout_ms, [&](size_t done, uint64_t remaining) -> int64_t {
            if (muart_0_wait_tx_room(uart->core, remaining > UINT32_MAX
                                                     ? UINT32_MAX
                                                     : static_cast<uint32_t>(remaining)) != 0) {
                return -1;
            }
            return write_nolock(uart, data + done, size - done);
        });
    });
}

}  // extern "C"

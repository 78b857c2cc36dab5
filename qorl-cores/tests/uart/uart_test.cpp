// The UART on the simulated serial port: FIFOs of set depth with an echo
// peer or a silent line, the byte-wise and whole-buffer transfers, their
// time-outs, and the flags and settings.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/uart.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::testing::control;
using qorl::testing::control_ok;
using qorl::testing::log_capture;

// A board whose root holds the UART "uart"; params are added to its own.
std::string board(const std::string& params, unsigned major = 0) {
    return R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
      "children": [{"id": "uart", "hwid": 407, "major": )" +
           std::to_string(major) + R"(, "base": "0x1000", "size": "0x100",
        "params": {)" +
           params + "}}]}}]}]}";
}

struct opened {
    explicit opened(const std::string& params) : sim(board(params)) {
        uart = qorl_uart_create(card.root());
        EXPECT_NE(uart, nullptr) << std::strerror(errno);
    }
    ~opened() { qorl_uart_destroy(uart); }
    qorl::testing::sim_environment sim;
    qorl::testing::card card;
    log_capture logs;
    qorl_uart* uart = nullptr;
};

bool lock_is_free(qorl_hw_core* core) {
    if (qorl_hw_core_try_lock(core) != 0) {
        return false;
    }
    return qorl_hw_core_unlock(core) == 0;
}

TEST(uart, three_hundred_bytes_echo_through_a_sixteen_byte_fifo) {
    opened card(R"("rx_depth": 16, "tx_depth": 16, "baudrate": 1000000)");
    std::vector<uint8_t> sent(300);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    std::vector<uint8_t> received;
    size_t written = 0;
    size_t calls = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        const int64_t put =
            qorl_uart_write(card.uart, sent.data() + written, sent.size() - written);
        ASSERT_GE(put, 0) << std::strerror(errno);
        written += static_cast<size_t>(put);
        calls += put > 0 ? 1 : 0;
        uint8_t buffer[64];
        const int64_t got = qorl_uart_read(card.uart, buffer, sizeof buffer);
        ASSERT_GE(got, 0) << std::strerror(errno);
        received.insert(received.end(), buffer, buffer + got);
    }
    EXPECT_EQ(received, sent);
    // The FIFOs took the bytes a few at a time, and lost none.
    EXPECT_GT(calls, 2u);
    EXPECT_NE(control("uart", "status").find("overruns 0"), std::string::npos);
}

TEST(uart, transfers_stop_at_an_empty_or_full_fifo) {
    // A silent line that takes a byte every second: the transmit FIFO stays full.
    opened card(R"("rx_depth": 8, "tx_depth": 4, "baudrate": 10, "peer": "none")");
    uint8_t buffer[10] = {};
    EXPECT_EQ(qorl_uart_read(card.uart, buffer, sizeof buffer), 0);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(qorl_uart_write(card.uart, data, sizeof data), 4);
    bool full = false;
    EXPECT_EQ(qorl_uart_is_tx_full(card.uart, &full), 0);
    EXPECT_TRUE(full);
    bool busy = false;
    EXPECT_EQ(qorl_uart_is_tx_busy(card.uart, &busy), 0);
    EXPECT_TRUE(busy);
    EXPECT_EQ(qorl_uart_clear_tx_fifo(card.uart), 0);
    EXPECT_EQ(qorl_uart_is_tx_full(card.uart, &full), 0);
    EXPECT_FALSE(full);

    control_ok("uart", "send 414243");
    bool empty = true;
    EXPECT_EQ(qorl_uart_is_rx_empty(card.uart, &empty), 0);
    EXPECT_FALSE(empty);
    EXPECT_EQ(qorl_uart_read(card.uart, buffer, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "AB");
    EXPECT_EQ(qorl_uart_clear_rx_fifo(card.uart), 0);
    EXPECT_EQ(qorl_uart_read(card.uart, buffer, sizeof buffer), 0);
}

TEST(uart, read_all_times_out_without_data_and_releases_the_lock) {
    opened card(R"("peer": "none")");
    uint8_t buffer[4];
    EXPECT_EQ(qorl_uart_read_all(card.uart, buffer, 0, 5), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qorl_uart_read_all(card.uart, buffer, sizeof buffer, 5), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    EXPECT_TRUE(lock_is_free(card.card.find(407)));
    // Bytes that came stay taken.
    control_ok("uart", "send 0102");
    EXPECT_EQ(qorl_uart_read_all(card.uart, buffer, sizeof buffer, 5), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(qorl_uart_read(card.uart, buffer, sizeof buffer), 0);
}

// A transfer that moved every byte has succeeded, however long the moving
// took: 4096 bytes take far longer than the time-out of 0 ms.
TEST(uart, a_transfer_that_moved_every_byte_succeeds_after_its_time_out) {
    opened card(R"("rx_depth": 4096, "tx_depth": 4096, "baudrate": 1, "peer": "none")");
    std::vector<uint8_t> data(4096, 0x5a);
    std::string digits;
    for (size_t i = 0; i < data.size(); ++i) {
        digits += "a5";
    }
    control_ok("uart", "send " + digits);
    std::vector<uint8_t> buffer(data.size());
    errno = 4321;
    EXPECT_EQ(qorl_uart_read_all(card.uart, buffer.data(), buffer.size(), 0), 4096);
    EXPECT_EQ(errno, 4321);
    EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0xa5));
    EXPECT_EQ(qorl_uart_write_all(card.uart, data.data(), data.size(), 0), 4096);
    EXPECT_EQ(errno, 4321);
}

// Each wait for room has only the time left: with a byte leaving every
// 0.25 s, a FIFO of one byte and 0.45 s in all, the second byte goes and the
// third would have to wait past the time-out.
TEST(uart, write_all_waits_no_longer_than_its_time_out_in_all) {
    opened card(R"("tx_depth": 1, "baudrate": 40, "peer": "none")");
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(qorl_uart_write_all(card.uart, data, sizeof data, 450), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(lock_is_free(card.card.find(407)));
    const std::string status = control("uart", "status");
    const std::string sent = control("uart", "sent");
    // One byte on its way out of the FIFO, one (at most) still in it.
    EXPECT_EQ(sent.size() / 2 + (status.find("tx 1") != std::string::npos ? 1 : 0), 2u)
        << status << sent;
}

TEST(uart, flags_settings_and_creation) {
    opened card(R"("clock_frequency": 50000000, "baudrate": 9600)");
    uint32_t value = 0;
    EXPECT_EQ(qorl_uart_get_clock_frequency(card.uart, &value), 0);
    EXPECT_EQ(value, 50000000u);
    EXPECT_EQ(qorl_uart_get_baudrate(card.uart, &value), 0);
    EXPECT_EQ(value, 9600u);
    bool flag = true;
    EXPECT_EQ(qorl_uart_is_rx_busy(card.uart, &flag), 0);
    EXPECT_FALSE(flag);
    const uint32_t divisor = 0x12345;
    EXPECT_EQ(qorl_uart_set_baudrate_divisor(card.uart, static_cast<uint16_t>(divisor)), 0);
    EXPECT_EQ(qorl::testing::peek("uart", {0x20, 0, 16}), 0x2345u);

    EXPECT_EQ(qorl_uart_read(nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_uart_is_rx_empty(nullptr, &flag), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_uart_create(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    qorl_uart_destroy(nullptr);
}

TEST(uart_creation, another_major_or_no_uart_is_refused) {
    {
        qorl::testing::sim_environment sim(board("", 1));
        qorl::testing::card card;
        log_capture logs;
        EXPECT_EQ(qorl_uart_create(card.root()), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(log_capture::has("Failed to create uart: major descriptor mismatch"));
    }
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1}}]}]})");
    qorl::testing::card card;
    EXPECT_EQ(qorl_uart_create(card.root()), nullptr);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace

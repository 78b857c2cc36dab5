// The raw Ethernet component on both ULL stack kinds: widths, capture,
// interface availability and counters, the cores it refuses, and how its
// queries answer a failed read.
#include "qorl/cores_c/raw_ethernet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boards.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace raw_ethernet_test {
namespace {

using board_cores::board;
using qorl::testing::control_ok;

// `params` is the inside of a JSON object without its braces. When it is empty the key is left out
// altogether, so the core takes the defaults.
std::string stack(const std::string& id, int hwid, int major, int minor, const std::string& base,
                  const std::string& params = "") {
    return R"({"id": ")" + id + R"(", "hwid": )" + std::to_string(hwid) + R"(, "major": )" +
           std::to_string(major) + R"(, "minor": )" + std::to_string(minor) + R"(, "base": ")" +
           base + R"(", "size": "0x1000")" +
           (params.empty() ? "" : R"(, "params": {)" + params + "}") + "}";
}

// Returns two JSON objects joined by a comma, so one element of the board's list adds two streams
// with the same name, one for each direction. `common` begins with the quote that closes the value
// of "dir". For "TCP0" both are called TCP0_CHAN0_EMI.
std::string emi(const std::string& prefix, const std::string& core) {
    const std::string common = R"(", "core": ")" + core + R"(", "mtu": 64})";
    return R"({"name": ")" + prefix + R"(_CHAN0_EMI", "dir": "a2c)" + common + R"(, {"name": ")" +
           prefix + R"(_CHAN0_EMI", "dir": "c2a)" + common;
}

// tcp_ull keeps the defaults, while udp_ull overrides both widths and has no transmit side, so the
// two differ in each property the first test looks at. The other cores each have one reason not to
// yield an object: no raw interface, another major, or another hardware id. The index in the
// stream names counts TCP stacks only, so udp_ull takes no number and tcp_ull_plain is TCP1.
const std::string stacks_board = board(
    {
        stack("tcp_ull", 507, 0, 0, "0x10000"),
        stack("udp_ull", 524, 0, 0, "0x20000",
              R"("raw_mac_data_width": 32, "raw_data_width": 16, "raw_tx": 0)"),
        stack("tcp_ull_plain", 507, 0, 0, "0x30000", R"("raw_ethernet": 0)"),
        stack("tcp_ull_major_1", 507, 1, 0, "0x40000"),
        stack("tcp_std", 59, 2, 3, "0x50000"),
        stack("udp_std", 60, 1, 5, "0x60000"),
    },
    // Every TCP stack has its event streams, named after its index among them.
    {emi("TCP0", "tcp_ull"), emi("TCP1", "tcp_ull_plain"), emi("TCP2", "tcp_ull_major_1"),
     emi("TCP3", "tcp_std")});

// Reads one counter through the getter it is given. The start value 0xdead shows up in the
// comparison if a getter reports success without storing anything.
uint32_t count(int (*getter)(const qorl_raw_ethernet*, uint32_t*), const qorl_raw_ethernet* raw) {
    uint32_t value = 0xdead;
    EXPECT_EQ(getter(raw, &value), 0) << std::strerror(errno);
    return value;
}

// Gtest builds a new fixture for each test, so registers changed and faults added in one test do
// not reach the next. The board is declared first because the card is opened on it.
class raw_ethernet_test : public ::testing::Test {
  protected:
    qorl::testing::sim_environment sim_{stacks_board};
    qorl::testing::card card_;
};

TEST_F(raw_ethernet_test, both_ull_stacks_capture_and_count) {
    // What one stack is expected to report; the values follow from the parameters in stacks_board.
    struct row {
        const char* id;
        uint8_t mac_width, width;
        bool tx;
    };
    for (const row& r : {row{"tcp_ull", 64, 64, true}, row{"udp_ull", 32, 16, false}}) {
        // Adds the stack's id to each failure message, since the same checks run for both.
        SCOPED_TRACE(r.id);
        qorl_hw_core* core = card_.by_id(r.id);
        qorl_raw_ethernet* raw = qorl_raw_ethernet_create(core);
        ASSERT_NE(raw, nullptr) << std::strerror(errno);
        uint8_t width = 0;
        EXPECT_EQ(qorl_raw_ethernet_get_mac_data_width(raw, &width), 0);
        EXPECT_EQ(width, r.mac_width);
        EXPECT_EQ(qorl_raw_ethernet_get_data_width(raw, &width), 0);
        EXPECT_EQ(width, r.width);
        EXPECT_TRUE(qorl_raw_ethernet_rx_interface_available(raw));
        EXPECT_EQ(qorl_raw_ethernet_tx_interface_available(raw), r.tx);

        // Frames are counted while capture is on, and only then.
        EXPECT_FALSE(qorl_raw_ethernet_capture_enabled(raw));
        // These five frames arrive with capture off and must leave no trace: the count read later
        // is 5, not 10.
        control_ok(core, "frames rx 5 1");
        EXPECT_EQ(count(qorl_raw_ethernet_get_rx_packet_count, raw), 0u);
        ASSERT_EQ(qorl_raw_ethernet_enable_capture(raw), 0);
        EXPECT_TRUE(qorl_raw_ethernet_capture_enabled(raw));
        control_ok(core, "frames rx 5 1");
        control_ok(core, "frames tx 7 2");
        EXPECT_EQ(count(qorl_raw_ethernet_get_rx_packet_count, raw), 5u);
        EXPECT_EQ(count(qorl_raw_ethernet_get_rx_error_count, raw), 1u);
        // The frames are sent to both stacks, but without a transmit side the counters stay at 0.
        // Reading them is no failure in that case.
        EXPECT_EQ(count(qorl_raw_ethernet_get_tx_packet_count, raw), r.tx ? 7u : 0u);
        EXPECT_EQ(count(qorl_raw_ethernet_get_tx_error_count, raw), r.tx ? 2u : 0u);
        ASSERT_EQ(qorl_raw_ethernet_disable_capture(raw), 0);
        EXPECT_FALSE(qorl_raw_ethernet_capture_enabled(raw));
        // Looks at the capture flag in the core itself, so the check does not rest on the
        // library's own query.
        EXPECT_EQ(qorl::testing::peek(core, {0x4c, 0, 1}), 0u);
        qorl_raw_ethernet_destroy(raw);
    }
}

TEST_F(raw_ethernet_test, only_ull_stacks_of_major_0_with_the_interface) {
    for (const char* id : {"tcp_std", "udp_std", "tcp_ull_major_1"}) {
        // The id is passed along as the label of the failure message.
        qorl::testing::expect_null([&] { return qorl_raw_ethernet_create(card_.by_id(id)); },
                                   EINVAL, id);
    }
    qorl::testing::expect_null([&] { return qorl_raw_ethernet_create(nullptr); }, EINVAL);

    // A stack without the interface: no object, and no failure either.
    errno = ENOTTY;
    EXPECT_EQ(qorl_raw_ethernet_create(card_.by_id("tcp_ull_plain")), nullptr);
    EXPECT_EQ(errno, ENOTTY);
    // When the flag that announces the interface cannot be read, the answer is the same as for a
    // stack without it: null, with errno as it was.
    qorl::testing::add_fault(card_.by_id("tcp_ull"), QORL_SIM_FAULT_READ, {0x48, 0, 1}, EIO, 1);
    EXPECT_EQ(qorl_raw_ethernet_create(card_.by_id("tcp_ull")), nullptr);
    EXPECT_EQ(errno, ENOTTY);
    qorl_raw_ethernet_destroy(nullptr);
}

TEST_F(raw_ethernet_test, failed_reads_in_queries_and_getters) {
    qorl_hw_core* core = card_.by_id("tcp_ull");
    qorl_raw_ethernet* raw = qorl_raw_ethernet_create(core);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(qorl_raw_ethernet_enable_capture(raw), 0);
    // Clears the receive flag in the core, so that an answer of true further down cannot come from
    // the register.
    qorl::testing::poke(core, {0x30, 0, 1}, 0);
    EXPECT_FALSE(qorl_raw_ethernet_rx_interface_available(raw));

    // An unreadable availability flag answers true, an unreadable capture
    // flag false.
    qorl::testing::add_fault(core, QORL_SIM_FAULT_READ, {0x30, 0, 1}, EIO, 1);
    // The flag is 0, yet the answer is true: with a failed read the query falls back on
    // "available". A null handle, in contrast, is answered with false.
    EXPECT_TRUE(qorl_raw_ethernet_rx_interface_available(raw));
    qorl::testing::add_fault(core, QORL_SIM_FAULT_READ, {0x4c, 0, 1}, EIO, 1);
    // Capture is on, so false can only come from the failed read. The fault strikes once, and the
    // same query answers true right after it.
    EXPECT_FALSE(qorl_raw_ethernet_capture_enabled(raw));
    EXPECT_TRUE(qorl_raw_ethernet_capture_enabled(raw));

    qorl::testing::add_fault(core, QORL_SIM_FAULT_READ, {0x40, 0, 32}, EIO, 1);
    uint32_t value = 99;
    errno = 0;
    EXPECT_EQ(qorl_raw_ethernet_get_tx_packet_count(raw, &value), -1);
    EXPECT_EQ(errno, EIO);
    // A getter that fails leaves the caller's variable alone; 99 would otherwise have been
    // overwritten.
    EXPECT_EQ(value, 99u);
    qorl::testing::add_fault(core, QORL_SIM_FAULT_WRITE, {0x4c, 0, 1}, EIO, 1);
    EXPECT_NE(qorl_raw_ethernet_disable_capture(raw), 0);
    qorl_raw_ethernet_destroy(raw);
}

TEST_F(raw_ethernet_test, null_handles_and_outputs) {
    qorl_raw_ethernet* raw = qorl_raw_ethernet_create(card_.by_id("tcp_ull"));
    ASSERT_NE(raw, nullptr);
    // Both variables start at 7, so the checks after the table show that none of the refused calls
    // wrote to its output.
    uint8_t width = 7;
    uint32_t value = 7;
    qorl::testing::expect_failures(
        {
            {"mac width", [&] { return qorl_raw_ethernet_get_mac_data_width(nullptr, &width); }},
            {"width", [&] { return qorl_raw_ethernet_get_data_width(nullptr, &width); }},
            {"width out", [&] { return qorl_raw_ethernet_get_data_width(raw, nullptr); }},
            {"enable", [] { return qorl_raw_ethernet_enable_capture(nullptr); }},
            {"disable", [] { return qorl_raw_ethernet_disable_capture(nullptr); }},
            {"rx packets", [&] { return qorl_raw_ethernet_get_rx_packet_count(nullptr, &value); }},
            {"rx errors", [&] { return qorl_raw_ethernet_get_rx_error_count(nullptr, &value); }},
            {"tx packets", [&] { return qorl_raw_ethernet_get_tx_packet_count(nullptr, &value); }},
            {"tx errors", [&] { return qorl_raw_ethernet_get_tx_error_count(raw, nullptr); }},
        },
        EINVAL);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(value, 7u);
    // The queries that return a bool have no room for an error, so null is answered with false.
    EXPECT_FALSE(qorl_raw_ethernet_capture_enabled(nullptr));
    EXPECT_FALSE(qorl_raw_ethernet_rx_interface_available(nullptr));
    EXPECT_FALSE(qorl_raw_ethernet_tx_interface_available(nullptr));
    qorl_raw_ethernet_destroy(raw);
}

}  // namespace
}  // namespace raw_ethernet_test

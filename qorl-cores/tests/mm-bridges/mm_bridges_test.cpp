// The memory-mapped stream bridges on their own: the words a packet becomes,
// the refusals before anything reaches the bridge, packets cut to the
// caller's buffer, and half-read packets discarded within a bound.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/mm_from_st.h"
#include "qorl/cores_c/mm_to_st.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::testing::control;
using qorl::testing::control_ok;
using qorl::testing::log_capture;

// The tests find the bridges on the card by hwid, 123 and 124, and steer their simulated side by
// id, "to_st" and "from_st". The parameters differ between the two, so a getter that read the
// wrong bridge would show.
const std::string board_json =
    R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
      "children": [
        {"id": "to_st", "hwid": 123, "base": "0x1000", "size": "0x100",
         "params": {"mtu": 300, "data_width": 64, "id_width": 5}},
        {"id": "from_st", "hwid": 124, "base": "0x2000", "size": "0x100",
         "params": {"mtu": 64, "data_width": 32, "id_width": 3}}]}}]}]})";

class mm_bridges : public ::testing::Test {
  protected:
    // The drivers are made in the constructor body, when the board and the card below already
    // exist. The checks are EXPECTs because ASSERT macros can't be used in a constructor.
    mm_bridges() {
        writer_ = qorl_mm_to_st_create(card_.find(123));
        reader_ = qorl_mm_from_st_create(card_.find(124));
        EXPECT_NE(writer_, nullptr);
        EXPECT_NE(reader_, nullptr);
    }
    ~mm_bridges() override {
        qorl_mm_to_st_destroy(writer_);
        qorl_mm_from_st_destroy(reader_);
    }
    // Members are built in this order and destroyed in reverse, so the simulated board is there
    // before card_ and outlives it. The destructor body destroys the two drivers before either
    // goes.
    qorl::testing::sim_environment sim_{board_json};
    qorl::testing::card card_;
    log_capture logs_;
    qorl_mm_to_st* writer_ = nullptr;
    qorl_mm_from_st* reader_ = nullptr;
};

// The writes of the to-stream bridge as "address=value".
std::vector<std::string> writes(const std::vector<qorl::testing::trace_record>& trace) {
    std::vector<std::string> result;
    char text[48];
    for (const auto& record : trace) {
        // Other records, such as reads, are left out, so the expected lists don't depend on how
        // often the driver looks at the bridge.
        if (record.kind == 'W') {
            // The address has at least two hex digits and the value no padding, so 0x04030201
            // written to 0x1c becomes "1c=4030201".
            std::snprintf(text, sizeof text, "%02llx=%llx",
                          static_cast<unsigned long long>(record.address),
                          static_cast<unsigned long long>(record.value));
            result.push_back(text);
        }
    }
    return result;
}

TEST_F(mm_bridges, a_packet_is_its_size_the_start_bit_and_its_words_lowest_byte_first) {
    const uint8_t five[] = {1, 2, 3, 4, 5};
    // Five bytes take two data words: 1, 2, 3, 4 make 0x04030201, and the fifth goes alone in a
    // word of value 5. The size written first, 5, tells how much of the last word counts. An empty
    // packet has a size and a start bit but no data word.
    struct {
        const uint8_t* data;
        size_t size;
        std::vector<std::string> expected;
        const char* last;
    } cases[] = {
        {five, 5, {"18=5", "14=1", "1c=4030201", "1c=5"}, "0102030405"},
        {five, 0, {"18=0", "14=1"}, ""},
    };
    for (const auto& c : cases) {
        qorl_sim_trace_start();
        EXPECT_EQ(qorl_mm_to_st_write(writer_, c.data, c.size), 0) << std::strerror(errno);
        EXPECT_EQ(writes(qorl::testing::take_trace()), c.expected);
        qorl_sim_trace_stop();
        // The newline ends the match, so a packet with bytes too many would not pass, and the
        // empty packet must show nothing after "last ".
        EXPECT_NE(control("to_st", "status").find(std::string("last ") + c.last + "\n"),
                  std::string::npos);
    }
}

TEST_F(mm_bridges, a_busy_bridge_or_an_oversized_packet_is_refused) {
    std::vector<uint8_t> big(65536, 0);
    qorl_sim_trace_start();
    EXPECT_EQ(qorl_mm_to_st_write(writer_, big.data(), big.size()), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // No write at all: a size or start bit sent before the refusal would leave a begun packet in
    // the bridge.
    EXPECT_TRUE(writes(qorl::testing::take_trace()).empty());
    qorl_sim_trace_stop();

    // While the bridge is stuck, the first write ends with ETIMEDOUT and the next one with EIO.
    // Once it is cleared, the same driver can write again.
    control_ok("to_st", "stuck 1");
    const uint8_t one[] = {7};
    EXPECT_EQ(qorl_mm_to_st_write(writer_, one, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(qorl_mm_to_st_write(writer_, one, 1), -1);
    EXPECT_EQ(errno, EIO);
    control_ok("to_st", "clear");
    EXPECT_EQ(qorl_mm_to_st_write(writer_, one, 1), 0);
}

TEST_F(mm_bridges, a_packet_larger_than_the_buffer_is_cut_and_drained) {
    control_ok("from_st", "push 00010203040506070809");
    control_ok("from_st", "push aabb");
    uint8_t buffer[4] = {};
    // The result is the packet's full size, 10, not the 4 bytes copied, which is how a caller
    // learns that the packet was cut. The other 6 bytes are dropped, so the next read begins at
    // aabb and not in the middle of this packet.
    EXPECT_EQ(qorl_mm_from_st_read(reader_, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
    // A capacity of 0 gives the size and leaves the packet.
    EXPECT_EQ(qorl_mm_from_st_read(reader_, nullptr, 0), 2);
    EXPECT_EQ(qorl_mm_from_st_read(reader_, buffer, sizeof buffer), 2);
    EXPECT_EQ(buffer[0], 0xaa);
    EXPECT_EQ(buffer[1], 0xbb);
    // With both packets gone, 0 means that none is waiting, which is no error.
    EXPECT_EQ(qorl_mm_from_st_read(reader_, buffer, sizeof buffer), 0);
    EXPECT_NE(control("from_st", "status").find("underruns 0"), std::string::npos);
}

TEST_F(mm_bridges, a_half_read_packet_is_discarded_within_a_bound) {
    control_ok("from_st", "push 0102030405060708090a");
    control_ok("from_st", "push 0b0c");
    // Reading the data register directly takes the first word out of the packet behind the
    // driver's back, which leaves 6 of its 10 bytes in the bridge.
    const qorl_hw_register_description data{0x1c, 0, 32};
    uint64_t word = 0;
    ASSERT_EQ(qorl_hw_read(card_.find(124), &data, &word), 0);
    EXPECT_EQ(word, 0x04030201u);
    uint8_t buffer[8] = {};
    // The driver drops the rest of the first packet and returns the second, 0b0c, with its size of
    // 2. Without the discard, the left-over bytes would be taken for the start of a packet.
    EXPECT_EQ(qorl_mm_from_st_read_nolock(reader_, buffer, sizeof buffer), 2);
    EXPECT_EQ(buffer[0], 0x0b);
    EXPECT_TRUE(log_capture::has("Current packet is incomplete, discarding it"));

    // A packet that never ends: the read gives up instead of spinning.
    control_ok("from_st", "stuck");
    EXPECT_EQ(qorl_mm_from_st_read_nolock(reader_, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
}

// A write that fails half-way through a packet says the card's error and
// leaves no half packet that would keep the bridge busy to the next writer;
// a width that cannot be read says the read's error, not EINVAL.
TEST_F(mm_bridges, a_failed_call_names_its_error_and_leaves_the_bridge_free) {
    // Nine bytes need three data words (4 + 4 + 1), so a fault on the first of them stops the
    // write with most of the packet still owed.
    const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Two errors, to show that the card's own errno is passed on and not one fixed value.
    for (const int error : {EIO, ETIMEDOUT}) {
        SCOPED_TRACE(error);
        // The first data word, after the size and the start bit.
        qorl::testing::add_fault("to_st", QORL_SIM_FAULT_WRITE, {0x1c, 0, 32}, error, 1);
        EXPECT_EQ(qorl_mm_to_st_write(writer_, nine, sizeof nine), -1);
        EXPECT_EQ(errno, error);
        // There is no "clear" before this write, so its success shows that the failed one left the
        // bridge ready. The status must then show these five bytes alone, with nothing of the nine
        // before them.
        EXPECT_EQ(qorl_mm_to_st_write(writer_, nine, 5), 0) << std::strerror(errno);
        EXPECT_NE(control("to_st", "status").find("\nlast 0102030405\n"), std::string::npos);
        control_ok("to_st", "clear");
    }
    // Makes both getters below fail, one on each bridge. Their -1 must come with ENOMEM, since
    // EINVAL stands for a bad argument such as a null driver.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_read", ENOMEM, 2), 0);
    EXPECT_EQ(qorl_mm_to_st_get_mtu(writer_), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(qorl_mm_from_st_get_data_width(reader_), -1);
    EXPECT_EQ(errno, ENOMEM);
    qorl_sim_api_fault_clear();
}

TEST_F(mm_bridges, widths_locks_and_the_cores_taken) {
    // The expected numbers are the params of the two cores in board_json.
    EXPECT_EQ(qorl_mm_to_st_get_mtu(writer_), 300);
    EXPECT_EQ(qorl_mm_to_st_get_data_width(writer_), 64);
    EXPECT_EQ(qorl_mm_to_st_get_id_width(writer_), 5);
    EXPECT_EQ(qorl_mm_from_st_get_mtu(reader_), 64);
    EXPECT_EQ(qorl_mm_from_st_get_data_width(reader_), 32);
    EXPECT_EQ(qorl_mm_from_st_get_id_width(reader_), 3);
    EXPECT_EQ(qorl_mm_to_st_get_mtu(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(qorl_mm_to_st_lock(writer_), 0);
    // The driver's lock is the lock of the core itself, so others who try to lock the core are
    // kept out while it is held.
    EXPECT_NE(qorl_hw_core_try_lock(card_.find(123)), 0);
    EXPECT_EQ(qorl_mm_to_st_unlock(writer_), 0);
    EXPECT_EQ(qorl_mm_from_st_lock(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_mm_to_st_write_nolock(nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_mm_from_st_read(nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    // Each bridge takes its own core only.
    EXPECT_EQ(qorl_mm_to_st_create(card_.find(124)), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_mm_from_st_create(card_.find(123)), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_mm_to_st_create(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Destroying a null driver is allowed, so cleanup code need not check for a failed create.
    qorl_mm_to_st_destroy(nullptr);
    qorl_mm_from_st_destroy(nullptr);
}

}  // namespace

// I2C buses on the simulated bridge: the command frames on the wire, the
// devices behind them, the lock discipline, and the answers that go wrong
// (lost arbitration, absent devices, empty cages, late and long answers).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "i2c_board.h"
#include "qorl/cores_c/i2c.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/child.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace i2c_test {
namespace {

using qorl::testing::control;
using qorl::testing::control_ok;
using qorl::testing::log_capture;

using qorl::testing::hex;

// Drives the I2C calls against a simulated card and checks both what the caller gets back and what
// reaches the bridge's registers. Apart from the creation test, which builds its own boards, the
// fixture installs the board and a log capture, and the test body opens the card, takes buses from
// it and makes transfers. The register trace is turned into frames and lock orders, while control
// commands to the simulator make the bridge lose arbitration or answer late or long. Leaving a
// test releases its buses first, then the I2C object, then the card.
struct opened {
    // A fatal ASSERT cannot be used in a constructor, so a failed creation is only recorded here
    // and the test body still runs.
    opened() {
        i2c = qorl_i2c_create(card.root());
        EXPECT_NE(i2c, nullptr) << std::strerror(errno);
    }
    // Runs also when an ASSERT leaves the test early. The buses go before the object they came
    // from, and the card member is destroyed after this body, so it outlives both.
    ~opened() {
        for (qorl_i2c_bus* bus : buses) {
            qorl_i2c_bus_destroy(bus);
        }
        qorl_i2c_destroy(i2c);
    }
    // The handle is destroyed with this struct, so a test must not destroy it itself. Tests that
    // wait for an answer that never comes pass a short timeout to stay quick.
    qorl_i2c_bus* bus(uint8_t index, uint64_t timeout_ms = 200) {
        qorl_i2c_bus* made = qorl_i2c_get_bus(i2c, index);
        EXPECT_NE(made, nullptr);
        qorl_i2c_bus_set_read_timeout(made, timeout_ms);
        buses.push_back(made);
        return made;
    }
    qorl::testing::card card;
    qorl_i2c* i2c = nullptr;
    std::vector<qorl_i2c_bus*> buses;
};

class i2c : public ::testing::Test {
  protected:
    // Built before the test body and destroyed after its locals, so a card opened in the body
    // finds this board and is closed while the simulation still exists.
    qorl::testing::sim_environment sim_{board()};
    log_capture logs_;
};

// The frames sent through the to-stream bridge, rebuilt from the trace: the
// size written, then the data words, first byte lowest.
std::vector<std::string> frames_in(const std::vector<qorl::testing::trace_record>& trace) {
    std::vector<std::string> frames;
    size_t size = 0;
    std::vector<uint8_t> bytes;
    for (const auto& record : trace) {
        if (record.kind != 'W' || record.core != "i2c/to_st") {
            continue;
        }
        // A size write starts a new frame and drops any bytes collected for an unfinished one.
        if (record.address == 0x18) {
            size = record.value;
            bytes.clear();
        } else if (record.address == 0x1c) {
            // The size cuts off the padding of the last word. With size 5, the word 0x20a19003
            // gives 03 90 a1 20, and the next word gives only its lowest byte, 68.
            for (unsigned i = 0; i < 4 && bytes.size() < size; ++i) {
                bytes.push_back(static_cast<uint8_t>(record.value >> (8 * i)));
            }
            if (bytes.size() == size) {
                frames.push_back(hex(bytes));
            }
        }
    }
    return frames;
}

// Each case is traced on its own, so the trace holds exactly one frame and one round of locks.
TEST_F(i2c, each_transaction_sends_its_frame_with_the_bus_selected_under_three_locks) {
    opened card;
    qorl_i2c_bus* bus = card.bus(1);
    uint8_t buffer[4] = {};
    const uint8_t two[] = {0x01, 0x02};
    struct {
        const char* what;
        std::function<int64_t()> call;
        const char* frame;
    } cases[] = {
        {"read 2 from 0x50", [&] { return qorl_i2c_bus_read(bus, 0x50, buffer, 2); }, "0390a12068"},
        {"register read 1 from 0x10",
         [&] { return qorl_i2c_bus_read_register(bus, 0x50, 0x10, buffer, 1); },
         "0390a0101090a168"},
        {"write 01 02", [&] { return qorl_i2c_bus_write(bus, 0x50, two, 2); }, "0390a010015002"},
        {"register write 01 02 at 0x7f",
         [&] { return qorl_i2c_bus_write_register(bus, 0x50, 0x7f, two, 2); },
         "0390a0107f10015002"},
    };
    for (const auto& c : cases) {
        qorl_sim_trace_start();
        // Reads return a byte count and writes return 0, so only a negative result is a failure
        // common to all cases.
        EXPECT_GE(c.call(), 0) << c.what << ": " << std::strerror(errno);
        const auto trace = qorl::testing::take_trace();
        qorl_sim_trace_stop();
        // After the leading 03, the frame is made of pairs or single commands. The address byte is
        // 0x50 shifted left with the direction in bit 0: a0 writes, a1 reads. A register read is
        // thus 90 a0, 10 10 for the register number, then 90 a1 to address the device again and 68
        // for the last byte. A written byte follows 10, or 50 if it is the last.
        EXPECT_EQ(frames_in(trace), std::vector<std::string>{c.frame}) << c.what;
        std::vector<std::string> order;
        for (const auto& record : trace) {
            if (record.kind == 'L' || record.kind == 'U') {
                order.push_back(std::string(1, record.kind) + " " + record.core);
            } else if (record.kind == 'W' && record.core == "i2c" && record.address == 0x14) {
                order.push_back("bus " + std::to_string(record.value));
            }
        }
        // The bus is selected only once all three locks are held, and the locks are released in
        // reverse order. Selecting it earlier would let another user of the bridge switch buses in
        // the middle of a transfer.
        EXPECT_EQ(order, (std::vector<std::string>{"L i2c", "L i2c/from_st", "L i2c/to_st", "bus 1",
                                                   "U i2c/to_st", "U i2c/from_st", "U i2c"}))
            << c.what;
    }
    // The prescale fills one byte of the frame: 0x1ff does not fit, and the frame starts with ff
    // where the earlier ones had 03.
    qorl_i2c_bus_set_clock_prescale(bus, 0x1ff);
    qorl_sim_trace_start();
    EXPECT_EQ(qorl_i2c_bus_read(bus, 0x50, buffer, 1), 1);
    EXPECT_EQ(frames_in(qorl::testing::take_trace()), std::vector<std::string>{"ff90a168"});
    qorl_sim_trace_stop();
}

TEST_F(i2c, a_mac_eeprom_record_is_read_behind_its_multiplexer) {
    opened card;
    qorl_i2c_bus* bus = card.bus(0, 50);
    // One bit per multiplexer channel: 0x08 is bit 3, the channel the board puts the EEPROM on.
    const uint8_t select = 0x08;
    ASSERT_EQ(qorl_i2c_bus_write(bus, 0x72, &select, 1), 0);
    // Four characters of "MAC=" and seventeen of the address make 21. There is no terminator, so
    // the string below is built with an explicit length.
    uint8_t record[21] = {};
    // An arbitrary value that must survive, since a successful read leaves errno alone.
    errno = 1234;
    ASSERT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, record, sizeof record), 21);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record), mac_record);
    // A plain read of the multiplexer returns the selection last written, so reading the EEPROM in
    // between did not change it.
    uint8_t selection = 0;
    EXPECT_EQ(qorl_i2c_bus_read(bus, 0x72, &selection, 1), 1);
    EXPECT_EQ(selection, 0x08);
    EXPECT_FALSE(log_capture::has("No I2C ACK received at the end of frame"));

    // Another channel hides the EEPROM: nobody answers.
    const uint8_t other = 0x01;
    ASSERT_EQ(qorl_i2c_bus_write(bus, 0x72, &other, 1), 0);
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, record, sizeof record), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

// Runs as the body of a child process and reports through its return value, which the parent
// compares with 0. It opens its own card rather than using handles of the parent.
int child_writes_clock_register() {
    qorl_sim_reload();
    qorl::testing::card card;
    qorl_i2c* i2c = qorl_i2c_create(card.root());
    qorl_i2c_bus* bus = qorl_i2c_get_bus(i2c, 0);
    const uint8_t page = 0x0b;
    const uint8_t value = 0xc0;
    const bool written = qorl_i2c_bus_write_register(bus, 0x68, 0x01, &page, 1) == 0 &&
                         qorl_i2c_bus_write_register(bus, 0x68, 0x24, &value, 1) == 0;
    qorl_i2c_bus_destroy(bus);
    qorl_i2c_destroy(i2c);
    return written ? 0 : 1;
}

TEST_F(i2c, a_clock_register_written_by_one_process_is_read_by_another) {
    ASSERT_EQ(qorl::testing::exit_status_of(child_writes_clock_register), 0);

    qorl_sim_reload();
    opened card;
    qorl_i2c_bus* bus = card.bus(0);
    uint8_t page = 0;
    ASSERT_EQ(qorl_i2c_bus_read_register(bus, 0x68, 0x01, &page, 1), 1);
    EXPECT_EQ(page, 0x0b);
    uint8_t value = 0;
    ASSERT_EQ(qorl_i2c_bus_read_register(bus, 0x68, 0x24, &value, 1), 1);
    EXPECT_EQ(value, 0xc0);
    // The clock is the third device of the board's list, hence index 2. The count stays at the
    // child's two writes: the register numbers sent by the two reads above are not counted.
    EXPECT_NE(control("i2c", "devices").find("2 0:0x68 clock writes 2"), std::string::npos)
        << control("i2c", "devices");
    // Register 0x01 holds the page, so page 0x0b and register 0x24 land at 0xb24 in the device's
    // memory.
    EXPECT_EQ(control("i2c", "dump 2 0xb24 1"), "c0\n");
}

TEST_F(i2c, lost_arbitration_fails_with_eio_and_leaves_every_lock_free) {
    opened card;
    qorl_i2c_bus* bus = card.bus(1);
    // Armed for a single transfer, so the last read of this test can show that the bus works
    // again.
    control_ok("i2c", "arbitration-lost 1");
    uint8_t buffer[2] = {};
    EXPECT_EQ(qorl_i2c_bus_read(bus, 0x50, buffer, 2), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(log_capture::has("I2C bus arbitration lost detected"));
    // These are the bridge and its two stream bridges, the three cores a transfer locks. Each lock
    // taken here is given back at once, or the read at the end could not get it.
    for (uint16_t kind : {540, 124, 123}) {
        qorl_hw_core* core = card.card.find(kind);
        ASSERT_NE(core, nullptr) << kind;
        EXPECT_EQ(qorl_hw_core_try_lock(core), 0) << kind << " is still held";
        EXPECT_EQ(qorl_hw_core_unlock(core), 0) << kind;
    }
    EXPECT_EQ(qorl_i2c_bus_read(bus, 0x50, buffer, 1), 1);
}

TEST_F(i2c, an_absent_device_times_out_and_an_empty_cage_reads_ff) {
    opened card;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(qorl_i2c_bus_read_register(card.bus(0, 20), 0x33, 0, buffer, 4), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The module on bus 1 answers at 0x50 only, so a populated bus still times out for another
    // address.
    EXPECT_EQ(qorl_i2c_bus_read(card.bus(1, 20), 0x51, buffer, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    // An empty cage differs from an absent device: the bridge does answer, so the read succeeds
    // with ff, and the missing acknowledge shows only in the log. The count of one also proves
    // that the two timeouts above did not log it.
    EXPECT_EQ(qorl_i2c_bus_read_register(card.bus(2), 0x50, 0, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 0xff);
    EXPECT_EQ(log_capture::count("No I2C ACK received at the end of frame"), 1u);
    // Every byte carried the busy and interrupt flags.
    EXPECT_FALSE(log_capture::has("Unusual I2C frame header: I2C busy flag not set"));
    EXPECT_FALSE(log_capture::has("Unusual I2C frame header: IRQ flag not set"));
}

TEST_F(i2c, a_late_answer_is_not_taken_by_the_next_read) {
    opened card;
    qorl_i2c_bus* bus = card.bus(1, 20);
    // The answer comes after 100 ms, well past the 20 ms timeout of this bus, and only once.
    control_ok("i2c", "late 100 1");
    uint8_t identifier = 0;
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, &identifier, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Longer than the delay, so the answer has arrived before the next transfer starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The late answer (identifier 0x11) now waits in the bridge.
    uint8_t vendor[4] = {};
    ASSERT_EQ(qorl_i2c_bus_write_register(bus, 0x50, 127, &identifier, 1), 0);
    // If the stale answer were still queued, its 0x11 would turn up here in place of the first
    // letter of the vendor name.
    ASSERT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 148, vendor, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vendor), 4), "ACME");
}

TEST_F(i2c, a_read_counts_only_the_bytes_it_stored) {
    opened card;
    qorl_i2c_bus* bus = card.bus(1);
    // Eight extra bytes are whole pairs, so nothing is left over to be discarded.
    control_ok("i2c", "long-answer 8 1");
    uint8_t buffer[8];
    // The fill value marks bytes the library must not touch: only two were asked for, although the
    // answer holds more.
    std::memset(buffer, 0x5a, sizeof buffer);
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0x11);
    for (size_t i = 2; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], 0x5a) << i;
    }
    EXPECT_FALSE(log_capture::has("Incomplete I2C data received: last byte discarded"));
    // An odd byte more: the pairs still count.
    control_ok("i2c", "long-answer 1 1");
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, buffer, 2), 2);
    EXPECT_TRUE(log_capture::has("Incomplete I2C data received: last byte discarded"));
}

TEST_F(i2c, a_whole_answer_logs_nothing_above_the_status_records) {
    opened card;
    uint8_t buffer[2];
    EXPECT_EQ(qorl_i2c_bus_read_register(card.bus(1), 0x50, 0, buffer, 2), 2);
    size_t status_records = 0;
    for (const auto& record : log_capture::records()) {
        EXPECT_EQ(record.level, 3) << record.message;
        // rfind with position 0 matches only at the start of the message, so this counts messages
        // with that prefix. Two bytes read give two such records.
        status_records += record.message.rfind("I2C read status: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(status_records, 2u);
}

TEST_F(i2c, bad_arguments_are_refused_before_any_lock) {
    opened card;
    // The 1 ms timeout matters only for the final read of address 127, which really goes out and
    // waits.
    qorl_i2c_bus* bus = card.bus(1, 1);
    uint8_t buffer[33] = {};
    // The rows sit on the limits: a plain transfer is refused at 33 bytes, a register transfer
    // already at 32. A read of 0 bytes is no error, yet it must not touch the card either.
    struct {
        const char* what;
        std::function<int64_t()> call;
        int error;  // 0: returns 0
    } cases[] = {
        {"address 0", [&] { return qorl_i2c_bus_read(bus, 0, buffer, 1); }, EINVAL},
        {"address 128", [&] { return qorl_i2c_bus_write(bus, 128, buffer, 1); }, EINVAL},
        {"address 200", [&] { return qorl_i2c_bus_read_register(bus, 200, 0, buffer, 1); }, EINVAL},
        {"read of 33", [&] { return qorl_i2c_bus_read(bus, 0x50, buffer, 33); }, EOVERFLOW},
        {"write of 33", [&] { return qorl_i2c_bus_write(bus, 0x50, buffer, 33); }, EOVERFLOW},
        {"register read of 32",
         [&] { return qorl_i2c_bus_read_register(bus, 0x50, 0, buffer, 32); }, EOVERFLOW},
        {"register write of 32",
         [&] { return qorl_i2c_bus_write_register(bus, 0x50, 0, buffer, 32); }, EOVERFLOW},
        {"read of 0", [&] { return qorl_i2c_bus_read(bus, 0x50, buffer, 0); }, 0},
        {"NULL bus", [&] { return qorl_i2c_bus_read(nullptr, 0x50, buffer, 1); }, EINVAL},
        {"NULL buffer", [&] { return qorl_i2c_bus_read(bus, 0x50, nullptr, 1); }, EINVAL},
    };
    for (const auto& c : cases) {
        qorl_sim_trace_start();
        errno = 0;
        const int64_t result = c.call();
        // An empty trace means that neither a lock nor a register was touched, which the return
        // value alone could not show.
        EXPECT_TRUE(qorl::testing::take_trace().empty()) << c.what;
        qorl_sim_trace_stop();
        EXPECT_EQ(result, c.error == 0 ? 0 : -1) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error) << c.what;
        }
    }
    // One record for each of the three bad addresses; the other refusals do not use this message.
    EXPECT_EQ(log_capture::count("Invalid I2C address"), 3u);
    // 127 is an address: asked, nobody answers.
    EXPECT_EQ(qorl_i2c_bus_read(bus, 127, buffer, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(i2c, a_failing_lock_releases_only_the_locks_taken) {
    opened card;
    qorl_i2c_bus* bus = card.bus(1);
    // The to-stream bridge is the last of the three locks, so two are already held when this one
    // fails.
    qorl::testing::add_fault("i2c/to_st", QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    uint8_t buffer[1];
    qorl_sim_trace_start();
    EXPECT_EQ(qorl_i2c_bus_read(bus, 0x50, buffer, 1), -1);
    EXPECT_EQ(errno, EDEADLK);
    std::vector<std::string> order;
    for (const auto& record : qorl::testing::take_trace()) {
        // Register writes are collected too, so the comparison below also proves that nothing was
        // written without the full set of locks.
        if (record.kind == 'L' || record.kind == 'U' || record.kind == 'W') {
            order.push_back(std::string(1, record.kind) + " " + record.core);
        }
    }
    qorl_sim_trace_stop();
    EXPECT_EQ(order,
              (std::vector<std::string>{"L i2c", "L i2c/from_st", "U i2c/from_st", "U i2c"}));
}

TEST_F(i2c, buses_pins_and_the_cores_the_object_needs) {
    opened card;
    EXPECT_EQ(qorl_i2c_get_bus_count(card.i2c), 4);
    // Four buses have the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(qorl_i2c_get_bus(card.i2c, 4), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(qorl_i2c_get_bus(nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    uint32_t pins = 0;
    // The pin calls return the number of pins and store their levels through the pointer: the
    // board declares three status pins with the value 5, and four control pins.
    EXPECT_EQ(qorl_i2c_read_status_pins(card.i2c, &pins), 3);
    EXPECT_EQ(pins, 5u);
    EXPECT_EQ(qorl_i2c_write_control_pins(card.i2c, 0x9), 0);
    EXPECT_EQ(qorl_i2c_read_control_pins(card.i2c, &pins), 4);
    EXPECT_EQ(pins, 0x9u);
    EXPECT_EQ(qorl_i2c_get_bus_count(nullptr), -1);
    EXPECT_EQ(qorl_i2c_create(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    qorl_i2c_destroy(nullptr);
    qorl_i2c_bus_destroy(nullptr);
}

// Uses no fixture, because each case needs a board of its own instead of the shared one.
TEST(i2c_creation, a_bridge_without_its_controller_or_stream_bridges_is_refused) {
    // Both stream bridges are present and only the core with hwid 128 is left out, so the error
    // can come from nothing else.
    const std::string without_controller =
        R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
          "children": [{"id": "i2c", "hwid": 540, "base": "0x1000", "size": "0x100",
            "children": [{"hwid": 123, "base": "0x1200", "size": "0x100"},
                         {"hwid": 124, "base": "0x1300", "size": "0x100"}]}]}}]}]})";
    // Every child is present here, so it is the major version of the bridge that is refused, with
    // EINVAL instead of ESRCH.
    const std::string major_1 =
        R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
          "children": [{"id": "i2c", "hwid": 540, "major": 1, "base": "0x1000", "size": "0x100",
            "children": [{"hwid": 128, "base": "0x1100", "size": "0x100"},
                         {"hwid": 123, "base": "0x1200", "size": "0x100"},
                         {"hwid": 124, "base": "0x1300", "size": "0x100"}]}]}}]}]})";
    const std::string nothing =
        R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1}}]}]})";
    for (const auto& [board_json, error] :
         {std::pair{without_controller, ESRCH}, std::pair{major_1, EINVAL},
          std::pair{nothing, ESRCH}}) {
        qorl::testing::sim_environment sim(board_json);
        qorl::testing::card card;
        errno = 0;
        EXPECT_EQ(qorl_i2c_create(card.root()), nullptr);
        EXPECT_EQ(errno, error);
    }
}

}  // namespace
}  // namespace i2c_test

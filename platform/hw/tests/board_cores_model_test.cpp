// The models of the I2C bridge, the UART and the transceiver controller
// through their raw registers (independent readings of the maps): command
// frames on the wire, the devices a description gives, FIFOs at the baud
// rate, and the cages' pages.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

using field = qorl_hw_register_description;

// ---- I2C ----

std::string i2c_board(const std::string& devices) {
    // devices lands inside a JSON string as it is, so it must hold no quotes or backslashes. The
    // ids i2c, to and from are the ones run() looks up.
    return R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"id": "top", "hwid": 1,
      "children": [{"id": "i2c", "hwid": 540, "base": "0x1000", "size": "0x100",
        "params": {"buses": 2, "devices": ")" +
           devices + R"("},
        "children": [{"id": "ctl", "hwid": 128, "base": "0x1100", "size": "0x100"},
                     {"id": "to", "hwid": 123, "base": "0x1200", "size": "0x100"},
                     {"id": "from", "hwid": 124, "base": "0x1300", "size": "0x100"}]}]}}]}]})";
}

// A frame on a bus, and its answer (empty when none came).
std::vector<uint8_t> run(opened& card, uint8_t bus, const std::vector<uint8_t>& frame) {
    qorl_hw_core* bridge = card.core("i2c");
    qorl_hw_core* to = card.core("to");
    qorl_hw_core* from = card.core("from");
    put(bridge, {0x14, 0, 8}, bus);
    // The frame's length and the start bit go in before its data; the bit reading 0 again further
    // down shows that the whole frame was consumed.
    put(to, {0x18, 0, 16}, frame.size());
    put(to, {0x14, 0, 1}, 1);
    for (size_t at = 0; at < frame.size(); at += 4) {
        uint64_t word = 0;
        // Bytes pack little-endian, and a short last word keeps zeros on top: the 7 bytes of a
        // register_write go out as one word of four bytes and one of three.
        for (size_t i = 0; i < 4 && at + i < frame.size(); ++i) {
            word |= uint64_t{frame[at + i]} << (8 * i);
        }
        put(to, {0x1c, 0, 32}, word);
    }
    EXPECT_EQ(get(to, {0x14, 0, 1}), 0u) << "the bridge took the frame";
    // The size is read once, ahead of the data. At 0 the loop reads no word and the answer stays
    // empty, which is how callers see a silent device or a plain write.
    const uint64_t size = get(from, {0x14, 0, 16});
    std::vector<uint8_t> answer;
    for (size_t at = 0; at < size; at += 4) {
        // Every read of this register yields the next word, so an additional read would lose four
        // bytes of the answer.
        const uint64_t word = get(from, {0x1c, 0, 32});
        for (size_t i = 0; i < 4 && at + i < size; ++i) {
            answer.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    // Checked for empty answers too: nothing may be left over for the next run() to take as its
    // own.
    EXPECT_EQ(get(from, {0x18, 0, 16}), 0u);
    return answer;
}

// The frame of a register read of count bytes.
std::vector<uint8_t> register_read(uint8_t address, uint8_t reg, size_t count) {
    // The address goes out twice, shifted left by one: first with the low bit 0 to write the
    // register number, then with it set to read. Address 0x50 gives 0xa0 and 0xa1.
    std::vector<uint8_t> frame = {3,   0x90, static_cast<uint8_t>(address << 1),    0x10,
                                  reg, 0x90, static_cast<uint8_t>(address << 1 | 1)};
    // One command per byte wanted, the last one different: count 4 gives three 0x20 and one 0x68.
    // A count of 0 would still ask for one byte.
    for (size_t i = 0; i + 1 < count; ++i) {
        frame.push_back(0x20);
    }
    frame.push_back(0x68);
    return frame;
}

std::vector<uint8_t> register_write(uint8_t address, uint8_t reg, uint8_t value) {
    // The 0x50 here is the command in front of the value, not the device address that the tests
    // also write as 0x50.
    return {3, 0x90, static_cast<uint8_t>(address << 1), 0x10, reg, 0x50, value};
}

// The data bytes of an answer, its statuses checked: busy and interrupt on
// every byte, the acknowledge flag on the last only.
std::vector<uint8_t> data_of(const std::vector<uint8_t>& answer) {
    std::vector<uint8_t> data;
    // The answer comes in pairs of status and data, so a two-byte read is 0x41, first, 0xc1,
    // second. An empty answer gives empty data, and the caller's comparison then fails.
    for (size_t i = 0; i + 1 < answer.size(); i += 2) {
        const bool last = i + 2 == answer.size();
        EXPECT_EQ(answer[i], last ? 0xc1 : 0x41) << "status of byte " << i / 2;
        data.push_back(answer[i + 1]);
    }
    return data;
}

TEST(i2c_model, module_memories_with_their_pages_behind_a_multiplexer) {
    // Both modules behind the multiplexer answer at 0x50, so only the selected channel decides
    // which one a read reaches.
    qorl::testing::sim_environment sim(
        i2c_board("0:0x70 mux; 0:0x70.0:0x50 sfp vendor=ACME_CO; 0:0x70.1:0x50 qsfp id=0x18; "
                  "1:0x50 qsfp"));
    opened card;
    // Nothing selected: the modules behind the multiplexer are silent.
    EXPECT_TRUE(run(card, 0, register_read(0x50, 0, 1)).empty());
    // 0xe0 is the multiplexer's 0x70 shifted left. The value written has a bit per channel: 0x01
    // selects channel 0, and 0x02 later selects channel 1.
    EXPECT_EQ(run(card, 0, {3, 0x90, 0xe0, 0x50, 0x01}), std::vector<uint8_t>{});
    // SFP: identifier and vendor in A0h, diagnostics in A2h.
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 0, 1))), std::vector<uint8_t>{0x03});
    // The underscore in the description's vendor stands for a space, and the 7 characters are
    // padded with spaces to the field's 16.
    const auto vendor = data_of(run(card, 0, register_read(0x50, 20, 16)));
    EXPECT_EQ(std::string(vendor.begin(), vendor.end()), "ACME CO         ");
    // Temperature in 1/256 degree, then supply voltage in 100 uV: 0x1980 is 25.5 C and 0x80e8 is
    // 33000, or 3.3 V.
    EXPECT_EQ(data_of(run(card, 0, register_read(0x51, 96, 4))),
              (std::vector<uint8_t>{0x19, 0x80, 0x80, 0xe8}));
    // QSFP-DD on channel 1: page 0x11 holds the lanes.
    EXPECT_TRUE(run(card, 0, {3, 0x90, 0xe0, 0x50, 0x02}).empty());
    // The SFP at the same address would answer 0x03, so this also proves that the channel changed.
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 0, 1))), std::vector<uint8_t>{0x18});
    // Byte 127 picks the page seen at 128 to 255, so it must be written before any read up there,
    // and again for page 0x01 below.
    EXPECT_TRUE(run(card, 0, register_write(0x50, 127, 0x11)).empty());
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 127, 1))), std::vector<uint8_t>{0x11});
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 186, 2))),
              (std::vector<uint8_t>{0x0f, 0xa0}));
    EXPECT_TRUE(run(card, 0, register_write(0x50, 127, 0x01)).empty());
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 159, 2))),
              (std::vector<uint8_t>{0x03, 0x07}));
    // A written byte of the lower page stays; bus 1 is another bus.
    EXPECT_TRUE(run(card, 0, register_write(0x50, 93, 0x03)).empty());
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 93, 1))), std::vector<uint8_t>{0x03});
    EXPECT_EQ(data_of(run(card, 1, register_read(0x50, 93, 1))), std::vector<uint8_t>{0x00});
}

TEST(i2c_model, devices_keep_their_contents_across_an_accelerator_reset) {
    qorl::testing::sim_environment sim(i2c_board("0:0x50 eeprom hex=0102; 0:0x68 clock"));
    {
        // The inner scope ends this card's use before the second one opens, so the contents must
        // outlive a reopening as well as the reset.
        opened card;
        EXPECT_TRUE(run(card, 0, register_write(0x50, 1, 0x7f)).empty());
        // Nine characters include the newline, so a count such as 10 would not pass for 1.
        EXPECT_EQ(control(card.core("i2c"), "status").substr(0, 9), "frames 1\n");
    }
    opened card;
    ASSERT_EQ(qorl_hw_accelerator_reset(card.descriptor()), 0);
    // Byte 0 still comes from the description's hex, byte 1 from the write before the reset.
    EXPECT_EQ(data_of(run(card, 0, register_read(0x50, 0, 2))), (std::vector<uint8_t>{0x01, 0x7f}));
}

TEST(i2c_model, a_malformed_device_is_named_and_left_out) {
    ::testing::internal::CaptureStderr();
    // The first entry has an unknown kind, the second no bus:address; the good one after them must
    // still be served.
    qorl::testing::sim_environment sim(i2c_board("0:0x50 eprom; 9 sfp; 0:0x51 eeprom"));
    opened card;
    const std::string reply = control(card.core("i2c"), "devices");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, "0 0:0x51 eeprom writes 0\n");
    EXPECT_NE(err.find("I2C device \"0:0x50 eprom\""), std::string::npos) << err;
    // The name keeps the space that followed the semicolon, as entries are quoted untrimmed.
    EXPECT_NE(err.find("I2C device \" 9 sfp\""), std::string::npos) << err;
}

// ---- UART ----

std::string uart_board(const std::string& params) {
    // Unlike the devices of i2c_board, params are whole JSON members and bring their own quotes.
    return R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"id": "top", "hwid": 1,
      "children": [{"id": "uart", "hwid": 407, "base": "0x1000", "size": "0x100",
        "params": {)" +
           params + "}}]}}]}]}";
}

constexpr field rx_empty{0x18, 0, 1};
constexpr field tx_full{0x19, 0, 1};
constexpr field tx_busy{0x1d, 0, 1};
constexpr field rx_pop{0x24, 0, 1};
constexpr field rx_data{0x25, 0, 8};
constexpr field tx_push{0x26, 0, 1};
constexpr field tx_data{0x27, 0, 8};

TEST(uart_model, bytes_leave_at_the_baud_rate_and_echo_back_in_order) {
    // 100 baud: a byte every 100 ms, slow enough that a loaded machine still
    // finds the FIFO full right after the pushes.
    qorl::testing::sim_environment sim(uart_board(R"("baudrate": 100, "tx_depth": 4)"));
    opened card;
    qorl_hw_core* uart = card.core("uart");
    EXPECT_EQ(get(uart, rx_empty), 1u);
    for (uint8_t byte = 1; byte <= 5; ++byte) {
        // Data first, then the push bit, which queues whatever the data register holds at that
        // moment.
        put(uart, tx_data, byte);
        put(uart, tx_push, 1);
        EXPECT_EQ(get(uart, tx_push), 0u) << "the push bit clears itself";
    }
    // Four fit at once; the fifth was lost.
    EXPECT_NE(control(uart, "status").find("overruns 1"), std::string::npos);
    EXPECT_EQ(get(uart, tx_full), 1u);
    EXPECT_EQ(get(uart, tx_busy), 1u);
    // Four bytes need about 0.4 s at this rate; the deadline only keeps a transmitter that never
    // finishes from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (get(uart, tx_busy) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(get(uart, tx_busy), 0u);
    std::vector<uint64_t> echoed;
    while (get(uart, rx_empty) == 0) {
        // Reading leaves the byte at the head of the FIFO; the pop removes it, so popping first
        // would lose byte 1.
        echoed.push_back(get(uart, rx_data));
        put(uart, rx_pop, 1);
    }
    EXPECT_EQ(echoed, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// ---- Transceiver controller ----

TEST(transceiver_model, each_cage_is_a_page_of_its_window) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"id": "top", "hwid": 1,
          "children": [{"id": "cages", "hwid": 539, "base": "0x1000", "size": "0x100",
            "params": {"sfp": 2, "qsfp": 4, "unmanaged": "3", "no_signal": "0"}}]}}]}]})");
    opened card;
    qorl_hw_core* cages = card.core("cages");
    const field sfp_count{0x10, 0, 8}, sfp_select{0x14, 0, 8}, sfp_flag{0x15, 0, 1};
    const field qsfp_count{0x11, 0, 8}, qsfp_select{0x20, 0, 8}, qsfp_flag{0x21, 0, 1};
    EXPECT_EQ(get(cages, sfp_count), 2u);
    EXPECT_EQ(get(cages, qsfp_count), 4u);
    // With two cages the valid pages are 0 and 1, so page 2 is the first one refused.
    EXPECT_EQ(qorl_hw_change_page(cages, &sfp_count, &sfp_select, &sfp_flag, 2), -1);
    EXPECT_EQ(errno, ERANGE);
    for (uint16_t cage : {0, 1}) {
        // The registers below show the selected cage only, so a failed page change must end the
        // test rather than let it read another cage.
        ASSERT_EQ(qorl_hw_change_page(cages, &sfp_count, &sfp_select, &sfp_flag, cage), 0);
        EXPECT_EQ(get(cages, {0x1d, 0, 1}), cage == 0 ? 1u : 0u) << "loss of signal " << cage;
        // The cage number doubles as the bit: 0 for cage 0 and 1 for cage 1. The status text later
        // shows whether each write stayed on its own page.
        put(cages, {0x18, 0, 1}, cage);
    }
    for (uint16_t cage : {0, 1, 2, 3}) {
        ASSERT_EQ(qorl_hw_change_page(cages, &qsfp_count, &qsfp_select, &qsfp_flag, cage), 0);
        EXPECT_EQ(get(cages, {0x28, 0, 1}), cage == 3 ? 1u : 0u) << "unmanaged " << cage;
        EXPECT_EQ(get(cages, {0x29, 0, 1}), 1u) << "interrupt line " << cage;
        EXPECT_EQ(get(cages, {0x26, 0, 1}), 1u) << "reset line " << cage;
    }
    // The loop left cage 3 selected, so this low and high pulse is its one reset, counted as
    // "resets 1" in the status.
    put(cages, {0x26, 0, 1}, 0);
    put(cages, {0x26, 0, 1}, 1);
    const std::string status = control(cages, "status");
    EXPECT_NE(status.find("sfp 0 tx_disable 0 rate 0 tx_fault 0 loss_of_signal 1\n"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("sfp 1 tx_disable 1"), std::string::npos) << status;
    EXPECT_NE(status.find("qsfp 3 low_power 0 i2c_disable 0 reset_n 1 unmanaged 1 interrupt_n 1 "
                          "resets 1\n"),
              std::string::npos)
        << status;
}

}  // namespace
}  // namespace qorl::sim::testing

// The flash component on each flash manager generation: sections, section
// reads and writes with their faults, device registers and commands.
#include "qorl/cores_c/flash.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generations.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/testing.h"

namespace flash_test {
namespace {

using qorl::testing::log_capture;

// Sends a text command to the simulated core's model and returns its reply. EXPECT is used because
// ASSERT cannot stand in a function that returns a value; the zeroed buffer keeps the reply a
// valid string if the call fails.
std::string control(qorl_hw_core* core, const std::string& request) {
    char reply[4096] = {};
    EXPECT_EQ(qorl_sim_model_control(qorl_sim_core_of(core), request.c_str(), reply, sizeof reply),
              0)
        << request;
    return reply;
}

// A counter of the model's "status" reply.
unsigned counter(qorl_hw_core* core, const std::string& name) {
    const std::string status = control(core, "status");
    // The status holds a name, a space and a number for each counter. For "erases 3" the number
    // starts after the name's six characters and the space, and stoul stops at the first character
    // that is no digit. A missing name gives ~0u.
    const size_t at = status.find(name + " ");
    return at == std::string::npos
               ? ~0u
               : static_cast<unsigned>(std::stoul(status.substr(at + name.size() + 1)));
}

using qorl::testing::hex;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats after 256 bytes, since 256 * 7 is a multiple of 256, and then two
        // swapped 256-byte chunks would compare equal. Adding i >> 8 shifts each block by one:
        // with seed 1, byte 0 is 1 and byte 256 is 2.
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// The vendor MAC record of a board with base 00:11:22:33:44:55 and 32
// addresses.
const std::vector<uint8_t> record = {0x5a, 0x5a, 0xa5, 0xa5, 0x01, 0x00, 0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,
                                     0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x20, 0x00};

// Runs each TEST_P on a fresh simulated card of each generation. core_ gives the tests a way past
// the flash object, to steer the model, inject faults and probe the lock.
class flash_generations : public ::testing::TestWithParam<generation> {
  protected:
    void SetUp() override {
        core_ = card_.find(66);
        ASSERT_NE(core_, nullptr);
        flash_ = qorl_flash_create(card_.root());
        ASSERT_NE(flash_, nullptr) << std::strerror(errno);
    }
    // Called before the members are destroyed, so the card is still open. It also runs when SetUp
    // stopped early; flash_ is then NULL, which destroy accepts.
    void TearDown() override { qorl_flash_destroy(flash_); }

    // Has to stay above card_: members are initialised in this order, and the card is opened on
    // the simulated board.
    qorl::testing::sim_environment sim_{board(GetParam())};
    qorl::testing::card card_;
    qorl_hw_core* core_ = nullptr;
    qorl_flash* flash_ = nullptr;
};

TEST_P(flash_generations, geometry_and_sections) {
    uint64_t value = 0;
    EXPECT_EQ(qorl_flash_get_memory_size(flash_, &value), 0);
    EXPECT_EQ(value, memory);
    EXPECT_EQ(qorl_flash_get_sector_size(flash_, &value), 0);
    EXPECT_EQ(value, sector);

    const int64_t count = qorl_flash_get_sections(flash_, nullptr, nullptr, 0);
    EXPECT_EQ(count, GetParam().major == 0 ? 4 : 5);
    qorl_flash_section* params[1] = {};
    // The result counts all matches even if the array is too small: two sections are reported
    // while just the first is stored.
    EXPECT_EQ(qorl_flash_get_sections(flash_, "PARAMS", params, 1), 2);
    EXPECT_EQ(params[0], qorl_flash_get_section_prm(flash_));

    qorl_flash_section* otp = qorl_flash_get_section_otp(flash_);
    ASSERT_NE(otp, nullptr);
    EXPECT_STREQ(qorl_flash_get_section_name(otp), "PARAMS");
    EXPECT_EQ(qorl_flash_get_section_start_address(otp, &value), 0);
    // The second PARAMS section ends exactly at the end of memory: it is the last eighth on major
    // 0, and the last sixteenth on majors 1 and 2.
    EXPECT_EQ(value, GetParam().major == 0 ? memory / 8 * 7 : memory / 16 * 15);
    EXPECT_EQ(qorl_flash_get_section_size(otp, &value), 0);
    EXPECT_EQ(value, GetParam().major == 0 ? memory / 8 : memory / 16);
    EXPECT_STREQ(qorl_flash_get_section_name(qorl_flash_get_section_pgm(flash_)), "PROGRAM");
    EXPECT_STREQ(qorl_flash_get_section_name(qorl_flash_get_section_usr(flash_)), "USER");
}

// One process writes the vendor record, another reads it; then the other way.
TEST_P(flash_generations, record_crosses_processes) {
    // Starts this same test binary again, limited to flash_child.run. The child gets the
    // simulation's environment variables and so works on the same card, plus one variable that
    // carries its request.
    auto child = [&](const std::string& request) {
        auto variables = sim_.variables();
        variables["QORL_FLASH_TEST_CHILD"] = request;
        return qorl::testing::run_program("/proc/self/exe", {"--gtest_filter=flash_child.run"},
                                          variables);
    };
    auto written = child("write " + hex(record));
    // A failed expectation in the child makes its exit status non-zero, and its output is shown
    // here.
    ASSERT_EQ(written.status, 0) << written.out << written.err;

    qorl_flash_section* otp = qorl_flash_get_section_otp(flash_);
    // flash_ was created before the child wrote, so the new bytes can only come from the card and
    // not from anything kept at creation.
    std::vector<uint8_t> read(record.size());
    ASSERT_EQ(qorl_flash_read_section(otp, read.data(), 0, read.size()), 0);
    EXPECT_EQ(read, record);

    std::vector<uint8_t> other = record;
    // Byte 22 goes from 0x20 to 0x2c, so the child's check cannot pass on the record written
    // earlier.
    other[22] = 0x2c;
    ASSERT_EQ(qorl_flash_write_section(otp, other.data(), 0, other.size()), 0);
    auto checked = child("check " + hex(other));
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST_P(flash_generations, multi_sector_write_keeps_the_bytes_around_it) {
    qorl_flash_section* user = qorl_flash_get_section_usr(flash_);
    const auto before = pattern(3 * sector, 1);
    ASSERT_EQ(qorl_flash_write_section(user, before.data(), 0, before.size()), 0);

    // From 100 bytes before the end of the first sector to 100 bytes into the
    // third: three sectors read, erased, written and checked.
    const auto middle = pattern(sector + 200, 99);
    // Counted after the first write, so the three erases expected at the end belong to the
    // unaligned write alone. A fourth would mean that a sector outside the range was rewritten.
    const unsigned erases = counter(core_, "erases");
    ASSERT_EQ(qorl_flash_write_section(user, middle.data(), sector - 100, middle.size()), 0);

    std::vector<uint8_t> expected = before;
    std::copy(middle.begin(), middle.end(), expected.begin() + sector - 100);
    std::vector<uint8_t> read(expected.size());
    ASSERT_EQ(qorl_flash_read_section(user, read.data(), 0, read.size()), 0);
    EXPECT_EQ(read, expected);
    // And past the written range the part is still erased.
    std::vector<uint8_t> after(16);
    ASSERT_EQ(qorl_flash_read_section(user, after.data(), 3 * sector, after.size()), 0);
    EXPECT_EQ(after, std::vector<uint8_t>(16, 0xff));
    EXPECT_EQ(counter(core_, "erases"), erases + 3);
}

TEST_P(flash_generations, one_byte_write_rewrites_its_sector) {
    qorl_flash_section* user = qorl_flash_get_section_usr(flash_);
    const auto content = pattern(sector, 3);
    ASSERT_EQ(qorl_flash_write_section(user, content.data(), 0, content.size()), 0);
    const uint8_t byte = 0x5c;
    // Flash is erased by whole sectors, so the other bytes of the sector have to be read first and
    // written back with the new one.
    ASSERT_EQ(qorl_flash_write_section(user, &byte, 1000, 1), 0);
    std::vector<uint8_t> read(sector);
    ASSERT_EQ(qorl_flash_read_section(user, read.data(), 0, read.size()), 0);
    auto expected = content;
    expected[1000] = byte;
    EXPECT_EQ(read, expected);

    // A write of nothing locks and flushes but erases nothing.
    const unsigned erases = counter(core_, "erases");
    qorl_sim_trace_start();
    EXPECT_EQ(qorl_flash_write_section(user, nullptr, 5, 0), 0);
    const auto trace = qorl::testing::take_trace();
    qorl_sim_trace_stop();
    // front and back are undefined on an empty vector, so the test must stop here if nothing was
    // traced.
    ASSERT_FALSE(trace.empty());
    // Lock first and unlock last means that all other traced accesses happen while the lock is
    // held.
    EXPECT_EQ(trace.front().kind, 'L');
    EXPECT_EQ(trace.back().kind, 'U');
    EXPECT_EQ(counter(core_, "erases"), erases);
}

TEST_P(flash_generations, bit_flip_on_read_back_fails_with_eio) {
    qorl_flash_section* user = qorl_flash_get_section_usr(flash_);
    uint64_t start = 0;
    ASSERT_EQ(qorl_flash_get_section_start_address(user, &start), 0);
    const auto content = pattern(sector, 5);
    const uint64_t flipped = start + sector + 2;  // third byte of the section's second sector
    // Bit 4 is 0x10. content[2] is 5 + 2 * 7 = 19, or 0x13, so the read back yields 0x3 and the
    // message must name both values and the flipped address.
    control(core_, "flip " + std::to_string(flipped) + " 4");
    log_capture logs;
    errno = 0;
    EXPECT_EQ(qorl_flash_write_section(user, content.data(), sector, content.size()), -1);
    EXPECT_EQ(errno, EIO);
    char message[128];
    std::snprintf(message, sizeof message,
                  "Data check error on address 0x%llx. Expected 0x%x, got 0x%x",
                  static_cast<unsigned long long>(flipped), unsigned{content[2]},
                  unsigned{content[2] ^ 0x10u});
    EXPECT_TRUE(log_capture::has(message)) << message;
    // The lock was released.
    EXPECT_EQ(qorl_hw_core_try_lock(core_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
}

TEST_P(flash_generations, stuck_command_times_out_and_releases_the_lock) {
    control(core_, "stuck -1");
    qorl_flash_section* user = qorl_flash_get_section_usr(flash_);
    uint8_t buffer[8];
    log_capture logs;
    const auto began = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(qorl_flash_read_section(user, buffer, 0, sizeof buffer), -1);
    // Saved at once, before the clock and the expectations can change errno.
    const int error = errno;
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_NE(error, 0);
    // The read has to keep polling for close to five seconds before it gives up.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_EQ(qorl_hw_core_try_lock(core_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
    control(core_, "clear");
    // The stuck command is still pending on the card; the next one goes on.
    qorl_hw_register_description start{GetParam().start_bit, 0, 1};
    ASSERT_EQ(qorl_sim_poke(qorl_sim_core_of(core_), &start, 0), 0);
    EXPECT_EQ(qorl_flash_read_section(user, buffer, 0, sizeof buffer), 0);
}

TEST_P(flash_generations, out_of_range_and_oversized_accesses_touch_nothing) {
    qorl_flash_section* otp = qorl_flash_get_section_otp(flash_);
    uint64_t size = 0;
    ASSERT_EQ(qorl_flash_get_section_size(otp, &size), 0);
    std::vector<uint8_t> buffer(64);
    // With an end at size, size - 63 + 64 is one byte too far, and an offset of size + 1 is
    // refused even for no bytes. The last two sums wrap to small values, UINT64_MAX - 10 + 64 to
    // 53 and 8 + UINT64_MAX - 4 to 3, so a plain check of offset + size would let them through.
    struct {
        uint64_t offset;
        uint64_t size;
    } refused[] = {
        {size - 63, 64},     {size, 1},
        {size + 1, 0},       {UINT64_MAX - 10, 64},  // offset + size wraps round
        {8, UINT64_MAX - 4},
    };
    log_capture logs;
    qorl_sim_trace_start();
    for (const auto& c : refused) {
        errno = 0;
        EXPECT_EQ(qorl_flash_read_section(otp, buffer.data(), c.offset, c.size), -1) << c.offset;
        EXPECT_EQ(errno, ERANGE) << c.offset;
        errno = 0;
        EXPECT_EQ(qorl_flash_write_section(otp, buffer.data(), c.offset, c.size), -1) << c.offset;
        EXPECT_EQ(errno, ERANGE) << c.offset;
    }
    errno = 0;
    // The buffer holds just 64 bytes, so the size has to be refused before a single byte is
    // copied.
    EXPECT_EQ(qorl_flash_read_register(flash_, 0x9f, buffer.data(), 257), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    errno = 0;
    EXPECT_EQ(qorl_flash_write_register(flash_, 0x05, buffer.data(), 257), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    // Locking shows up in the trace too, so an empty one proves that the refusals come before the
    // lock is taken.
    EXPECT_TRUE(qorl::testing::take_trace().empty());
    qorl_sim_trace_stop();
    EXPECT_TRUE(log_capture::has("Failed to read flash section: requested size too large"));
    EXPECT_TRUE(log_capture::has("Failed to write to flash section: requested size too large"));
    EXPECT_TRUE(
        log_capture::has("Failed to read register: flash transfer size (256) too small "
                         "for requested size (257)"));

    // Up to the section's end exactly is fine.
    EXPECT_EQ(qorl_flash_read_section(otp, buffer.data(), size - 64, 64), 0);
    EXPECT_EQ(qorl_flash_write_section(otp, buffer.data(), size - 64, 64), 0);
}

TEST_P(flash_generations, device_registers) {
    uint8_t id[5] = {};
    qorl_sim_trace_start();
    ASSERT_EQ(qorl_flash_read_register(flash_, 0x9f, id, 5), 0);
    const auto trace = qorl::testing::take_trace();
    qorl_sim_trace_stop();
    EXPECT_EQ(id[0], 0x20);
    EXPECT_EQ(id[1], 0xba);
    EXPECT_EQ(id[2], 0x19);
    // Five bytes take a command of two words.
    bool two_words = false;
    for (const auto& line : trace) {
        // The word count goes to 0x4c on major 0 and to 0x40 on the others. Five bytes round up to
        // two 4-byte words.
        two_words |= line.kind == 'W' && line.address == (GetParam().major == 0 ? 0x4c : 0x40) &&
                     line.value == 2;
    }
    EXPECT_TRUE(two_words);

    // Six bytes fill one word and half of the next, so the partial last word is checked in both
    // directions.
    const uint8_t written[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(qorl_flash_write_register(flash_, 0x81, written, sizeof written), 0);
    uint8_t read[6] = {};
    ASSERT_EQ(qorl_flash_read_register(flash_, 0x81, read, sizeof read), 0);
    EXPECT_EQ(0, std::memcmp(read, written, sizeof read));
    // A command without data is valid with a NULL buffer.
    EXPECT_EQ(qorl_flash_read_register(flash_, 0x06, nullptr, 0), 0);
}

TEST_P(flash_generations, opcodes_follow_the_generation) {
    qorl_flash_section* user = qorl_flash_get_section_usr(flash_);
    const uint8_t byte = 1;
    qorl_sim_trace_start();
    ASSERT_EQ(qorl_flash_write_section(user, &byte, 0, 1), 0);
    const auto trace = qorl::testing::take_trace();
    qorl_sim_trace_stop();
    std::vector<uint64_t> opcodes;
    for (const auto& line : trace) {
        // Keeping just the writes to the opcode register gives the commands in the order they were
        // issued.
        if (line.kind == 'W' && line.address == GetParam().opcode) {
            opcodes.push_back(line.value);
        }
    }
    // Flush, read (merge), erase, write, read back: 16 chunks of 256 bytes
    // for each whole-sector transfer.
    std::vector<uint64_t> expected;
    // Major 0 flushes through a register of its own, so its list starts with the first read.
    if (GetParam().major != 0) {
        expected.push_back(GetParam().major == 1 ? 12 : 8);
    }
    // Opcode 0 reads and 1 writes. 4096 / 256 is 16, which makes 49 commands on major 0 and 50 on
    // the others. The reads must come before the erase, which destroys the bytes around the new
    // one.
    expected.insert(expected.end(), 16, 0);
    expected.push_back(GetParam().erase_opcode);
    expected.insert(expected.end(), 16, 1);
    expected.insert(expected.end(), 16, 0);
    EXPECT_EQ(opcodes, expected);
}

TEST_P(flash_generations, reload_reset_and_warm_update) {
    EXPECT_EQ(qorl_flash_set_fpga_reload_at_reboot(flash_), 0);
    EXPECT_EQ(qorl_flash_reset_memory(flash_), 0);
    const std::string status = control(core_, "status");
    EXPECT_NE(status.find("reloads 1\nmemory_resets 1\n"), std::string::npos) << status;
    bool warm = false;
    EXPECT_EQ(qorl_flash_is_warm_update_supported(flash_, &warm), 0);
    EXPECT_TRUE(warm);
    EXPECT_EQ(qorl_flash_set_erase_backup(flash_, true), 0);
    // Reload and memory reset survive in the card's state for other processes;
    // a failing command keeps the card's errno and releases the lock.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_poll_until_equal_to", ETIMEDOUT, 1), 0);
    errno = 0;
    EXPECT_EQ(qorl_flash_set_fpga_reload_at_reboot(flash_), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(qorl_hw_core_try_lock(core_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
}

TEST_P(flash_generations, success_leaves_errno_alone) {
    qorl_flash_section* user = qorl_flash_get_section_usr(flash_);
    uint8_t buffer[16] = {};
    // An arbitrary marker: a call that succeeds may neither reset errno nor leave a value from its
    // inner steps. The write at offset 3 takes the path that merges with the rest of the sector.
    errno = 1234;
    EXPECT_EQ(qorl_flash_write_section(user, buffer, 3, sizeof buffer), 0);
    EXPECT_EQ(qorl_flash_read_section(user, buffer, 3, sizeof buffer), 0);
    EXPECT_EQ(qorl_flash_read_register(flash_, 0x9f, buffer, 3), 0);
    EXPECT_EQ(errno, 1234);
}

TEST_P(flash_generations, failed_flush_releases_the_lock) {
    // The flush is a single bit at 0x50 on major 0 and a four-bit opcode at 0x30 on majors 1 and
    // 2.
    const qorl_hw_register_description flush = GetParam().major == 0
                                                   ? qorl_hw_register_description{0x50, 0, 1}
                                                   : qorl_hw_register_description{0x30, 0, 4};
    qorl_sim_fault fault{QORL_SIM_FAULT_WRITE, flush, 0, EIO, 1};
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(core_), &fault), 0);
    uint8_t buffer[4];
    errno = 0;
    // Even a register read flushes first, under the lock, so a failure that early must still
    // unlock.
    EXPECT_EQ(qorl_flash_read_register(flash_, 0x9f, buffer, 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(qorl_hw_core_try_lock(core_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
}

// The third argument names each instance after its generation, which keeps the names in test
// reports readable.
INSTANTIATE_TEST_SUITE_P(generations, flash_generations,
                         ::testing::Values(major_0, major_1, major_2),
                         [](const auto& info) { return std::string(info.param.name); });

// Run by record_crosses_processes as a child: "write HEX" writes the bytes to
// the second PARAMS section, "check HEX" fails unless it holds them.
TEST(flash_child, run) {
    const char* request = std::getenv("QORL_FLASH_TEST_CHILD");
    // An ordinary run of the whole binary has no request, so the test skips itself and does not
    // fail.
    if (request == nullptr) {
        GTEST_SKIP() << "only run as a child";
    }
    const std::string text = request;
    const std::string verb = text.substr(0, text.find(' '));
    const std::string digits = text.substr(text.find(' ') + 1);
    std::vector<uint8_t> bytes;
    // Two digits make one byte, so "5aa5" becomes 0x5a and 0xa5. Testing i + 1 keeps substr from
    // taking half a pair.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    // No simulation is set up here: the child joins the parent's card through the environment it
    // was given.
    qorl::testing::card card;
    qorl_flash* flash = qorl_flash_create(card.root());
    ASSERT_NE(flash, nullptr);
    qorl_flash_section* otp = qorl_flash_get_section_otp(flash);
    // Any verb other than "write" is taken as a check.
    if (verb == "write") {
        EXPECT_EQ(qorl_flash_write_section(otp, bytes.data(), 0, bytes.size()), 0);
    } else {
        std::vector<uint8_t> read(bytes.size());
        EXPECT_EQ(qorl_flash_read_section(otp, read.data(), 0, read.size()), 0);
        EXPECT_EQ(read, bytes);
    }
    qorl_flash_destroy(flash);
}

}  // namespace
}  // namespace flash_test

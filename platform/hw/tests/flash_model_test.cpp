// The flash manager model through its raw registers, read from the register
// maps: an erased part reads 0xff, programming only clears bits, an erase
// gives the sector's pages back to the file system, and the part outlives an
// accelerator reset.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

using field = qorl_hw_register_description;

// Majors 1 and 2.
constexpr field start{0x2c, 0, 1};
constexpr field opcode{0x30, 0, 4};
constexpr field address{0x34, 0, 32};
constexpr field write_fifo{0x38, 0, 32};
constexpr field read_fifo{0x3c, 0, 32};
constexpr field length{0x40, 0, 8};

std::string flash_board(int major, int minor = 0, const std::string& params = "") {
    return R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1, "children": [
      {"id": "flash", "hwid": 66, "major": )" +
           std::to_string(major) + R"(, "minor": )" + std::to_string(minor) +
           R"(, "base": "0x1000", "size": "0x100",
       "params": {"address_width": 16, "sector_count": 64)" +
           params + "}}]}}]}]}";
}

// A command of majors 1 and 2; the card finishes it at once.
void command(qorl_hw_core* core, uint64_t code, uint64_t word_address, uint64_t words) {
    put(core, opcode, code);
    put(core, address, word_address);
    put(core, length, words);
    put(core, start, 1);
    EXPECT_EQ(get(core, start), 0u);
}

uint32_t read_word(qorl_hw_core* core, uint64_t word_address) {
    command(core, 0, word_address, 1);
    return static_cast<uint32_t>(get(core, read_fifo));
}

void program_word(qorl_hw_core* core, uint64_t word_address, uint32_t word) {
    put(core, write_fifo, word);
    command(core, 1, word_address, 1);
}

TEST(flash_model, programming_clears_bits_and_erase_sets_them) {
    qorl::testing::sim_environment sim(flash_board(1));
    opened card;
    qorl_hw_core* flash = card.core("flash");
    EXPECT_EQ(read_word(flash, 0), 0xffffffffu);
    program_word(flash, 0, 0x12345678);
    EXPECT_EQ(read_word(flash, 0), 0x12345678u);
    // The least significant byte lies at the lowest address.
    EXPECT_EQ(control(flash, "dump 0 4"), "78563412\n");
    // Without an erase the part keeps the AND of both.
    program_word(flash, 0, 0xff00ff00);
    EXPECT_EQ(read_word(flash, 0), 0x12005600u);
    // An erase of the sector (major 1: opcode 4) sets every bit again, and
    // only in that sector.
    program_word(flash, 1024, 0);
    command(flash, 4, 3, 0);
    EXPECT_EQ(read_word(flash, 0), 0xffffffffu);
    EXPECT_EQ(read_word(flash, 1024), 0u);
}

TEST(flash_model, opcodes_of_major_2) {
    qorl::testing::sim_environment sim(flash_board(2));
    opened card;
    qorl_hw_core* flash = card.core("flash");
    program_word(flash, 0, 0);
    command(flash, 4, 0, 0);  // reload at reboot on major 2, no erase
    EXPECT_EQ(read_word(flash, 0), 0u);
    command(flash, 2, 0, 0);  // erase
    EXPECT_EQ(read_word(flash, 0), 0xffffffffu);
    command(flash, 7, 0, 0);  // memory reset
    EXPECT_EQ(control(flash, "status").rfind("reloads 1\nmemory_resets 1\nerases 1\n", 0), 0u);
    // A FIFO flush (opcode 8) drops the words waiting in both FIFOs.
    put(flash, write_fifo, 0x11);
    command(flash, 0, 0, 2);
    command(flash, 8, 0, 0);
    command(flash, 1, 0, 1);
    EXPECT_EQ(read_word(flash, 0), 0xffffffffu);
}

TEST(flash_model, major_0_flushes_by_register_and_shows_sections) {
    qorl::testing::sim_environment sim(flash_board(0, 5, R"(, "warm_update": 0, "transfer": 512)"));
    opened card;
    qorl_hw_core* flash = card.core("flash");
    // PROGRAM at word 0 up to half the part, then USER, PARAMS, PARAMS.
    EXPECT_EQ(get(flash, {0x18, 0, 32}), 0u);
    EXPECT_EQ(get(flash, {0x1c, 0, 32}), 0x7fffu);
    EXPECT_EQ(get(flash, {0x30, 0, 32}), 0xe000u);
    EXPECT_EQ(get(flash, {0x34, 0, 32}), 0xffffu);
    EXPECT_EQ(get(flash, {0x54, 0, 1}), 1u);
    EXPECT_EQ(get(flash, {0x58, 0, 1}), 1u);
    EXPECT_EQ(get(flash, {0x5c, 0, 1}), 0u);
    put(flash, {0x44, 0, 32}, 0x5a);
    put(flash, {0x50, 0, 1}, 1);
    EXPECT_EQ(get(flash, {0x50, 0, 1}), 0u);
    // The flushed word never reaches the part.
    put(flash, {0x3c, 0, 4}, 1);
    put(flash, {0x40, 0, 32}, 0);
    put(flash, {0x4c, 0, 8}, 1);
    put(flash, {0x38, 0, 1}, 1);
    put(flash, {0x3c, 0, 4}, 0);
    put(flash, {0x38, 0, 1}, 1);
    EXPECT_EQ(get(flash, {0x48, 0, 32}), 0xffffffffu);
}

TEST(flash_model, sections_through_the_window) {
    qorl::testing::sim_environment sim(flash_board(
        1, 0, R"(, "sections": "PROGRAM 0 0x8000; USER 0x8000 0x1000; PARAMS 0x9000 4096")"));
    opened card;
    qorl_hw_core* flash = card.core("flash");
    const field count{0x18, 0, 16};
    const field select{0x1c, 0, 16};
    const field flag{0x1e, 0, 1};
    EXPECT_EQ(get(flash, count), 3u);
    ASSERT_EQ(qorl_hw_change_page(flash, &count, &select, &flag, 2), 0);
    const field name_index{0x20, 0, 16};
    const field name_data{0x22, 0, 16};
    char name[64];
    ASSERT_EQ(qorl_hw_read_str(flash, &name_index, &name_data, name, sizeof name), 0);
    EXPECT_STREQ(name, "PARAMS");
    EXPECT_EQ(get(flash, {0x24, 0, 32}), 0x2400u);
    EXPECT_EQ(get(flash, {0x28, 0, 32}), 0x27ffu);
    EXPECT_NE(qorl_hw_change_page(flash, &count, &select, &flag, 3), 0);
}

TEST(flash_model, the_part_stays_sparse_and_outlives_a_reset) {
    // The default board's 128 MiB part.
    qorl::testing::sim_environment sim;
    opened card;
    qorl_hw_core* flash = nullptr;
    ASSERT_EQ(qorl_hw_core_enumerate(card.root(), 66, &flash, 1), 1);
    const std::string state = sim.state_folder() + "/card.state";
    auto used = [&state] {
        struct stat info {};
        EXPECT_EQ(stat(state.c_str(), &info), 0);
        return static_cast<uint64_t>(info.st_blocks) * 512;
    };
    const uint64_t fresh = used();
    EXPECT_LT(fresh, 32u << 20);  // the rest of the card is reserved, the part is not

    // One 64 KiB sector programmed, 512 bytes a command.
    for (uint64_t chunk = 0; chunk < 128; ++chunk) {
        for (uint64_t word = 0; word < 128; ++word) {
            put(flash, write_fifo, static_cast<uint32_t>(chunk * 128 + word));
        }
        command(flash, 1, chunk * 128, 128);
    }
    EXPECT_GE(used(), fresh + (60u << 10));
    EXPECT_EQ(read_word(flash, 16383), 16383u);

    EXPECT_EQ(qorl_hw_accelerator_reset(card.descriptor()), 0);
    EXPECT_EQ(read_word(flash, 16383), 16383u);

    command(flash, 4, 0, 0);
    EXPECT_EQ(read_word(flash, 16383), 0xffffffffu);
    EXPECT_LE(used(), fresh + (8u << 10));
}

// The image is sparse: on a full disk a WRITE programs nothing and the write
// of its start bit fails with ENOSPC, the program living on (no SIGBUS);
// once there is room again the same command programs.
TEST(flash_model, a_full_disk_fails_a_write_with_enospc) {
    qorl::testing::sim_environment sim(flash_board(1));
    const std::string folder = sim.state_folder();
    int status = in_small_file_system(folder, "1m", [&folder] {
        qorl_sim_reload();
        opened card;
        qorl_hw_core* flash = card.core("flash");
        auto write = [flash](const field& f, uint64_t value) {
            return qorl_hw_write(flash, &f, value);
        };
        auto program = [&] {
            if (write(write_fifo, 0x12345678) != 0 || write(opcode, 1) != 0 ||
                write(address, 0) != 0 || write(length, 1) != 0) {
                return -2;
            }
            errno = 0;
            return write(start, 1);
        };
        auto first_word = [&] {
            uint64_t value = 0;
            return write(opcode, 0) == 0 && write(length, 1) == 0 && write(start, 1) == 0 &&
                           qorl_hw_read(flash, &read_fifo, &value) == 0
                       ? value
                       : uint64_t{1};
        };
        if (!fill_file_system(folder)) {
            return 2;
        }
        int refused = program();
        int error = errno;
        uint64_t started = 1;
        qorl_hw_read(flash, &start, &started);
        uint64_t erased = first_word();
        unlink((folder + "/filler").c_str());
        int programmed = program();
        uint64_t word = first_word();
        if (refused == -1 && error == ENOSPC && started == 0 && erased == 0xffffffff &&
            programmed == 0 && word == 0x12345678) {
            return 0;
        }
        std::fprintf(stderr, "refused %d errno %d start %llu erased 0x%llx; %d 0x%llx\n", refused,
                     error, static_cast<unsigned long long>(started),
                     static_cast<unsigned long long>(erased), programmed,
                     static_cast<unsigned long long>(word));
        return 1;
    });
    ran_in_file_system(status);
}

TEST(flash_model, knobs) {
    qorl::testing::sim_environment sim(flash_board(1));
    opened card;
    qorl_hw_core* flash = card.core("flash");
    EXPECT_EQ(control(flash, "flip 5 0 2"), "ok\n");
    EXPECT_EQ(read_word(flash, 1), 0xfffffeffu);
    EXPECT_EQ(read_word(flash, 1), 0xfffffeffu);
    EXPECT_EQ(read_word(flash, 1), 0xffffffffu);
    EXPECT_EQ(control(flash, "stuck 1"), "ok\n");
    put(flash, opcode, 0);
    put(flash, start, 1);
    EXPECT_EQ(get(flash, start), 1u);
    put(flash, start, 1);
    EXPECT_EQ(get(flash, start), 0u);
    EXPECT_EQ(control(flash, "flip 1 9"), "error: expected flip ADDRESS BIT [COUNT]\n");
}

}  // namespace
}  // namespace qorl::sim::testing

// Creation of the flash object: the generation checks, the geometry and the
// section lists each generation refuses, and the NULL handle rules.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "generations.h"
#include "qorl/cores_c/flash.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/testing.h"

namespace flash_test {
namespace {

using qorl::testing::log_capture;

// The flash object of a board, or NULL with errno.
struct created {
    // errno is cleared before the create call and copied right after it, so error holds what that
    // call left and not what a later call sets.
    explicit created(const std::string& board_json) : sim(board_json) {
        errno = 0;
        flash = qorl_flash_create(card.root());
        error = errno;
    }
    // Members are destroyed after this body, so card and sim still stand here. After a refused
    // creation flash is NULL, which destroy accepts.
    ~created() { qorl_flash_destroy(flash); }
    // Members are built from top to bottom, so the board is simulated before the card is opened,
    // and log capture runs before the constructor body creates the flash.
    qorl::testing::sim_environment sim;
    qorl::testing::card card;
    log_capture logs;
    qorl_flash* flash = nullptr;
    int error = 0;
};

// Builds the "sections" member of a board description, 4096 bytes for each name, back to back:
// PROGRAM and USER give "PROGRAM 0 4096;USER 4096 4096". Repeated names are kept, as a valid
// layout needs PARAMS twice.
std::string sections(const std::vector<std::string>& names) {
    std::string text;
    uint64_t start = 0;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ";") + name + " " + std::to_string(start) + " 4096";
        start += 4096;
    }
    return "\"sections\": \"" + text + "\"";
}

TEST(flash_creation, refused_geometries) {
    // Memory is 4 << address width bytes and a sector is that divided by the sector count. Width 0
    // gives 4 bytes, and 4 / 8 rounds down to 0; width 16 gives 262144 bytes, and 262144 / 3
    // rounds down to 87381, no multiple of 4; width 1 gives 8 bytes, and 8 / 4 is 2.
    struct {
        const char* what;
        generation g;
        std::string params;
        std::string init;
        // NULL means that the refusal must log nothing at all, as for minor 3.
        const char* message;
        int backend_error;  // errno the backend fails with; create gives EINVAL
    } cases[] = {
        {"minor 3", {"", 0, 3, 0, 0, 0, 0}, "", "", nullptr, 0},
        {"address width 32", major_0, "", R"("init": {"0x10": 32})",
         "Failed to create flash: address width too large", EOVERFLOW},
        {"address width 32 on major 1", major_1, "", R"("init": {"0x10:0:16": 32})",
         "Failed to create flash: address width too large", EOVERFLOW},
        {"4 bytes in 8 sectors", major_0, "", R"("init": {"0x10": 0, "0x14": 8})",
         "Failed to create flash: sector size cannot be zero", EINVAL},
        {"sectors of 87381 bytes", major_0, "", R"("init": {"0x10": 16, "0x14": 3})",
         "Failed to create flash: sector size is not a multiple of 4", EINVAL},
        {"sectors of 2 bytes on major 2", major_2, "",
         R"("init": {"0x10:0:16": 1, "0x12:0:16": 4})",
         "Failed to create flash: sector size is not a multiple of 4", EINVAL},
        {"no sectors", major_2, "", R"("init": {"0x12:0:16": 0})",
         "Failed to create flash: sector count cannot be zero", EINVAL},
        {"17 sections", major_1,
         sections({"PROGRAM", "USER", "PARAMS", "PARAMS", "A", "B", "C", "D", "E", "F", "G", "H",
                   "I", "J", "K", "L", "M"}),
         "", "Too many flash sections found: 17, max is 16", ENOBUFS},
        {"one PARAMS section", major_2, sections({"PROGRAM", "USER", "PARAMS"}), "",
         "Could not find mandatory flash sections: Invalid argument", EINVAL},
        {"no sections", major_1, "", R"("init": {"0x18:0:16": 0})",
         "Could not find mandatory flash sections: Invalid argument", EINVAL},
    };
    for (const auto& c : cases) {
        created made(board(c.g, c.params, c.init));
        EXPECT_EQ(made.flash, nullptr) << c.what;
        // Each row expects the same errno, so only the message shows that the refusal came from
        // the check the row is about.
        EXPECT_EQ(made.error, EINVAL) << c.what;
        if (c.message != nullptr) {
            EXPECT_TRUE(log_capture::has(c.message)) << c.what;
        } else {
            EXPECT_TRUE(log_capture::records().empty()) << c.what;
        }
    }
}

TEST(flash_creation, accepted_layouts) {
    {
        // Address width 31 and one sector: an 8 GiB part in one sector.
        created made(board(major_0, "", R"("init": {"0x10": 31, "0x14": 1})"));
        ASSERT_NE(made.flash, nullptr);
        uint64_t size = 0;
        EXPECT_EQ(qorl_flash_get_memory_size(made.flash, &size), 0);
        // 4 << 31 is 8589934592, which does not fit in 32 bits, so sizes have to stay 64-bit all
        // the way.
        EXPECT_EQ(size, 8589934592u);
        EXPECT_EQ(qorl_flash_get_sector_size(made.flash, &size), 0);
        EXPECT_EQ(size, 8589934592u);
    }
    {
        // Sixteen sections fill every record; two PROGRAM sections are fine.
        std::vector<std::string> names = {"PROGRAM", "PROGRAM", "USER", "PARAMS", "PARAMS"};
        // Five names and EXTRA5 to EXTRA15 make sixteen, one fewer than the seventeen that are
        // refused.
        while (names.size() < 16) {
            names.push_back("EXTRA" + std::to_string(names.size()));
        }
        created made(board(major_2, sections(names)));
        ASSERT_NE(made.flash, nullptr);
        std::vector<qorl_flash_section*> all(16);
        ASSERT_EQ(qorl_flash_get_sections(made.flash, nullptr, all.data(), all.size()), 16);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_STREQ(qorl_flash_get_section_name(all[i]), names[i].c_str());
            uint64_t start = 0;
            EXPECT_EQ(qorl_flash_get_section_start_address(all[i], &start), 0);
            EXPECT_EQ(start, i * 4096);
        }
        // With no array to fill, the call just counts the matches.
        EXPECT_EQ(qorl_flash_get_sections(made.flash, "PROGRAM", nullptr, 0), 2);
        // A name has to match in full; a prefix finds nothing.
        EXPECT_EQ(qorl_flash_get_sections(made.flash, "PROG", nullptr, 0), 0);
    }
    {
        // Section registers first 0x400, last 0x7ff: start 4096, size 4096.
        created made(board(major_0, "", R"("init": {"0x18": 1024, "0x1c": 2047})"));
        // The registers count 4-byte words and the last one is inclusive: 0x400 * 4 is 4096, and
        // (0x7ff - 0x400 + 1) * 4 is 4096 as well.
        ASSERT_NE(made.flash, nullptr);
        uint64_t value = 0;
        EXPECT_EQ(
            qorl_flash_get_section_start_address(qorl_flash_get_section_pgm(made.flash), &value),
            0);
        EXPECT_EQ(value, 4096u);
        EXPECT_EQ(qorl_flash_get_section_size(qorl_flash_get_section_pgm(made.flash), &value), 0);
        EXPECT_EQ(value, 4096u);
    }
}

TEST(flash_creation, transfer_sizes) {
    struct {
        generation g;
        uint64_t transfer;
    } cases[] = {{major_0, 4}, {major_0, 256}, {major_0, 512}, {major_1, 4}, {major_2, 512}};
    for (const auto& c : cases) {
        created made(board(c.g, "\"transfer\": " + std::to_string(c.transfer)));
        ASSERT_NE(made.flash, nullptr);
        // A register read may take at most the transfer size.
        uint8_t buffer[513];
        EXPECT_EQ(qorl_flash_read_register(made.flash, 0x9f, buffer, c.transfer), 0);
        errno = 0;
        // One byte over the limit is refused. The buffer's 513 bytes cover the largest request
        // made here, 512 + 1.
        EXPECT_EQ(qorl_flash_read_register(made.flash, 0x9f, buffer, c.transfer + 1), -1);
        EXPECT_EQ(errno, EOVERFLOW);
        // And sections still read and write whole.
        qorl_flash_section* user = qorl_flash_get_section_usr(made.flash);
        // 700 bytes exceed each transfer size in the table, so the section calls have to split
        // them. The range runs from 10 to 710, and neither end is a multiple of 4.
        std::vector<uint8_t> data(700, 0x3c);
        EXPECT_EQ(qorl_flash_write_section(user, data.data(), 10, data.size()), 0);
        std::vector<uint8_t> read(data.size());
        EXPECT_EQ(qorl_flash_read_section(user, read.data(), 10, read.size()), 0);
        EXPECT_EQ(read, data);
    }
}

TEST(flash_creation, other_majors_and_cores) {
    {
        created made(board({"", 3, 0, 0, 0, 0, 0}));
        EXPECT_EQ(made.flash, nullptr);
        EXPECT_EQ(made.error, EINVAL);
        EXPECT_TRUE(log_capture::has("Failed to create flash: major descriptor mismatch"));
    }
    {
        // This board has a root core but no flash core, and ESRCH sets that apart from a flash
        // core that is refused with EINVAL.
        created made(R"({"accelerators": [{"mmios": [{"root": {"hwid": 1}}]}]})");
        EXPECT_EQ(made.flash, nullptr);
        EXPECT_EQ(made.error, ESRCH);
    }
    qorl::testing::expect_null([&] { return qorl_flash_create(nullptr); }, EINVAL);
}

TEST(flash_creation, warm_update_before_minor_5_reads_nothing) {
    created made(board({"", 0, 4, 0, 0, 0, 0}));
    ASSERT_NE(made.flash, nullptr);
    // Starts as true, so the false checked at the end must have been written by the call.
    bool warm = true;
    // Tracing starts after creation, whose own register reads would otherwise fill the trace.
    qorl_sim_trace_start();
    EXPECT_EQ(qorl_flash_is_warm_update_supported(made.flash, &warm), 0);
    EXPECT_TRUE(qorl::testing::take_trace().empty());
    qorl_sim_trace_stop();
    EXPECT_FALSE(warm);
}

TEST(flash_creation, section_names_are_always_terminated) {
    const std::string long_name(70, 'X');
    const std::string layout = sections({"PROGRAM", "USER", "PARAMS", "PARAMS", long_name});
    {
        // The card refuses a text longer than the buffer...
        created made(board(major_1, layout));
        EXPECT_EQ(made.flash, nullptr);
        EXPECT_TRUE(
            log_capture::has("Failed to initialize flash section at index 4: "
                             "Numerical result out of range"));
    }
    {
        // ...and where it fills the field without terminator, the name is cut.
        qorl::testing::sim_environment sim(board(major_1, layout));
        qorl::testing::card card;
        ASSERT_EQ(qorl_sim_api_fault("qorl_hw_read_str", QORL_SIM_UNTERMINATED, -1), 0);
        qorl_flash* flash = qorl_flash_create(card.root());
        // Cleared ahead of the assertions, which leave the test on failure and would carry the
        // fault into later tests.
        qorl_sim_api_fault_clear();
        ASSERT_NE(flash, nullptr);
        qorl_flash_section* all[5] = {};
        ASSERT_EQ(qorl_flash_get_sections(flash, nullptr, all, 5), 5);
        // 63 of the 70 characters are kept, and the terminator takes the place after them.
        EXPECT_EQ(std::string(qorl_flash_get_section_name(all[4])), long_name.substr(0, 63));
        qorl_flash_destroy(flash);
    }
}

TEST(flash_creation, section_kinds_are_read_at_each_call) {
    // The kind names are global variables, so the old pointer is kept and put back for the tests
    // that follow.
    const char* saved = QORL_FLASH_SECTION_USER;
    QORL_FLASH_SECTION_USER = "DATA";
    {
        // Major 0 names its fixed sections after the variables...
        created made(board(major_0));
        ASSERT_NE(made.flash, nullptr);
        EXPECT_STREQ(qorl_flash_get_section_name(qorl_flash_get_section_usr(made.flash)), "DATA");
    }
    {
        // ...and majors 1 and 2 look for them by the variables.
        created made(board(major_1, sections({"PROGRAM", "DATA", "PARAMS", "PARAMS"})));
        EXPECT_NE(made.flash, nullptr);
        EXPECT_NE(qorl_flash_get_section_usr(made.flash), nullptr);
    }
    QORL_FLASH_SECTION_USER = saved;
}

TEST(flash_creation, null_handles) {
    uint64_t value = 0;
    bool flag = false;
    uint8_t byte = 0;
    // The calls run while this table is initialised, row by row; the loop below just compares
    // results. The section count is narrowed to share the int field, which leaves -1 intact.
    struct {
        const char* what;
        int result;
    } calls[] = {
        {"get_sections", static_cast<int>(qorl_flash_get_sections(nullptr, nullptr, nullptr, 0))},
        {"start", qorl_flash_get_section_start_address(nullptr, &value)},
        {"size", qorl_flash_get_section_size(nullptr, &value)},
        {"memory", qorl_flash_get_memory_size(nullptr, &value)},
        {"sector", qorl_flash_get_sector_size(nullptr, &value)},
        {"read", qorl_flash_read_section(nullptr, &byte, 0, 1)},
        {"write", qorl_flash_write_section(nullptr, &byte, 0, 1)},
        {"read register", qorl_flash_read_register(nullptr, 0, &byte, 1)},
        {"write register", qorl_flash_write_register(nullptr, 0, &byte, 1)},
        {"reload", qorl_flash_set_fpga_reload_at_reboot(nullptr)},
        {"memory reset", qorl_flash_reset_memory(nullptr)},
        {"warm", qorl_flash_is_warm_update_supported(nullptr, &flag)},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call.result, -1) << call.what;
    }
    // A zeroed section belongs to no flash object, so a read through it has to fail with EINVAL.
    const qorl_flash_section orphan{};
    errno = 0;
    EXPECT_EQ(qorl_flash_read_section(&orphan, &byte, 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_flash_get_section_pgm(nullptr), nullptr);
    EXPECT_EQ(qorl_flash_get_section_name(nullptr), nullptr);
    // Unlike the calls in the table, this one reports success without a flash object.
    EXPECT_EQ(qorl_flash_set_erase_backup(nullptr, false), 0);
    qorl_flash_destroy(nullptr);
}

}  // namespace
}  // namespace flash_test

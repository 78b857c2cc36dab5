// The firmware manager and the warm reset on small simulated boards: sector
// by sector writing and comparing with their progress, the partitions, the
// identity of the loaded firmware, and the reset proved by the uptime.
#include "firmware_manager/firmware_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "firmware_helpers.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/testing.h"
#include "warm_reset/warm_reset.h"

namespace firmware_test {
namespace {

// The expected progress values are counted in this unit, so it must match board(): 16 sectors of
// 64 KiB make 1 MiB.
constexpr std::uint64_t sector = 64 * 1024;
// A PROGRAM partition of 0x40000 bytes is four sectors: images of three fit with room to spare,
// and 0x40001 bytes is the first size too large. Without the second PROGRAM section no backup
// partition is found, which a test below relies on.
constexpr char const* two_programs =
    "PROGRAM 0 0x40000; PROGRAM 0x40000 0x40000; USER 0x80000 0x40000; PARAMS 0xc0000 0x10000; "
    "PARAMS 0xd0000 0x10000";

// A container root, a top-level core and a 1 MiB flash of 64 KiB sectors
// with that layout.
std::string board(std::string const& sections = two_programs, std::string const& top_params = "",
                  int warm_update = 1) {
    qorl::testing::accelerator_description board{.uid = "fw-0001", .mmio_uid = "fw-0001-bar0"};
    board.root = {.id = "top", .hardware_id = 1, .size = 0x1000};
    std::string params = "\"top_name\": \"small_top\"";
    // top_params is pasted into a JSON object, so it must be a bare "key": value list without a
    // comma at either end; when it is empty no comma is added, as a stray one would make the JSON
    // invalid.
    if (!top_params.empty()) {
        params += ", " + top_params;
    }
    board.root.children = {
        {.id = "hw_top", .hardware_id = 106, .major = 1, .base = 0x1000, .params = params},
        {.id = "flash",
         .hardware_id = 66,
         .major = 1,
         .base = 0x2000,
         .params = "\"address_width\": 18, \"sector_count\": 16, \"warm_update\": " +
                   std::to_string(warm_update) + ", \"sections\": \"" + sections + "\""}};
    return qorl::testing::board_json(board);
}

qorl::hw::v5::accelerator_descriptor first_accelerator() {
    return qorl::hw::v5::enumerate_accelerators().at(0);
}

using calls_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class manager_test : public ::testing::Test {
  protected:
    explicit manager_test(std::string const& description = board()) : sim_(description) {}

    std::string file(std::string const& bytes) {
        // The counter gives each call a new name, so an image written earlier stays on disk for a
        // later comparison.
        return write_file(sim_.folder(), "image" + std::to_string(++files_) + ".bin", bytes);
    }
    qorl::bsp::firmware_manager::progress_t recorder() {
        // Cleared when the recorder is made, not when it is first called: an operation refused
        // before any progress leaves calls_ empty rather than with the calls of the operation
        // before. The callback captures this and must not outlive the fixture.
        calls_.clear();
        return
            [this](std::uint64_t done, std::uint64_t total) { calls_.emplace_back(done, total); };
    }

    qorl::testing::sim_environment sim_;
    calls_t calls_;
    int files_ = 0;
};

TEST_F(manager_test, writes_sector_by_sector_with_progress_after_each) {
    qorl::bsp::firmware_manager manager(first_accelerator());
    auto const primary = manager.get_primary_section();
    struct case_t {
        std::uint64_t size;
        calls_t calls;
    };
    // Progress starts with 0 done, then follows each sector, the last one possibly partial. 65537
    // bytes give (0, 65537), (65536, 65537) and (65537, 65537); 10 bytes end at 10, not at a
    // sector's size.
    case_t const cases[] = {
        {sector, {{0, sector}, {sector, sector}}},
        {sector + 1, {{0, sector + 1}, {sector, sector + 1}, {sector + 1, sector + 1}}},
        {10, {{0, 10}, {10, 10}}},
    };
    for (case_t const& c : cases) {
        // Seeded with its size, so the bytes left in flash by the case before do not pass for this
        // image.
        std::string const image = pattern(c.size, static_cast<unsigned>(c.size));
        std::string const path = file(image);
        manager.flash_file(path, primary, recorder());
        EXPECT_EQ(calls_, c.calls) << c.size;
        EXPECT_EQ(manager.check_file(path, primary, recorder()), std::nullopt) << c.size;
        EXPECT_EQ(calls_, c.calls) << c.size;
    }
    // No callback, no progress, the same result.
    std::string const path = file(pattern(3 * sector));
    manager.flash_file(path, manager.get_backup_section(), {});
    EXPECT_EQ(manager.check_file(path, manager.get_backup_section(), {}), std::nullopt);
}

TEST_F(manager_test, oversized_image_is_refused_before_the_first_write) {
    qorl::bsp::firmware_manager manager(first_accelerator());
    auto const primary = manager.get_primary_section();
    std::string const good = file(pattern(sector, 4));
    manager.flash_file(good, primary, {});
    // Taken after the first write, whose erases are in it; the count must not move from here until
    // the refusal has been checked.
    long const erased = status_value("flash", "erases");

    std::string const big = file(pattern(0x40000 + 1, 5));
    try {
        manager.flash_file(big, primary, recorder());
        FAIL() << "an image past the partition's end was written";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(ERANGE, std::generic_category()));
        EXPECT_STREQ(error.what(), "Error writing to flash: Numerical result out of range");
    }
    // Not even the opening call with 0 done is made, so the size is checked before progress
    // starts. The erase count and the earlier image show that the flash was left alone.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(status_value("flash", "erases"), erased);
    EXPECT_EQ(manager.check_file(good, primary, {}), std::nullopt);
    // Exactly the partition's size fits.
    manager.flash_file(file(pattern(0x40000, 6)), primary, {});
}

TEST_F(manager_test, comparison_stops_at_the_first_difference) {
    qorl::bsp::firmware_manager manager(first_accelerator());
    auto const primary = manager.get_primary_section();
    std::string image = pattern(3 * sector, 8);
    manager.flash_file(file(image), primary, {});

    // Flipping one bit makes the byte differ whatever it was. Its offset, 2 * 65536 - 1 = 131071,
    // is the last of the second sector, and the comparison returns it counted from the start of
    // the image.
    image[2 * sector - 1] = static_cast<char>(image[2 * sector - 1] ^ 1);
    EXPECT_EQ(manager.check_file(file(image), primary, recorder()), 2 * sector - 1);
    EXPECT_EQ(calls_, (calls_t{{0, 3 * sector}}));
    // Whatever follows a shorter file in the partition is not looked at.
    EXPECT_EQ(manager.check_file(file(image.substr(0, 100)), primary, {}), std::nullopt);
}

TEST_F(manager_test, image_files_that_cannot_be_mapped) {
    qorl::bsp::firmware_manager manager(first_accelerator());
    auto const primary = manager.get_primary_section();
    struct case_t {
        std::string path;
        std::string what;
    };
    // An empty file opens, but a mapping of length 0 is refused with EINVAL, so its message speaks
    // of mapping. A folder and a device are turned away for their type, with the path in place of
    // an error text.
    case_t const cases[] = {
        {file(""), "Cannot map firmware file: Invalid argument"},
        {sim_.folder().path() + "/missing", "Cannot open firmware file: No such file or directory"},
        {sim_.folder().path(),
         "Cannot open firmware file: " + sim_.folder().path() + " is not a regular file"},
        {"/dev/zero", "Cannot open firmware file: /dev/zero is not a regular file"},
    };
    for (case_t const& c : cases) {
        for (bool flashing : {true, false}) {
            try {
                if (flashing) {
                    manager.flash_file(c.path, primary, recorder());
                } else {
                    manager.check_file(c.path, primary, recorder());
                }
                ADD_FAILURE() << c.path;
            } catch (std::runtime_error const& error) {
                EXPECT_EQ(error.what(), c.what);
            }
            EXPECT_TRUE(calls_.empty());
        }
    }
    // Covers the whole loop: none of the flashing attempts reached an erase.
    EXPECT_EQ(status_value("flash", "erases"), 0);
}

// The image changed by the progress callback once the first sector is done:
// the write or comparison fails with the change, never with SIGBUS, and the
// handler of SIGBUS is the program's own again.
TEST_F(manager_test, an_image_that_changes_under_its_mapping_fails_the_operation) {
    qorl::bsp::firmware_manager manager(first_accelerator());
    auto const primary = manager.get_primary_section();
    std::string const image = pattern(3 * sector, 21);
    std::string const opened = std::to_string(image.size()) + " bytes when it was opened, ";
    struct case_t {
        off_t size;  // -1: the same size, bytes of the last sector rewritten
        std::string what;
    };
    // Shrinking to 4096 or 0 bytes leaves mapped pages with no file behind them, and touching
    // those raises SIGBUS. Growing to 196609 bytes or rewriting in place makes no read fail, so
    // these must be told from the size and from the modification time.
    case_t const cases[] = {
        {4096, opened + "4096 now"},
        {0, opened + "0 now"},
        {static_cast<off_t>(3 * sector + 1), opened + std::to_string(3 * sector + 1) + " now"},
        {-1, "it was written to"},
    };
    for (case_t const& c : cases) {
        for (bool const flashing : {true, false}) {
            std::string const path = file(image);
            // Without this write, a plain difference could end the comparison before the change is
            // noticed.
            if (!flashing) {
                manager.flash_file(path, primary, {});  // the comparison would match
            }
            // Written long ago: a write now is told by its time, however soon.
            timespec const old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
            struct sigaction before {};
            ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
            int changes = 0;
            auto const change = [&](std::uint64_t, std::uint64_t) {
                // Later calls do nothing, so the file is changed once and the count tells how
                // often progress was reported.
                if (changes++ > 0) {
                    return;
                }
                if (c.size >= 0) {
                    // A failed ASSERT returns from this lambda alone, not from the test; it needs
                    // a void return type.
                    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
                } else {
                    int const fd = open(path.c_str(), O_WRONLY);
                    ASSERT_GE(fd, 0);
                    // Offset 2 * 65536 + 10 = 131082 lies in the last sector; the size stays and
                    // the write moves the modification time.
                    ASSERT_EQ(pwrite(fd, "XXXX", 4, static_cast<off_t>(2 * sector + 10)), 4);
                    close(fd);
                }
            };
            std::string const operation = flashing ? "flash" : "check";
            try {
                if (flashing) {
                    manager.flash_file(path, primary, change);
                } else {
                    manager.check_file(path, primary, change);
                }
                ADD_FAILURE() << operation << " of a changed file passed: " << c.what;
            } catch (std::runtime_error const& error) {
                EXPECT_EQ(error.what(),
                          "Firmware file changed during the " + operation + ": " + c.what);
            }
            EXPECT_EQ(changes, 1) << operation << ": " << c.what;
            struct sigaction after {};
            ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
            EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
            // The C library marks every disposition it sets with its restorer
            // (SA_RESTORER), the default set back too: that flag says nothing.
            constexpr int restorer = 0x04000000;
            EXPECT_EQ(after.sa_flags & ~restorer, before.sa_flags & ~restorer);
        }
    }
}

TEST_F(manager_test, a_consumer_failure_leaves_once_the_mapping_is_released) {
    std::string const path = file("bytes");
    std::size_t seen = 0;
    // The consumer's own exception comes out with its type, not wrapped in an error of the
    // mapping.
    EXPECT_THROW(qorl::bsp::with_mmap_file(path,
                                           [&](std::uint8_t const* data, std::size_t length) {
                                               seen = length;
                                               EXPECT_EQ(data[0], 'b');
                                               throw std::out_of_range("consumer");
                                           }),
                 std::out_of_range);
    EXPECT_EQ(seen, 5u);
}

TEST_F(manager_test, identity_of_the_loaded_firmware) {
    qorl::bsp::firmware_manager manager(first_accelerator());
    auto const info = manager.get_info();
    // The name is top_name from board(); the description leaves out the build details, so the
    // simulator supplies those compared below.
    EXPECT_EQ(info.firmware_name, "small_top");
    EXPECT_EQ(info.name, "sim0");
    EXPECT_EQ(info.build_date, 1700000000u);
    EXPECT_EQ(info.build_host, "sim-builder");
    EXPECT_EQ(info.build_tool, "Vivado 2023.2");
    EXPECT_EQ(info.firmware_identifier, "1a2b3c4d");
    EXPECT_EQ(info.board_model, "qorl_sim");
    EXPECT_TRUE(info.warm_update_supported);
    EXPECT_EQ(info.product_id, std::nullopt);
    // The seconds run on, so only the leading part is compared; it holds during the first minute.
    EXPECT_EQ(info.fpga_uptime.substr(0, 5), "0:00:");
    EXPECT_TRUE(manager.is_warm_update_supported());

    manager.reload_at_reset();
    EXPECT_EQ(status_value("flash", "reload_armed"), 1);
}

TEST(manager_boards, product_identifier_other_than_none_is_kept) {
    // A lower-case "none" and a "NONE " with a trailing blank come back as given, neither trimmed
    // nor taken for an absent identifier.
    for (std::string const& id : {std::string("none"), std::string("NONE "), std::string("P-7")}) {
        qorl::testing::sim_environment sim(board(two_programs, "\"product_id\": \"" + id + "\""));
        // Declared after sim, so it is destroyed first, while its board still exists.
        qorl::bsp::firmware_manager manager(first_accelerator());
        EXPECT_EQ(manager.get_info().product_id, id);
    }
}

// (A flash without any PROGRAM section is refused when the flash object is
// made, before the manager could look.)
TEST(manager_boards, partitions_the_layout_lacks) {
    struct case_t {
        std::string sections;
        std::string primary;  // empty: found
        std::string backup;
    };
    // A single PROGRAM section serves as the primary, so that column is empty; the backup has
    // nothing to find.
    case_t const cases[] = {
        {"PROGRAM 0 0x40000; USER 0x80000 0x40000; PARAMS 0xc0000 0x10000; PARAMS 0xd0000 0x10000",
         "", "Cannot find flash backup program section"},
    };
    for (case_t const& c : cases) {
        qorl::testing::sim_environment sim(board(c.sections));
        try {
            qorl::bsp::firmware_manager manager(first_accelerator());
            for (bool primary : {true, false}) {
                std::string const& expected = primary ? c.primary : c.backup;
                try {
                    primary ? manager.get_primary_section() : manager.get_backup_section();
                    // Reached when the section was found: passes if the row expects no message,
                    // fails if it names one.
                    EXPECT_EQ(expected, "") << c.sections;
                } catch (std::runtime_error const& error) {
                    EXPECT_EQ(error.what(), expected) << c.sections;
                }
            }
        } catch (std::exception const& error) {
            ADD_FAILURE() << c.sections << ": " << error.what();
        }
    }
}

TEST(manager_boards, warm_update_not_supported_and_no_mmio) {
    {
        qorl::testing::sim_environment sim(board(two_programs, "", 0));
        qorl::bsp::firmware_manager manager(first_accelerator());
        EXPECT_FALSE(manager.is_warm_update_supported());
        EXPECT_FALSE(manager.get_info().warm_update_supported);
        // One byte would fit the partition, so the refusal comes from -w alone, and the erase
        // count below shows it came before any write.
        auto const refused = run_tool({"flash", "-w", sim.folder().write("i.bin", "x")});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "Warm-reset is not supported on this board\n");
        EXPECT_EQ(status_value("flash", "erases"), 0);
    }
    // Written out by hand, as board() always adds an MMIO with cores on it.
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "bare", "uid": "bare-1", "mmios": []}]})");
    try {
        qorl::bsp::firmware_manager manager(first_accelerator());
        ADD_FAILURE() << "an accelerator without MMIO was managed";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Could not find an MMIO for this accelerator");
    }
    auto const shown = run_tool({"show"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.err,
              "Could not read firmware information: Could not find an MMIO for this accelerator\n");
}

// ---- Warm reset ----

class warm_reset_test : public manager_test {
  protected:
    // A fault still armed when a test stops early would strike the next one; TearDown runs before
    // sim_ is destroyed.
    void TearDown() override { qorl_sim_api_fault_clear(); }
};

TEST_F(warm_reset_test, users_are_counted_and_a_failing_count_is_told) {
    auto const descriptor = first_accelerator();
    EXPECT_TRUE(qorl::bsp::is_warm_resettable(descriptor));
    // Armed after the first question, which had to succeed. A failed count must be thrown, since a
    // returned false would look like an answer.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_accelerator_count_users", EIO, 1), 0);
    try {
        qorl::bsp::is_warm_resettable(descriptor);
        ADD_FAILURE() << "a failing count was taken for an answer";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Cannot retrieve accelerator user count: Input/output error");
    }
}

TEST_F(warm_reset_test, reset_is_proved_by_the_uptime) {
    auto const descriptor = first_accelerator();
    // Lets the uptime reach a full second, so that 0 after the reset can only come from a restart.
    sleep(1);
    EXPECT_GE(qorl::bsp::get_uptime(descriptor), 1);
    qorl::bsp::warm_reset(descriptor);
    EXPECT_EQ(qorl::bsp::get_uptime(descriptor), 0);
    qorl::bsp::warm_reset(descriptor);  // equal uptimes count as a reset

    // The model now lets a reset pass without effect: the call itself succeeds, and the uptime,
    // which did not fall, gives it away.
    control("hw_top", "ignore-reset");
    try {
        qorl::bsp::warm_reset(descriptor);
        ADD_FAILURE() << "a reset that did nothing passed";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Accelerator did not reset, it will be reloaded on next reboot");
    }

    // Here the reset call itself fails, which gives a std::system_error with the code, unlike the
    // plain runtime error of a reset without effect.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_accelerator_reset", EIO, 1), 0);
    try {
        qorl::bsp::warm_reset(descriptor);
        ADD_FAILURE() << "a failing reset passed";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(EIO, std::generic_category()));
        EXPECT_STREQ(error.what(), "Cannot reset accelerator: Input/output error");
    }
    EXPECT_GE(qorl::bsp::get_uptime(descriptor), 1);  // nothing was reset
}

TEST(warm_reset_boards, top_level_core_missing) {
    qorl::testing::accelerator_description description{.uid = "no-top"};
    // A root with no children: the search for the top-level core ends with ESRCH. board() cannot
    // be used, as it always adds that core.
    description.root = {.id = "top", .hardware_id = 1};
    qorl::testing::sim_environment sim(qorl::testing::board_json(description));
    auto const descriptor = first_accelerator();
    try {
        qorl::bsp::warm_reset(descriptor);
        ADD_FAILURE() << "reset without a top-level core";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(ESRCH, std::generic_category()));
        EXPECT_STREQ(error.what(), "Cannot access HW TOP core: No such process");
    }
}

}  // namespace
}  // namespace firmware_test

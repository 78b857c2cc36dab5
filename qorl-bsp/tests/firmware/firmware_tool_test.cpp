// qorl-bsp-firmware run as an operator runs it, one process per command, on
// a fresh default simulated card: what it prints, what it leaves in flash,
// and its exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "firmware_helpers.h"
#include "qorl/testing/card.h"
#include "qorl/testing/testing.h"

namespace firmware_test {
namespace {

using qorl::testing::program_result;

// Image lengths are built from this unit. A count of whole sectors plus 1 or 100 bytes leaves a
// partial last sector, which is a case of its own for writing and comparing: 3 * 65536 + 100 is
// 196708 bytes, spread over four sectors.
constexpr std::size_t sector_bytes = 64 * 1024;

// Gives each test the simulated card of the base fixture, a way to put image files in its folder,
// and counters read from the card itself. The counters don't pass through the tool, so they show
// what reached the flash even when the tool reports an error.
class firmware_tool : public qorl::testing::sim_test {
  protected:
    std::string file(std::string const& name, std::string const& bytes) {
        return write_file(sim_.folder(), name, bytes);
    }
    // Counts up over the life of the card. A test that has already flashed something must compare
    // it with an earlier reading, not with 0.
    long erases() { return status_value("flash", "erases"); }
    // Whole seconds. std::stol stops at the first character that is not a digit and throws if the
    // reply does not begin with a number, which fails the test.
    long uptime() { return std::stol(control("hw_top", "uptime")); }
};

using qorl::testing::hex;

// The uptime changes from run to run.
std::string without_uptime(std::string const& text) {
    // The two forms differ in padding and quotes, so each matches only its own kind of output and
    // both can be applied to either. Hours may have any number of digits, minutes and seconds
    // exactly two: "0:00:07" becomes "U", while a malformed uptime stays as it is and fails the
    // comparison.
    static std::regex const text_form("Firmware uptime    : [0-9]+:[0-9]{2}:[0-9]{2}");
    static std::regex const json_form("\"Firmware uptime\":\"[0-9]+:[0-9]{2}:[0-9]{2}\"");
    std::string const once = std::regex_replace(text, text_form, "Firmware uptime    : U");
    return std::regex_replace(once, json_form, "\"Firmware uptime\":\"U\"");
}

// "show" as text and as a document, the uptime masked in both.
void expect_shown(std::string const& text, std::string const& document) {
    // No card is named here, so the caller must have its simulated environment in place and keep
    // it alive until both runs are over.
    program_result shown = run_tool({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(without_uptime(shown.out), text);

    program_result json = run_tool({"--json", "show"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The document is compared whole, including the key order and the final line end, so a new
    // field in "show" has to be added to both expected strings of each caller.
    EXPECT_EQ(without_uptime(json.out), document);
}

TEST_F(firmware_tool, show_in_text_and_json) {
    expect_shown(
        "General\n"
        "\tName               : sim0\n"
        "\tBoard model        : qorl_mzt3\n"
        "\tFirmware name      : qorl_sim_top\n"
        "\tFirmware identifier: 1a2b3c4d\n"
        "\tFirmware uptime    : U\n"
        "\tWarm update        : supported\n"
        "\n"
        "Loaded firmware details\n"
        "\tBuild date: 2023-11-14 22:13:20\n"
        "\tBuild host: sim-builder\n"
        "\tBuild tool: Vivado 2023.2\n",
        R"({"data":{"General":{"Name":"sim0","Board model":"qorl_mzt3",)"
        R"("Firmware name":"qorl_sim_top","Firmware identifier":"1a2b3c4d",)"
        R"("Firmware uptime":"U","Warm update":"supported"},)"
        R"("Loaded firmware details":{"Build date":"2023-11-14 22:13:20",)"
        R"("Build host":"sim-builder","Build tool":"Vivado 2023.2"}},)"
        R"("status":{"success":true},"log":[]})"
        "\n");
}

// The texts of the firmware's top-level core are shown escaped, so that a
// name cannot drive the terminal; the document carries them as they are.
TEST(firmware_texts, cannot_drive_the_terminal) {
    // The default board is edited as source text, so the strings searched for below must match
    // that file letter by letter, spaces included.
    std::string board = qorl::bsp::testing::source_text("platform/hw/boards/default.json");
    auto const replace = [&board](std::string const& from, std::string const& to) {
        qorl::bsp::testing::replace_in(board, from, to);
    };
    replace(R"("board_name": "qorl_mzt3")",
            R"("board_name": "mzt\u001b[2J\nX", "product_id": "P\u001bc")");
    replace(R"("top_name": "qorl_sim_top")", R"("top_name": "top\u001b]0;t\u0007")");
    replace(R"("build_host": "sim-builder")", R"("build_host": "h\u001b[31m")");
    replace(R"("build_tool": "Vivado 2023.2")", R"("build_tool": "V\r2023")");
    qorl::testing::sim_environment sim(board);

    // In the text, a control character becomes a backslash, an x and two lower-case hex digits:
    // ESC gives \x1b, a newline \x0a, BEL \x07 and a carriage return \x0d. The newline inside the
    // board name therefore cannot start a row of its own. In the document the same bytes appear as
    // ordinary JSON escapes, which a parser turns back into the original text.
    expect_shown(
        "General\n"
        "\tName               : sim0\n"
        "\tBoard model        : mzt\\x1b[2J\\x0aX\n"
        "\tFirmware name      : top\\x1b]0;t\\x07\n"
        "\tFirmware identifier: 1a2b3c4d\n"
        "\tProduct ID         : P\\x1bc\n"
        "\tFirmware uptime    : U\n"
        "\tWarm update        : supported\n"
        "\n"
        "Loaded firmware details\n"
        "\tBuild date: 2023-11-14 22:13:20\n"
        "\tBuild host: h\\x1b[31m\n"
        "\tBuild tool: V\\x0d2023\n",
        R"({"data":{"General":{"Name":"sim0","Board model":"mzt\u001B[2J\nX",)"
        R"("Firmware name":"top\u001B]0;t\u0007","Firmware identifier":"1a2b3c4d",)"
        R"("Product ID":"P\u001Bc","Firmware uptime":"U","Warm update":"supported"},)"
        R"("Loaded firmware details":{"Build date":"2023-11-14 22:13:20",)"
        R"("Build host":"h\u001B[31m","Build tool":"V\r2023"}},)"
        R"("status":{"success":true},"log":[]})"
        "\n");
}

TEST_F(firmware_tool, flash_then_check_and_every_changed_byte_is_found) {
    // Three full sectors and 100 bytes, so that the comparison also has to cover a last sector
    // that is only partly filled.
    std::string const image = pattern(3 * sector_bytes + 100);
    std::string const path = file("image.bin", image);
    program_result flashed = run_tool({"flash", path});
    expect_output(flashed, 0, "Flashing firmware " + path + " on sim0...\nFlash successful\n", "");

    program_result checked = run_tool({"check", path});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "Checking firmware " + path +
                               " from sim0...\nCheck successful: firmware in flash matches input "
                               "file\n");

    // The offsets are 0, 65535, 131079 and 196707: the first byte, the last byte of the first
    // sector, a byte inside the third sector, and the last byte of the partial fourth one. An
    // error of one at a sector border or at the end of the file would miss one of them.
    for (std::size_t offset :
         {std::size_t{0}, sector_bytes - 1, 2 * sector_bytes + 7, image.size() - 1}) {
        std::string changed = image;
        // Flipping one bit guarantees a different byte whatever the pattern holds there. Nothing
        // else changes, so the offset reported must be exactly this one. The cast is there because
        // ^ works on int.
        changed[offset] = static_cast<char>(changed[offset] ^ 0x10);
        program_result result = run_tool({"check", file("changed.bin", changed)});
        EXPECT_EQ(result.status, 1) << offset;
        EXPECT_EQ(result.err, "Firmware in flash does not match input file at offset " +
                                  std::to_string(offset) + "\n");
    }
    // A shorter file that matches as far as it goes.
    EXPECT_EQ(run_tool({"check", file("short.bin", image.substr(0, 1000))}).status, 0);
}

TEST_F(firmware_tool, backup_partition_lies_at_64_mib) {
    std::string image = pattern(sector_bytes + 1, 7);
    // The primary partition of this fresh card has never been written. A first byte that differs
    // from erased flash makes the check against it fail at offset 0 exactly, as expected at the
    // end of the test.
    image[0] = 0x12;  // not what erased flash reads
    std::string const path = file("backup.bin", image);
    program_result flashed = run_tool({"flash", "-b", path});
    EXPECT_EQ(flashed.status, 0) << flashed.err;
    // 0x4000000 is 64 * 1024 * 1024. The bytes are read through the card's control channel because
    // "flash -b" and "check --backup" would still agree with each other if both used the same
    // wrong address.
    EXPECT_EQ(control("flash", "dump 0x4000000 16"), hex(image.substr(0, 16)) + "\n");
    EXPECT_EQ(run_tool({"check", "--backup", path}).status, 0);
    program_result primary = run_tool({"check", path});
    EXPECT_EQ(primary.status, 1);
    EXPECT_EQ(primary.err, "Firmware in flash does not match input file at offset 0\n");
}

TEST_F(firmware_tool, oversized_image_is_refused_before_anything_is_written) {
    std::string const image = pattern(2 * sector_bytes, 3);
    std::string const path = file("good.bin", image);
    // A good image goes in first, so that the last check can prove that the refused run left it
    // whole.
    ASSERT_EQ(run_tool({"flash", path}).status, 0);
    std::string const big = file("big.bin", pattern(4096, 9));
    // truncate extends the 4096-byte file to 67108865 bytes without writing the data. That is one
    // byte more than the distance from the primary partition to the backup one at 64 MiB, so the
    // smallest possible excess is what gets refused.
    ASSERT_EQ(truncate(big.c_str(), 64 * 1024 * 1024 + 1), 0);
    long const before = erases();

    program_result refused = run_tool({"flash", big});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error flashing firmware: Error writing to flash: Numerical result out "
              "of range\n");
    // An unchanged erase count shows that the size is looked at before the first sector is erased,
    // and not when the writing reaches the border.
    EXPECT_EQ(erases(), before);
    EXPECT_EQ(run_tool({"check", path}).status, 0);
}

TEST_F(firmware_tool, unusable_image_files) {
    std::string const empty = file("empty.bin", "");
    struct case_t {
        std::vector<std::string> arguments;
        std::string err;
    };
    // The empty file is opened like any other regular file and fails only at the mapping, since
    // mmap refuses a length of zero with EINVAL. The directory and /dev/zero are turned away by
    // their file type, and the missing file by the open itself, so the messages name different
    // steps.
    case_t const cases[] = {
        {{"flash", empty}, "Error flashing firmware: Cannot map firmware file: Invalid argument\n"},
        {{"check", empty}, "Error checking firmware: Cannot map firmware file: Invalid argument\n"},
        {{"flash", sim_.folder().path() + "/missing.bin"},
         "Error flashing firmware: Cannot open firmware file: No such file or directory\n"},
        {{"flash", sim_.folder().path()},
         "Error flashing firmware: Cannot open firmware file: " + sim_.folder().path() +
             " is not a regular file\n"},
        {{"check", "/dev/zero"},
         "Error checking firmware: Cannot open firmware file: /dev/zero is not a regular file\n"},
    };
    for (case_t const& c : cases) {
        program_result result = run_tool(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments[0];
        EXPECT_EQ(result.err, c.err);
    }
    // One reading after all the cases is enough: the card is fresh, so an erase made by any of
    // them would still show.
    EXPECT_EQ(erases(), 0);
}

// A FIFO is refused at once, whether a program writes to it or not: its
// open never waits for a writer.
TEST_F(firmware_tool, a_fifo_is_refused_at_once) {
    std::string const fifo = sim_.folder().path() + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (char const* command : {"flash", "check"}) {
        // The tool runs in the background because a plain open of a FIFO for reading blocks until
        // a writer comes, and a blocking run would then hang the test with it.
        tool_run run({command, fifo});
        // Far past what a refusal takes; a tool held in the open is let go
        // by a writer, so that the test ends.
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (run.running() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Taken before the writer appears, because the writer lets a waiting tool go on and end,
        // after which it could no longer be told from one that refused at once. The writer opens
        // with O_NONBLOCK so that, if the tool has ended in the meantime, the open fails for want
        // of a reader instead of blocking the test.
        bool const held = run.running();
        if (held) {
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        program_result const result = run.wait();
        EXPECT_FALSE(held) << command << ": the tool waits for a writer";
        EXPECT_EQ(result.status, 1) << command;
        std::string const prefix =
            std::string(command) == "flash" ? "Error flashing firmware" : "Error checking firmware";
        EXPECT_EQ(result.err,
                  prefix + ": Cannot open firmware file: " + fifo + " is not a regular file\n");
    }
    EXPECT_EQ(erases(), 0);
}

// The image is written and checked; the lock that cannot be released then
// fails the command instead of ending the process.
TEST_F(firmware_tool, a_failed_unlock_after_the_flash_is_the_commands_error) {
    std::string const path = file("image.bin", pattern(1000));
    // One card for both runs: the lock whose release failed passes on to the
    // next program once its holder has ended.
    qorl::testing::sim_environment fresh;
    for (bool json : {false, true}) {
        std::vector<std::string> arguments{"flash", path};
        if (json) {
            arguments.insert(arguments.begin(), "-j");
        }
        // The state folder points the tool at the card shared by both rounds. The fault is set for
        // this run alone; the check below uses the same card without it.
        program_result const result =
            run_tool(arguments,
                     {.variables = {{"QORL_SIM_STATE", fresh.state_folder()},
                                    {"QORL_SIM_API_FAULTS", "qorl_hw_shared_mutex_unlock=EIO:1"}}});
        EXPECT_EQ(result.status, 1) << json;
        std::string const failure = "Could not release a board lock: Input/output error";
        std::string const lines = "Flashing firmware " + path + " on sim0...\nFlash successful\n";
        // In JSON mode the log lines go to standard error.
        EXPECT_EQ(result.err, (json ? lines : "") + failure + "\n");
        if (json) {
            // The failure must appear twice in the document: as the message of the status, and as
            // a log entry right after "Flash successful". That order shows that the flash was
            // complete before the release failed.
            EXPECT_NE(result.out.find(R"("status":{"success":false,"message":")" + failure),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find(R"({"type":"info","message":"Flash successful"},)"
                                      R"({"type":"error","message":")" +
                                      failure),
                      std::string::npos)
                << result.out;
        } else {
            EXPECT_EQ(result.out, lines);
        }
        // Exit status 1 above does not mean that the image is missing from the flash: the check
        // finds it there.
        program_result const checked =
            run_tool({"check", path}, {.variables = {{"QORL_SIM_STATE", fresh.state_folder()}}});
        EXPECT_EQ(checked.status, 0) << checked.err;
    }
}

TEST(firmware_without_mmio, flash_keeps_its_words) {
    // An accelerator with an empty list of MMIOs. The image is an ordinary file of 100 bytes, so
    // the refusal comes from the board and not from the file. The variables are passed on so that
    // the tool runs on this board.
    qorl::testing::sim_environment bare(R"({"accelerators": [{"name": "bare", "mmios": []}]})");
    std::string const image = write_file(bare.folder(), "image.bin", pattern(100));
    program_result const result = run_tool({"flash", image}, {.variables = bare.variables()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error flashing firmware: Could not find an MMIO for this accelerator\n");
}

TEST_F(firmware_tool, flash_is_refused_at_once_while_another_process_holds_the_lock) {
    tool_run holder({"0", "firmware"}, {.program = "bsp-lock-holder"});
    // Waits up to 30 seconds (3000 times 10 ms) for the other process to say that it has the lock.
    // Without this the flash could start first and succeed.
    for (int i = 0; i < 3000 && holder.out_so_far().find("locked") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(holder.out_so_far(), "locked\n");
    program_result refused = run_tool({"flash", file("image.bin", pattern(100))});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error flashing firmware: board sim0 is already used to flash a firmware\n");
    EXPECT_EQ(erases(), 0);
    // Once the holder has ended, an image with the same content is flashed without trouble, which
    // shows that the lock was the only reason for the refusal.
    EXPECT_EQ(holder.wait().status, 0);
    EXPECT_EQ(run_tool({"flash", file("image.bin", pattern(100))}).status, 0);
}

TEST_F(firmware_tool, warm_reset_after_flash_loads_the_new_firmware) {
    // An image that the simulated card can read back after a reload. Each value returns in "show"
    // below: TOP_NAME as the firmware name, HOSTNAME and TOOL_VERSION as the build host and tool,
    // and BUILD_DATE, in seconds since 1970, as a date in UTC (1750000000 is 2025-06-15 15:06:40).
    std::string const path = file("firmware.img",
                                  "QORL-SIM-FIRMWARE\nTOP_NAME=qorl_new_top\nHOSTNAME=host2\n"
                                  "TOOL_VERSION=Vivado 2024.1\nPRODUCT_ID=P42\n"
                                  "IDENTIFIER=deadbeef\nBUILD_DATE=1750000000\n");
    uptime();  // the card starts
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The counter must have reached at least 1 before the flash, or a card that was never reset
    // could pass the comparison with the length of the run. If the run takes 0.4 seconds, took is
    // 0, and an old counter of 1 or more fails.
    ASSERT_GE(uptime(), 1);
    auto const started = std::chrono::steady_clock::now();
    program_result flashed = run_tool({"flash", "-w", path});
    auto const took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_EQ(flashed.status, 0) << flashed.err;
    EXPECT_EQ(flashed.out, "Flashing firmware " + path +
                               " on sim0...\nFlash successful\nResetting FPGA... success\n");
    // Without a restart the counter would stand above the run's length.
    EXPECT_LE(uptime(), took);

    program_result shown = run_tool({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(without_uptime(shown.out),
              "General\n"
              "\tName               : sim0\n"
              "\tBoard model        : qorl_mzt3\n"
              "\tFirmware name      : qorl_new_top\n"
              "\tFirmware identifier: deadbeef\n"
              "\tProduct ID         : P42\n"
              "\tFirmware uptime    : U\n"
              "\tWarm update        : supported\n"
              "\n"
              "Loaded firmware details\n"
              "\tBuild date: 2025-06-15 15:06:40\n"
              "\tBuild host: host2\n"
              "\tBuild tool: Vivado 2024.1\n");

    program_result command = run_tool({"warm-reset"});
    EXPECT_EQ(command.status, 0) << command.err;
    EXPECT_EQ(command.out, "Resetting FPGA... success\n");
}

TEST_F(firmware_tool, warm_reset_refusals_write_nothing) {
    std::string const path = file("image.bin", pattern(100));
    // With a real user other than root, the refusal comes before the "Flashing firmware" line, so
    // standard output stays empty.
    program_result other_user = run_tool({"flash", "-w", path}, {.real_uid = 65534});
    expect_output(other_user, 1, "", "You must be root to use warm-reset option\n");

    program_result both = run_tool({"flash", "-w", "--no-reload", path});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, "--warm-reset and --no-reload flags are mutually exclusive\n");
    {
        // The block ends the use of the card before the counters are read. While it lasts, "flash
        // -w" is refused as a whole, not only its reset: a user who is there from the start means
        // that nothing is flashed.
        qorl::testing::card in_use;  // this process holds the accelerator
        for (std::vector<std::string> arguments :
             {std::vector<std::string>{"flash", "-w", path}, {"warm-reset"}}) {
            program_result refused = run_tool(arguments);
            EXPECT_EQ(refused.status, 1) << arguments[0];
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(refused.err, "Accelerator is in use: warm-reset is not possible\n");
        }
    }
    EXPECT_EQ(erases(), 0);
    EXPECT_EQ(status_value("flash", "reload_armed"), 0);
}

TEST_F(firmware_tool, user_appearing_during_a_slow_flash_keeps_the_flash_and_skips_the_reset) {
    // Slows the flash down so that the test has time to act between the first erase and the end of
    // the run.
    control("flash", "slow 300000");
    std::string const path = file("image.bin", pattern(4 * sector_bytes, 5));
    tool_run run({"flash", "-w", path});
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The first erase proves that the tool is past its opening check for users. A card opened
    // earlier would have the whole command refused, as in the test before. The deadline and
    // running() keep the loop from lasting forever if the tool never erases or ends early.
    while (erases() < 1 && run.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    qorl::testing::card user;
    program_result result = run.wait();
    // The same message as in the refusal at the start, but here with status 0: the flash was done,
    // and only the reset was left out.
    expect_output(result, 0, "Flashing firmware " + path + " on sim0...\nFlash successful\n",
                  "Accelerator is in use: warm-reset is not possible\n");
    control("flash", "clear");
    EXPECT_EQ(run_tool({"check", path}).status, 0);
}

// The image changed by another program while the card is slow to erase:
// the flash ends with an error, not a signal, with its first sectors written
// and nothing armed; the image as it was then no longer matches the
// partition.
TEST_F(firmware_tool,
       an_image_changed_during_the_flash_fails_it_and_leaves_the_partition_unmatched) {
    std::size_t const sectors = 8;
    std::size_t const length = sectors * sector_bytes;
    std::string const size = std::to_string(length);
    struct case_t {
        std::string program;
        std::vector<std::string> arguments;  // the image's path follows
        std::string err;
    };
    // The three cases are a file that shrinks, one that grows by a single byte, and one rewritten
    // at the same size. Shrinking is the dangerous one for a mapped file, since reading a page
    // past the new end raises SIGBUS. In the last case the size says nothing, so the change has to
    // be noticed some other way. The shell receives the path as $0, the first argument after the
    // script, and conv=notrunc stops dd from cutting the file at byte 524188 + 4.
    case_t const cases[] = {
        {"/usr/bin/truncate",
         {"-s", "4096"},
         "Firmware file changed during the flash: " + size + " bytes when it was opened, 4096 now"},
        {"/usr/bin/truncate",
         {"-s", "+1"},
         "Firmware file changed during the flash: " + size + " bytes when it was opened, " +
             std::to_string(length + 1) + " now"},
        // Bytes of the last sector rewritten in place: the size stays.
        {"/bin/sh",
         {"-c", "printf XXXX | dd of=\"$0\" bs=1 seek=" + std::to_string(length - 100) +
                    " conv=notrunc status=none"},
         "Firmware file changed during the flash: it was written to"},
    };
    unsigned seed = 11;
    for (case_t const& c : cases) {
        // A new seed for each case: sectors left over from the previous one must not match this
        // image, or the check at the end could report a later offset or none.
        std::string const image = pattern(length, ++seed);  // unlike what the partition holds
        // A second copy, because image.bin is about to be changed and the partition is later
        // compared with the image as it was at the start.
        std::string const original = file("original.bin", image);
        std::string const path = file("image.bin", image);
        long const before = erases();
        control("flash", "slow 300000");
        tool_run run({"flash", path});
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The counter keeps the erases of the earlier cases, so the start of this flash shows as a
        // change from the reading before it, not as a value above 0.
        while (erases() == before && run.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(path);
        program_result const changed = qorl::testing::run_program(c.program, arguments);
        ASSERT_EQ(changed.status, 0) << changed.err;

        program_result const result = run.wait();
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "Flashing firmware " + path + " on sim0...\n");
        EXPECT_EQ(result.err, "Error flashing firmware: " + c.err + "\n");
        long const erased = erases() - before;
        // Between 1 and 7 erases of the 8 possible: the change fell inside the flash. All 8 would
        // mean that the test was too late and proved nothing.
        EXPECT_GE(erased, 1);
        EXPECT_LT(erased, static_cast<long>(sectors)) << "the change came after the flash";
        EXPECT_EQ(status_value("flash", "reload_armed"), 0);
        control("flash", "clear");

        // Written up to where the change was seen, whole sectors.
        program_result const checked = run_tool({"check", original});
        EXPECT_EQ(checked.status, 1);
        std::smatch offset;
        std::regex const mismatch(
            "Firmware in flash does not match input file at offset ([0-9]+)\n");
        // The match results point into checked.err, so that string has to outlive them;
        // std::regex_match does not accept a temporary here.
        ASSERT_TRUE(std::regex_match(checked.err, offset, mismatch)) << checked.err;
        std::size_t const at = std::stoul(offset[1]);
        // A mismatch on a sector border shows that the sectors before it were written whole. With
        // three sectors written, for example, the first difference is at 196608. The bounds say
        // that at least one sector was written and at least one was not.
        EXPECT_EQ(at % sector_bytes, 0u) << at;
        EXPECT_GE(at, sector_bytes);
        EXPECT_LT(at, length);
    }
    // Nothing of the tool is left broken: an image left alone flashes.
    std::string const image = file("last.bin", pattern(2 * sector_bytes, 99));
    EXPECT_EQ(run_tool({"flash", image}).status, 0);
    EXPECT_EQ(run_tool({"check", image}).status, 0);
}

TEST_F(firmware_tool, reload_flag_follows_the_commands) {
    std::string const path = file("image.bin", pattern(100));
    ASSERT_EQ(run_tool({"flash", "--no-reload", path}).status, 0);
    EXPECT_EQ(status_value("flash", "reload_armed"), 0);
    program_result armed = run_tool({"reload-at-reboot"});
    EXPECT_EQ(armed.status, 0) << armed.err;
    EXPECT_EQ(armed.out, "Firmware will be reloaded from flash on next reboot\n");
    EXPECT_EQ(status_value("flash", "reload_armed"), 1);
    // reload_armed is a state, while reloads counts the requests. The flag is already 1 when the
    // plain flash runs, so only the count, going from 1 to 2, shows that the flash armed the
    // reload again.
    EXPECT_EQ(status_value("flash", "reloads"), 1);
    ASSERT_EQ(run_tool({"flash", path}).status, 0);
    EXPECT_EQ(status_value("flash", "reloads"), 2);
}

TEST_F(firmware_tool, failed_warm_resets) {
    struct case_t {
        std::string request;  // to the top-level core's model
        std::string faults;   // QORL_SIM_API_FAULTS of the run
        std::string out;
        std::string err;
    };
    std::string const resetting = "Resetting FPGA... ";
    // The cases follow the command from step to step. A failed user count stops it before the
    // "Resetting FPGA... " line, so its output is empty; the others fail after that line has begun
    // and leave it without "success" or a line end. The after-reset prefix lets the enumeration
    // work until the reset has been made, so the fault strikes only the reload that follows.
    case_t const cases[] = {
        {"ignore-reset", "", resetting,
         "Error warm-resetting accelerator: Accelerator did not reset, it will be reloaded on "
         "next reboot\n"},
        {"", "qorl_hw_accelerator_reset=EIO", resetting,
         "Error warm-resetting accelerator: Cannot reset accelerator: Input/output error\n"},
        {"", "after-reset:qorl_hw_core_enumerate=ESRCH", resetting,
         "Error warm-resetting accelerator: Error accessing accelerator after reset: reload "
         "failed: No such process\n"},
        // The error's own text, not its number.
        {"", "qorl_hw_accelerator_count_users=EIO", "",
         "Error checking for used devices: Cannot retrieve accelerator user count: Input/output "
         "error\n"},
    };
    for (case_t const& c : cases) {
        if (!c.request.empty()) {
            control("hw_top", c.request);
        }
        program_result result =
            run_tool({"warm-reset"}, {.variables = {{"QORL_SIM_API_FAULTS", c.faults}}});
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // The reload was armed first, so the firmware loads at the next reboot.
    EXPECT_EQ(status_value("flash", "reload_armed"), 1);
}

TEST_F(firmware_tool, json_flash_logs_its_lines_and_draws_no_bar) {
    std::string const path = file("image.bin", pattern(sector_bytes + 1));
    program_result result = run_tool({"--json", "flash", "-w", path});
    EXPECT_EQ(result.status, 0) << result.err;
    // Standard output holds the document and nothing else, or it could not be parsed. The reset
    // line, which is written in two parts, becomes a single log entry.
    EXPECT_EQ(result.out, R"({"data":{},"status":{"success":true},"log":[)"
                          R"({"type":"info","message":"Flashing firmware )" +
                              path +
                              R"( on sim0..."},{"type":"info","message":"Flash successful"},)"
                              R"({"type":"info","message":"Resetting FPGA... success"}]})"
                              "\n");
    EXPECT_EQ(result.err, "Flashing firmware " + path +
                              " on sim0...\nFlash successful\nResetting FPGA... success\n");
}

TEST_F(firmware_tool, progress_bar_on_a_terminal_ends_complete_on_its_own_line) {
    // One byte more than a sector, which gives a drawing between start and end: 0/65537,
    // 65536/65537 and 65537/65537.
    std::size_t const n = sector_bytes + 1;
    std::string const path = file("image.bin", pattern(n));
    std::string const total = std::to_string(n);
    for (unsigned short columns : {80, 30}) {
        for (std::string command : {"flash", "check"}) {
            // The log lines' colours aside, the bar itself writes no escape.
            program_result result =
                run_tool({"--color", "never", command, path}, {.columns = columns});
            ASSERT_EQ(result.status, 0) << result.err;
            // With 80 columns there is room for 42 characters inside the brackets. With 30 the
            // percentage and the counts use up the line, and the bar shrinks to its two brackets.
            std::string const bar = columns == 80 ? "[" + std::string(42, '=') + "]" : "[]";
            std::string const empty_bar = columns == 80 ? "[>" + std::string(41, ' ') + "]" : "[]";
            // Drawn at the start, after each sector_bytes (the start offset of the
            // sector_bytes done), and complete.
            EXPECT_NE(result.out.find("\r" + empty_bar + " 0% [00m:"), std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find(" 0/" + total), std::string::npos) << result.out;
            EXPECT_NE(result.out.find(" 65536/" + total), std::string::npos) << result.out;
            // The search runs from the end to find the last complete drawing, since the bar is
            // redrawn on the same line after each carriage return.
            std::size_t const last = result.out.rfind("\r" + bar + " 100% [");
            ASSERT_NE(last, std::string::npos) << result.out;
            std::size_t const postfix = result.out.find("] " + total + "/" + total, last + 1);
            ASSERT_NE(postfix, std::string::npos) << result.out;
            // Blanks to the end of the line, the carriage return, then the
            // line end (the terminal's own carriage return before it).
            std::size_t const end = result.out.find("\r\r\n", postfix);
            ASSERT_NE(end, std::string::npos) << result.out;
            // "] ", the two totals and the slash take 3 + 2 * 5 = 13 characters. From there only
            // blanks may follow up to the line end, so that nothing of a longer earlier drawing
            // stays visible.
            EXPECT_EQ(result.out.find_first_not_of(' ', postfix + 3 + 2 * total.size()), end);
            // last is the place of the carriage return, so the line itself starts one further on
            // and may fill at most the given number of columns. A longer one would wrap, and the
            // next carriage return would no longer go back to its start.
            EXPECT_LE(end, last + columns + 1);
            std::string const after = result.out.substr(end + 3);
            EXPECT_EQ(after, command == "flash"
                                 ? "Flash successful\r\n"
                                 : "Check successful: firmware in flash matches input file\r\n");
            EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
        }
    }
}

TEST_F(firmware_tool, a_check_that_differs_leaves_the_bar_unfinished) {
    // Different seeds make the images differ from the first byte, so the check ends before any
    // progress is complete. A bar at 100% would look like a success.
    ASSERT_EQ(run_tool({"flash", file("a.bin", pattern(2 * sector_bytes, 1))}).status, 0);
    program_result result =
        run_tool({"check", file("b.bin", pattern(2 * sector_bytes, 2))}, {.columns = 80});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find("100%"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "Firmware in flash does not match input file at offset 0\n");
}

TEST_F(firmware_tool, help_command_words_and_refused_lines) {
    struct case_t {
        std::vector<std::string> arguments;
        int status;
        std::string out_start;
        std::string err;
    };
    std::string const usage = "Usage: qorl-bsp firmware [-h]";
    // "show" and "warm-reset" answer a help flag with the general usage and status 0, whereas
    // "flash" and "check" print their own usage and end with 1. Command words must match exactly:
    // neither another case nor a shortened word is accepted, and a help flag after an unknown word
    // does not rescue it.
    case_t const cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"show", "--help"}, 0, usage, ""},
        {{"warm-reset", "-h"}, 0, usage, ""},
        {{"flash", "--help"}, 1, "Usage: qorl-bsp firmware flash", ""},
        {{"check", "--help"}, 1, "Usage: qorl-bsp firmware check", ""},
        {{"Show"}, 1, "", "Unknown command: 'Show'\n"},
        {{"sho"}, 1, "", "Unknown command: 'sho'\n"},
        {{""}, 1, "", "Unknown command: ''\n"},
        {{"Show", "--help"}, 1, "", "Unknown command: 'Show'\n"},
        {{"--color", "bogus", "show"}, 1, "", "Invalid color value\n"},
    };
    for (case_t const& c : cases) {
        program_result result = run_tool(c.arguments);
        std::string const line = c.arguments.empty() ? "" : c.arguments[0];
        EXPECT_EQ(result.status, c.status) << line;
        // Only the start of the output is compared. Where out_start is empty this checks nothing,
        // so those cases rest on the status and the error text.
        EXPECT_EQ(result.out.substr(0, c.out_start.size()), c.out_start) << line;
        EXPECT_EQ(result.err, c.err) << line;
    }
    // A line with no command, too few or too many files, or an unknown option ends with 64, the
    // usual EX_USAGE, while an unknown command word ends with 1. The wording is left open; there
    // only has to be some.
    for (std::vector<std::string> refused :
         {std::vector<std::string>{}, {"flash"}, {"flash", "a", "b"}, {"check", "--bogus", "a"}}) {
        program_result result = run_tool(refused);
        EXPECT_EQ(result.status, 64) << result.err;
        EXPECT_NE(result.err, "");
    }

    // The place of the help flag matters in JSON mode. Before any command it prints the usage
    // alone; after "show" the usage is followed by the normal document, so that output as a whole
    // is not JSON.
    program_result plain = run_tool({"--json", "--help"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.substr(0, usage.size()), usage);
    EXPECT_EQ(plain.out.find("\"status\""), std::string::npos);
    program_result document = run_tool({"--json", "show", "--help"});
    EXPECT_EQ(document.status, 0);
    EXPECT_EQ(document.out.substr(0, usage.size()), usage);
    std::string const json = R"({"data":{},"status":{"success":true},"log":[]})"
                             "\n";
    // Without this guard a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(document.out.size(), json.size());
    EXPECT_EQ(document.out.substr(document.out.size() - json.size()), json);
    // The same empty command line ended with 64 above; the variable alone turns it into a success.
    EXPECT_EQ(run_tool({}, {.variables = {{"QORL_BSP_HELP", "1"}}}).status, 0);
}

}  // namespace
}  // namespace firmware_test

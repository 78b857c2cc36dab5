// qorl-flash-tester on the default simulated card: sections written and read
// back in other processes, flash-chip registers, and every refusal.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <utility>

#include "tool.h"

namespace qorl::hw_testers_test {
namespace {

// Goes through run(), which turns the name into a path and adds the variables of the simulated
// card. The endless-input test needs a shell around the tool, so it does both steps itself.
constexpr char const* flash_tester_program = "qorl-flash-tester";
// Address of the first byte of USER as dump() counts it. The tool takes offsets within a section
// instead, so a check adds the two: offset 65000 is looked up at 0x8000000 + 65000 = 0x800fde8.
constexpr std::uint64_t user_start = 0x8000000;
// Start of the PARAMS section with index 1. The one with index 0 ends right below it, so the 16
// bytes before this address are the last 16 of the first section.
constexpr std::uint64_t second_params_start = 0xc010000;
// 65536 bytes, which sets the numbers of the range test: offset 65520 leaves room for exactly 16
// bytes, and 32 would end at 65552, 16 past the end.
constexpr std::uint64_t params_size = 0x10000;

using qorl::testing::hex;

// The tool runs as a process of its own, so a test judges it from two sides: by its output and
// status, and by what commands() and dump() tell of the simulated flash without going through the
// tool. An unchanged command count shows that a refusal came before the flash was used, which
// unchanged bytes alone could not show.
class flash_tester : public tool_test {
  protected:
    // Commands the flash manager has run.
    static long commands() {
        // The count is a running total, so a test takes it before and after the runs it judges and
        // compares the two, rather than expecting a fixed number.
        std::string const status = qorl::testing::control("flash", "status");
        // The 9 skips the word and its space, and stol stops at the first character that is no
        // digit, so more text may follow the number. The status text has to hold this label.
        return std::stol(status.substr(status.find("commands ") + 9));
    }
    program_result flash(std::vector<std::string> const& arguments) const {
        return run(flash_tester_program, arguments);
    }
    // What the card's flash holds, in hexadecimal.
    static std::string dump(std::uint64_t address, std::size_t count) {
        // Address and count are sent in decimal: dump(user_start, 10) asks for "dump 134217728
        // 10". The answer ends in a newline, which is why each expected string has one added.
        return qorl::testing::control(
            "flash", "dump " + std::to_string(address) + " " + std::to_string(count));
    }
};

// A refusal, its arguments split at spaces: nothing on standard output and
// status 1.
answer_case refusal(std::string const& command, std::string err) {
    // Splitting at white space means that an argument in such a command can be neither empty nor
    // hold a space. Rows that need either, or that expect an announcement on standard output,
    // build their answer_case directly.
    std::vector<std::string> arguments;
    std::istringstream words(command);
    for (std::string word; words >> word;) {
        arguments.push_back(word);
    }
    // The empty output is part of the check: these refusals must come before the tool announces
    // what it is about to do.
    return answer_case{std::move(arguments), "", std::move(err), 1};
}

// The first base gives the body flash(), the second gives it one row of the table through
// GetParam(). When a row fails, PrintTo in tool.h shows its command line.
class flash_tester_answers : public flash_tester,
                             public ::testing::WithParamInterface<answer_case> {};

TEST_P(flash_tester_answers, give_the_text_alone_and_status_1) {
    // One body serves both kinds of row: those refused while the options are checked, with nothing
    // on standard output, and those that fail later, whose announcement is already out.
    answer_case const& expected = GetParam();
    program_result const result = flash(expected.arguments);
    expect_output(result, expected.status, expected.out, expected.err);
}

// The checks in their order: each row passes the checks above it.
INSTANTIATE_TEST_SUITE_P(
    checks, flash_tester_answers,
    ::testing::Values(
        refusal("-r --section USER", "--accelerator option is mandatory\n"),
        refusal("-a 0 --section USER", "Either --read or --write must be specified\n"),
        refusal("-a 0 -r -w", "Either --read or --write must be specified\n"),
        refusal("-a 0 -r -s 4", "Either --section or --reg-addr must be specified\n"),
        refusal("-a 0 -w --section USER --reg-addr 9f",
                "Either --section or --reg-addr must be specified\n"),
        refusal("-a 0 -r --reg-addr 9f", "--size must be specified\n"),
        refusal("-a 0 -r --section USER -s 4",
                "file must be provided when reading or writing memory\n"),
        refusal("-a 0 -w --reg-addr 9f -s 1", "reg-value must be provided when writing register\n"),
        refusal("-a 0 -w --reg-addr 42 --reg-value 1 -s 5",
                "--size must be at most 4 for register writes\n"),
        // A value wider than the bytes written would be cut.
        refusal("-a 0 -w --reg-addr 9f --reg-value 1ff -s 1",
                "--reg-value 1ff does not fit in 1 byte\n"),
        refusal("-a 0 -w --reg-addr 9f --reg-value 10000 -s 2",
                "--reg-value 10000 does not fit in 2 bytes\n"),
        refusal("-a 0 -w --reg-addr 9f --reg-value 1 -s 0",
                "--reg-value 1 does not fit in 0 bytes\n"),
        refusal("-a 0 -r --reg-addr 10000009f -s 1", "--reg-addr out of range\n"),
        refusal("-a 0 -r --reg-addr fffffffffffffffff -s 1", "--reg-addr out of range\n"),
        refusal("-a 0 -w --reg-addr 42 --reg-value 100000000 -s 4", "--reg-value out of range\n"),
        refusal("-a 0 -r --reg-addr zz -s 1", "--reg-addr 'zz' is not a hexadecimal number\n"),
        refusal("-a 0 --frobnicate", "unrecognised option '--frobnicate'\n"),
        refusal("-a 0 -r --section USER -s four -f x",
                "the argument ('four') for option '--size' is invalid\n"),
        // The announcement comes before the hardware is opened.
        answer_case{{"-a", "7", "-r", "--reg-addr", "9F", "-s", "3"},
                    "Reading register 0x9f\n",
                    "Can't find accelerator '7'\n",
                    1},
        answer_case{{"-a", "sim0", "-w", "--section", "USER", "-s", "0", "-f", "/nonexistent/in"},
                    "Writing 0 bytes to memory section `USER` (0) from file `/nonexistent/in`\n",
                    "Cannot open input file `/nonexistent/in`\n",
                    1},
        answer_case{{"-a", "0", "-r", "--section", "USER", "--section-id", "1", "-s", "1", "-f",
                     "/dev/null"},
                    "Reading 1 bytes from memory section `USER` (1) to file `/dev/null`\n",
                    "Flash section not found\n",
                    1},
        answer_case{{"-a", "0", "-r", "--section", "BOOT", "-s", "1", "-f", "/dev/null"},
                    "Reading 1 bytes from memory section `BOOT` (0) to file `/dev/null`\n",
                    "Flash section not found\n",
                    1},
        // The driver refuses more than the manager's 512-byte transfer.
        answer_case{{"-a", "0", "-r", "--reg-addr", "9f", "-s", "513"},
                    "Reading register 0x9f\n",
                    "Failed to read flash register: " + errno_text(EOVERFLOW) + "\n",
                    1},
        // The output file cannot be created, or its data cannot be written.
        answer_case{{"-a", "0", "-r", "--section", "USER", "-s", "16", "-f", "/nonexistent/out"},
                    "Reading 16 bytes from memory section `USER` (0) to file `/nonexistent/out`\n",
                    "Failed to write output file `/nonexistent/out`\n",
                    1},
        answer_case{{"-a", "0", "-r", "--section", "USER", "-s", "16", "-f", "/dev/full"},
                    "Reading 16 bytes from memory section `USER` (0) to file `/dev/full`\n",
                    "Failed to write output file `/dev/full`\n",
                    1}));

TEST_F(flash_tester, help_lists_the_options_in_their_groups) {
    program_result const result = flash({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Only fragments are looked for, so options may be added or the columns moved without breaking
    // the test. The two leading spaces and the group titles are still held fixed.
    for (char const* line :
         {"Allowed options:\n", "  -h [ --help ] ", "produce help message\n",
          "  -a [ --accelerator ] arg", "accelerator index or name\n", "Flash memory options:\n",
          "  --section-id arg", "flash section index\n", "Register options:\n",
          "register address in hexadecimal notation\n", "flash command timeout in ms\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    // Two newlines at the end mean that the help closes with a blank line.
    EXPECT_EQ(result.out.substr(result.out.size() - 2), "\n\n");
}

TEST_F(flash_tester, a_section_written_reads_back_in_another_process) {
    // announced is the part of the message that depends on the offset. It is empty for offset 0,
    // although --offset is passed there too: the tool mentions only an offset other than zero.
    struct range {
        char const* offset;
        std::size_t size;
        std::string announced;
    };
    // The second range crosses a 64 KiB sector boundary of the part.
    for (range const& r :
         {range{"0", 300, ""}, range{"65000", 1000, "with an offset of 65000 bytes "}}) {
        SCOPED_TRACE(r.offset);
        // Seed 7 makes the data start with byte 07, so an output of zeros or of erased ff bytes
        // cannot pass for it. In the second range 536 bytes lie below the boundary at 65536 and
        // 464 above it.
        std::string const data = pattern(r.size, 7);
        std::string const in = file("in.bin", data);
        std::string const out = path("out.bin");
        std::string const size = std::to_string(r.size);

        // One run of the tool in MODE on FILE, which succeeds with ANNOUNCEMENT.
        auto const transfer = [&](char const* mode, std::string const& file_name,
                                  std::string const& announcement) {
            // Write and read differ only in the mode and the file, so both surely name the same
            // range. Each call is a new process, so the bytes must outlive the one that wrote
            // them.
            program_result const result = flash({"-a", "0", mode, "--section", "USER", "--offset",
                                                 r.offset, "-s", size, "-f", file_name});
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out, announcement);
        };
        transfer("-w", in,
                 "Writing " + size + " bytes to memory section `USER` (0) " + r.announced +
                     "from file `" + in + "`\n");
        transfer("-r", out,
                 "Reading " + size + " bytes from memory section `USER` (0) " + r.announced +
                     "to file `" + out + "`\n");

        // cmp gives status 0 only when both files have the same bytes and the same length, so a
        // short or overlong output fails as well.
        program_result const compared = qorl::testing::run_program("/usr/bin/cmp", {in, out});
        EXPECT_EQ(compared.status, 0) << compared.out;
        // The round trip alone would also pass if writing and reading were off by the same
        // distance. Looking at the absolute address rules that out.
        EXPECT_EQ(dump(user_start + std::stoul(r.offset), r.size), hex(data) + "\n");
    }
}

TEST_F(flash_tester, a_larger_file_is_cut_to_the_size_with_a_warning) {
    // Twenty bytes for a size of 8: the tool must write the first 8, warn on standard error and
    // still end with status 0.
    std::string const in = file("in.bin", pattern(20, 1));
    program_result const result =
        flash({"-a", "0", "-w", "--section", "USER", "-s", "8", "-f", in});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "Input file contains more data than specified size. Remaining data will not be "
              "written.\n");
    // Two bytes more than the size are dumped: 0102030405060708 must be followed by ffff, the
    // erased state, which shows that the ninth byte of the file was not written.
    EXPECT_EQ(dump(user_start, 10), hex(pattern(8, 1)) + "ffff\n");
}

// An input that never ends is read only as far as the size and one byte
// more; one that is neither a regular file nor a pipe is refused unread.
TEST_F(flash_tester, only_the_size_is_read_from_an_endless_input) {
    // The shell starts the tool here, so it needs the full path and not the bare name that flash()
    // takes.
    std::string const tester = qorl::testing::program_path(flash_tester_program);
    // The argument after the script becomes $0 in the shell, and the quotes keep a path with
    // spaces in one piece. The status of a pipeline is that of its last command, so the tool's own
    // status is checked and not that of cat.
    program_result const piped = qorl::testing::run_program(
        "/bin/sh",
        {"-c", "cat /dev/zero | \"$0\" -a 0 -w --section USER -s 8 -f /dev/stdin", tester},
        sim_.variables());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err,
              "Input file contains more data than specified size. Remaining data will not be "
              "written.\n");
    // Zeros differ from the erased ff, so the dump shows both that all 8 bytes arrived and that
    // the extra byte read to detect a longer input was not written.
    EXPECT_EQ(dump(user_start, 10), "0000000000000000ffff\n");

    // Taken after the piped write, which does run commands, so that only the refused runs below
    // are measured.
    long const before = commands();
    // A character device and a directory: the first would deliver bytes without end, the second
    // none.
    for (std::string const& input : {std::string("/dev/zero"), sim_.folder().path()}) {
        program_result const refused = flash(
            {"-a", "0", "-w", "--section", "USER", "--offset", "16", "-s", "16", "-f", input});
        EXPECT_EQ(refused.status, 1) << input;
        EXPECT_EQ(refused.err, "Input file `" + input + "` is not a regular file or a pipe\n");
    }
    EXPECT_EQ(commands(), before);
    // Offset 16 lies beyond the 8 bytes written above, so these are still erased unless a refused
    // run wrote here. Zeros would betray /dev/zero.
    EXPECT_EQ(dump(user_start + 16, 4), "ffffffff\n");
}

TEST_F(flash_tester, a_smaller_file_is_refused_before_the_flash_is_touched) {
    // One byte short of the size, the smallest lack there can be.
    std::string const in = file("in.bin", pattern(7));
    long const before = commands();
    program_result const result =
        flash({"-a", "0", "-w", "--section", "USER", "-s", "8", "-f", in});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Input file does not contains enough data to write\n");
    EXPECT_EQ(commands(), before);
    // The 7 bytes that were there must not have been written either: a short input is refused as a
    // whole.
    EXPECT_EQ(dump(user_start, 8), "ffffffffffffffff\n");
}

TEST_F(flash_tester, section_id_picks_among_sections_of_one_name) {
    // None of the bytes is zero, since a string built from a literal would end there.
    std::string const in = file("in.bin", "\x11\x22\x33\x44");
    program_result const second =
        flash({"-a", "0", "-w", "--section", "PARAMS", "--section-id", "1", "-s", "4", "-f", in});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out,
              "Writing 4 bytes to memory section `PARAMS` (1) from file `" + in + "`\n");
    // Index 1 is the second section of that name, as indices count from 0. The next line looks at
    // the same place in the first section, one params_size lower, which must be untouched.
    EXPECT_EQ(dump(second_params_start, 4), "11223344\n");
    EXPECT_EQ(dump(second_params_start - params_size, 4), "ffffffff\n");

    // Index 2 is the first that no PARAMS section has, so this run tests the end of the count.
    program_result const third =
        flash({"-a", "0", "-w", "--section", "PARAMS", "--section-id", "2", "-s", "4", "-f", in});
    EXPECT_EQ(third.status, 1);
    EXPECT_EQ(third.err, "Flash section not found\n");
}

TEST_F(flash_tester, a_range_past_the_section_end_is_refused) {
    std::string const in = file("in.bin", pattern(32));
    // No --section-id is given, so this is the first PARAMS section. The range starts inside it
    // and ends 16 bytes beyond, at 65552 of 65536.
    program_result const read = flash({"-a", "0", "-r", "--section", "PARAMS", "--offset", "65520",
                                       "-s", "32", "-f", path("out.bin")});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.err, "Failed to read data from flash memory\n");
    program_result const written =
        flash({"-a", "0", "-w", "--section", "PARAMS", "--offset", "65520", "-s", "32", "-f", in});
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.err, "Failed to write data to flash memory\n");
    // These 16 bytes are the part of the refused range that lies within the section. They must
    // still be erased: the write is refused whole and not cut at the section end.
    EXPECT_EQ(dump(second_params_start - 16, 16), std::string(32, 'f') + "\n");
    // The last bytes of the section are within it.
    program_result const last = flash({"-a", "0", "-r", "--section", "PARAMS", "--offset", "65520",
                                       "-s", "16", "-f", path("out.bin")});
    EXPECT_EQ(last.status, 0) << last.err;
    // The output file holds raw bytes, so 16 erased bytes are 16 characters of value ff, where
    // dump() would give 32 digits.
    EXPECT_EQ(contents(path("out.bin")), std::string(16, '\xff'));
}

TEST_F(flash_tester, registers_of_the_chip_read_as_bytes) {
    program_result const identification = flash({"-a", "0", "-r", "--reg-addr", "9f", "-s", "3"});
    EXPECT_EQ(identification.status, 0) << identification.err;
    // Each byte is followed by a space, the last one too, so the line ends in a space before its
    // newline.
    EXPECT_EQ(identification.out, "Reading register 0x9f\n0x20 0xba 0x19 \n");

    // The same register is named with and without 0x, and the value is given in capitals. The
    // announcement shows the numbers as read, not as typed: ff0a.
    program_result const written =
        flash({"-a", "0", "-w", "--reg-addr", "0x42", "--reg-value", "FF0A", "-s", "2"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "Writing register 0x42 with value ff0a\n");
    program_result const read = flash({"-a", "0", "-r", "--reg-addr", "42", "-s", "2"});
    EXPECT_EQ(read.status, 0) << read.err;
    // The low byte of the value goes first: ff0a comes back as 0a, then ff. The tool prints bytes
    // without a leading zero, hence 0xa.
    EXPECT_EQ(read.out, "Reading register 0x42\n0xa 0xff \n");

    // A value wider than the size reaches no register, in part or whole.
    long const before = commands();
    // 1000001 in hexadecimal needs 25 bits and so all four bytes. Cut to any of these sizes its
    // lowest byte would be 01, which the read below would show in place of 0a.
    for (char const* size : {"1", "2", "3"}) {
        program_result const cut =
            flash({"-a", "0", "-w", "--reg-addr", "42", "--reg-value", "1000001", "-s", size});
        EXPECT_EQ(cut.status, 1) << size;
        EXPECT_EQ(cut.out, "") << size;
    }
    EXPECT_EQ(commands(), before);
    program_result const kept = flash({"-a", "0", "-r", "--reg-addr", "42", "-s", "2"});
    EXPECT_EQ(kept.out, "Reading register 0x42\n0xa 0xff \n");
    // All four bytes take any 32-bit value.
    program_result const whole =
        flash({"-a", "0", "-w", "--reg-addr", "42", "--reg-value", "ffffffff", "-s", "4"});
    EXPECT_EQ(whole.status, 0) << whole.err;

    // Reading no bytes succeeds and leaves an empty line where the bytes would stand. A write of
    // size 0 is refused, as no value fits in it.
    program_result const nothing = flash({"-a", "0", "-r", "--reg-addr", "70", "-s", "0"});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_EQ(nothing.out, "Reading register 0x70\n\n");
}

// A value read only in part (5xyz as 5) would write another register or
// value: the whole word is refused, naming its option, and nothing reaches
// the flash.
TEST_F(flash_tester, a_register_word_that_is_not_hexadecimal_writes_nothing) {
    // Gives the register a known value that no refused run would write: 5xyz read as 5 would leave
    // 05 and not a5. ASSERT ends the test here, as the later checks mean nothing without this
    // value.
    program_result const set =
        flash({"-a", "0", "-w", "--reg-addr", "42", "--reg-value", "a5", "-s", "1"});
    ASSERT_EQ(set.status, 0) << set.err;
    struct {
        char const* option;
        std::string word;
        std::string err;
    } const cases[] = {
        {"--reg-value", "5xyz", "--reg-value '5xyz' is not a hexadecimal number"},
        {"--reg-value", "", "--reg-value '' is not a hexadecimal number"},
        {"--reg-value", "0x", "--reg-value '0x' is not a hexadecimal number"},
        {"--reg-value", " 5", "--reg-value ' 5' is not a hexadecimal number"},
        {"--reg-value", "+5", "--reg-value '+5' is not a hexadecimal number"},
        {"--reg-value", "-0", "--reg-value '-0' is not a hexadecimal number"},
        {"--reg-value", "0x0x5", "--reg-value '0x0x5' is not a hexadecimal number"},
        {"--reg-value", "5\n", "--reg-value '5\\x0a' is not a hexadecimal number"},
        // A typo is told as such, even after more digits than fit.
        {"--reg-value", "fffffffffffffffffffffz",
         "--reg-value 'fffffffffffffffffffffz' is not a hexadecimal number"},
        {"--reg-value", "100000000", "--reg-value out of range"},
        // 5 is the chip's status register.
        {"--reg-addr", "5xyz", "--reg-addr '5xyz' is not a hexadecimal number"},
        {"--reg-addr", "", "--reg-addr '' is not a hexadecimal number"},
        {"--reg-addr", "4 2", "--reg-addr '4 2' is not a hexadecimal number"},
        {"--reg-addr", "0x100000042", "--reg-addr out of range"},
    };
    long const before = commands();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.err);
        // A valid command apart from the one word put in below, so the refusal can only come from
        // that word.
        std::vector<std::string> arguments{"-a",          "0", "-w", "--reg-addr", "42",
                                           "--reg-value", "5", "-s", "1"};
        *(std::find(arguments.begin(), arguments.end(), c.option) + 1) = c.word;
        program_result const refused = flash(arguments);
        // Empty output again: the word is refused before the write is announced. A control
        // character is expected in escaped form, so the newline after 5 shows up as the four
        // characters \x0a.
        expect_output(refused, 1, "", c.err + "\n");
    }
    EXPECT_EQ(commands(), before);
    program_result const kept = flash({"-a", "0", "-r", "--reg-addr", "42", "-s", "1"});
    EXPECT_EQ(kept.out, "Reading register 0x42\n0xa5 \n");

    // Every hexadecimal form is still taken, with or without 0x, in either case.
    for (char const* word : {"0x5a", "0X5A", "5a", "0005A"}) {
        program_result const written =
            flash({"-a", "0", "-w", "--reg-addr", "0x42", "--reg-value", word, "-s", "1"});
        EXPECT_EQ(written.status, 0) << word << written.err;
        EXPECT_EQ(written.out, "Writing register 0x42 with value 5a\n") << word;
    }
}

TEST_F(flash_tester, a_failed_register_write_is_an_error) {
    // The manager's start bit (0x2c) refuses the command.
    qorl_sim_fault const refused = qorl::testing::fault_of(QORL_SIM_FAULT_WRITE, {0x2c, 0, 1}, EIO);
    // The fault is set from the test's process but must act in the tool's, as both work on the
    // same simulated card. If it could not be set, the runs below would simply succeed, hence the
    // ASSERT.
    ASSERT_EQ(qorl_sim_fault_add(qorl::testing::sim_core("flash"), &refused), 0);
    program_result const result =
        flash({"-a", "0", "-w", "--reg-addr", "42", "--reg-value", "1", "-s", "1"});
    // The announcement is on standard output even though the write fails: it comes before the
    // hardware is used.
    expect_output(result, 1, "Writing register 0x42 with value 1\n",
                  "Failed to write flash register: " + errno_text(EIO) + "\n");

    // The fault is still in place and stops the read too, since reading a register also has to
    // start a command through the manager.
    program_result const read = flash({"-a", "0", "-r", "--reg-addr", "42", "-s", "1"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.err, "Failed to read flash register: " + errno_text(EIO) + "\n");
}

}  // namespace
}  // namespace qorl::hw_testers_test

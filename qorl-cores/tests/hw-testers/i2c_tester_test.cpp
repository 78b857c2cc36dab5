// qorl-i2c-tester on the default simulated card, whose bus 0 holds the MAC
// EEPROM at 0x50 (a 256-byte device behind a register pointer, its record in
// the first 21 bytes) and nothing at 0x51.
#include <cerrno>

#include "tool.h"

namespace qorl::hw_testers_test {
namespace {

// A bare name, which run() in tool.h turns into the path of the built program.
constexpr char const* i2c_tester_program = "qorl-i2c-tester";

// As with the flash tool, each test compares what the program says with what the simulated device
// holds. eeprom() looks at the device without using the program or moving through its register
// pointer by way of a command line.
class i2c_tester : public tool_test {
  protected:
    program_result i2c(std::vector<std::string> const& arguments) const {
        return run(i2c_tester_program, arguments);
    }
    // Bytes of the EEPROM (the second device of the bridge's list), in
    // hexadecimal.
    static std::string eeprom(unsigned offset, unsigned count) {
        // The numbers go out in decimal, so eeprom(0x80, 3) asks for "dump 1 128 3". The answer is
        // two digits a byte and a closing newline.
        return qorl::testing::control(
            "i2c", "dump 1 " + std::to_string(offset) + " " + std::to_string(count));
    }
};

TEST_F(i2c_tester, bytes_written_read_back_in_ascii_and_hexadecimal) {
    // The second pair writes both numbers with 0x and the first without, so one loop covers both
    // spellings on neighbouring registers.
    for (auto const& [reg, data] : {std::pair{"80", "41"}, std::pair{"0x81", "0x42"}}) {
        program_result const written = i2c(
            {"-a", "0", "-b", "0", "-w", "--addr", "50", "--reg-addr", reg, "-d", data, "-s", "1"});
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.err, "");
        // The program always prints the register with 0x, so the expected text adds the prefix
        // only where the argument lacks it: 80 becomes 0x80, and 0x81, whose second character is
        // x, stays as it is.
        EXPECT_EQ(written.out,
                  std::string("Writing 1 bytes to device at address 0x50 to register ") +
                      (reg[1] == 'x' ? "" : "0x") + reg + "\nSuccessfully wrote data\n");
    }
    // The third byte, at 0x82, was not written and must still be ff, so each write touched one
    // byte only.
    EXPECT_EQ(eeprom(0x80, 3), "4142ff\n");

    // Bytes 41 and 42 are the letters A and B. In this mode they follow on a line of their own,
    // while the hexadecimal form stays on the line of "Read".
    program_result const ascii =
        i2c({"-a", "0", "-b", "0", "-r", "--addr", "50", "--reg-addr", "80", "-s", "2", "--ascii"});
    EXPECT_EQ(ascii.status, 0) << ascii.err;
    EXPECT_EQ(ascii.out,
              "Reading 2 bytes from device at address 0x50 from register 0x80\nRead \nAB\n");

    program_result const hex =
        i2c({"-a", "0", "-b", "0", "-r", "--addr", "50", "--reg-addr", "80", "-s", "3"});
    EXPECT_EQ(hex.status, 0) << hex.err;
    EXPECT_EQ(
        hex.out,
        "Reading 3 bytes from device at address 0x50 from register 0x80\nRead 0x41 0x42 0xff \n");

    // A plain write moves the register pointer; a plain read reads from it.
    program_result const pointer =
        i2c({"-a", "0", "-b", "0", "-w", "--addr", "50", "-d", "81", "-s", "1"});
    EXPECT_EQ(pointer.out, "Writing 1 bytes to device at address 0x50 \nSuccessfully wrote data\n");
    // This is another process, so the pointer must have stayed in the device between the runs. It
    // reads 42, the byte written to 0x81 above, and not the 41 at 0x80.
    program_result const plain = i2c({"-a", "0", "-b", "0", "-r", "--addr", "50", "-s", "1"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "Reading 1 bytes from device at address 0x50 \nRead 0x42 \n");
}

TEST_F(i2c_tester, the_record_at_register_0_and_a_read_of_nothing) {
    // The size is the length of the text: 4 characters for "MAC=" and 17 for the six pairs with
    // their colons make 21. -c is the short form of --ascii.
    program_result const record =
        i2c({"-a", "0", "-b", "0", "-r", "--addr", "50", "--reg-addr", "0", "-s", "21", "-c"});
    EXPECT_EQ(record.status, 0) << record.err;
    // Register 0 is named in the announcement, so a register given as 0 is told apart from none
    // given. The next run gives none and its message has no such part.
    EXPECT_EQ(record.out,
              "Reading 21 bytes from device at address 0x50 from register 0x0\nRead \n"
              "MAC=02:51:00:00:00:00\n");
    program_result const nothing = i2c({"-a", "0", "-b", "0", "-r", "--addr", "50", "-s", "0"});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    // A size of 0 is valid as long as it is given: the program succeeds and prints "Read " with no
    // bytes. Leaving --size out is an error, which the table below covers.
    EXPECT_EQ(nothing.out, "Reading 0 bytes from device at address 0x50 \nRead \n");
}

// Adds the rows of the table to the fixture, so that the body has i2c(), eeprom() and GetParam()
// together.
class i2c_tester_answers : public i2c_tester, public ::testing::WithParamInterface<answer_case> {};

TEST_P(i2c_tester_answers, give_the_text_alone_and_status_1) {
    answer_case const& expected = GetParam();
    // The whole device of 256 bytes is kept, not just the register named in the row: a word read
    // only in part would write somewhere else. Comparing before and after finds such a write
    // wherever it lands.
    std::string const before = eeprom(0, 256);
    program_result const result = i2c(expected.arguments);
    expect_output(result, expected.status, expected.out, expected.err);
    EXPECT_EQ(eeprom(0, 256), before);
}

// Options common to the read rows, with what a row adds put at the end. --size is left out on
// purpose, so an empty list gives the row for the missing size. A row with 32 bytes and a register
// comes to 33 bytes with the register byte, the same as the row of 33 without one, and both expect
// EOVERFLOW.
std::vector<std::string> read_eeprom(std::vector<std::string> more) {
    std::vector<std::string> arguments{"-a", "0", "-b", "0", "-r", "--addr", "50"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Starts a write to register 90 and leaves --size and --data to the row, so a row can drop either
// or spoil it. Rows that need another --addr or --reg-addr spell out the whole command, as a
// second one here would repeat an option.
std::vector<std::string> write_eeprom(std::vector<std::string> more) {
    std::vector<std::string> arguments{"-a",     "0",  "-b",         "0", "-w",
                                       "--addr", "50", "--reg-addr", "90"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The checks in their order, then the refusals of values wider than their
// 8 bits, then what the bridge's driver refuses.
INSTANTIATE_TEST_SUITE_P(
    checks, i2c_tester_answers,
    ::testing::Values(
        answer_case{{"-b", "0", "-r", "--addr", "50", "-s", "1"},
                    "",
                    "--accelerator option is mandatory\n",
                    1},
        answer_case{
            {"-a", "0", "-r", "--addr", "50", "-s", "1"}, "", "--bus option is mandatory\n", 1},
        answer_case{{"-a", "0", "-b", "0", "--addr", "50", "-s", "1"},
                    "",
                    "Either --read or --write must be specified\n",
                    1},
        answer_case{{"-a", "0", "-b", "0", "-r", "-w", "--addr", "50", "-s", "1"},
                    "",
                    "Either --read or --write must be specified\n",
                    1},
        answer_case{read_eeprom({}), "", "--size must be specified\n", 1},
        answer_case{{"-a", "0", "-b", "0", "-r", "-s", "1"}, "", "--addr must be specified\n", 1},
        answer_case{write_eeprom({"-s", "2", "-d", "41"}), "", "only size 1 writes are supported\n",
                    1},
        answer_case{write_eeprom({"-s", "1"}), "", "--data must be specified with --write\n", 1},
        answer_case{read_eeprom({"-s", "1", "--reg-addr", "zz"}), "",
                    "--reg-addr 'zz' is not a hexadecimal number\n", 1},
        // A word read only in part (5xyz as 5) would write another device,
        // register or byte: the whole word must be hexadecimal.
        answer_case{{"-a", "0", "-b", "0", "-w", "--addr", "50xyz", "--reg-addr", "90", "-d", "41",
                     "-s", "1"},
                    "",
                    "--addr '50xyz' is not a hexadecimal number\n",
                    1},
        answer_case{{"-a", "0", "-b", "0", "-w", "--addr", "50", "--reg-addr", "9xyz", "-d", "41",
                     "-s", "1"},
                    "",
                    "--reg-addr '9xyz' is not a hexadecimal number\n",
                    1},
        answer_case{write_eeprom({"-s", "1", "-d", "4y"}), "",
                    "--data '4y' is not a hexadecimal number\n", 1},
        answer_case{write_eeprom({"-s", "1", "-d", "0x"}), "",
                    "--data '0x' is not a hexadecimal number\n", 1},
        answer_case{write_eeprom({"-s", "1", "-d", "+41"}), "",
                    "--data '+41' is not a hexadecimal number\n", 1},
        answer_case{
            {"-a", "0", "-b", "0", "-w", "--addr", "", "--reg-addr", "90", "-d", "41", "-s", "1"},
            "",
            "--addr '' is not a hexadecimal number\n",
            1},
        answer_case{read_eeprom({"-s", "1", "--reg-addr", "8\x1b"}), "",
                    "--reg-addr '8\\x1b' is not a hexadecimal number\n", 1},
        answer_case{{"-a", "0", "-b", "256", "-r", "--addr", "50", "-s", "1"},
                    "",
                    "--bus out of range\n",
                    1},
        answer_case{read_eeprom({"-s", "256"}), "", "--size out of range\n", 1},
        answer_case{{"-a", "0", "-b", "0", "-w", "--addr", "0x150", "--reg-addr", "90", "-d", "41",
                     "-s", "1"},
                    "",
                    "--addr out of range\n",
                    1},
        answer_case{read_eeprom({"-s", "1", "--reg-addr", "190"}), "", "--reg-addr out of range\n",
                    1},
        answer_case{write_eeprom({"-s", "1", "-d", "141"}), "", "--data out of range\n", 1},
        answer_case{write_eeprom({"-s", "1", "-d", "fffffffffffffffff"}), "",
                    "--data out of range\n", 1},
        answer_case{{"-a", "0", "-b", "0", "-r", "--addr", "50", "-s", "1", "--frob"},
                    "",
                    "unrecognised option '--frob'\n",
                    1},
        answer_case{read_eeprom({"-s", "33"}), "Reading 33 bytes from device at address 0x50 \n",
                    errno_text(EOVERFLOW) + "\n", 1},
        answer_case{read_eeprom({"-s", "32", "--reg-addr", "0"}),
                    "Reading 32 bytes from device at address 0x50 from register 0x0\n",
                    errno_text(EOVERFLOW) + "\n", 1},
        answer_case{{"-a", "0", "-b", "5", "-r", "--addr", "50", "-s", "1"},
                    "Reading 1 bytes from device at address 0x50 \n",
                    errno_text(ERANGE) + "\n",
                    1},
        answer_case{{"-a", "sim1", "-b", "0", "-r", "--addr", "50", "-s", "1"},
                    "Reading 1 bytes from device at address 0x50 \n",
                    "Can't find accelerator 'sim1'\n",
                    1}));

TEST_F(i2c_tester, an_absent_device_times_out) {
    // Same command as a valid read except for the address, so the missing device is the only cause
    // of the failure.
    program_result const result = i2c({"-a", "0", "-b", "0", "-r", "--addr", "51", "-s", "1"});
    // The announcement is out before the bus is tried, and the error is the bare system text with
    // no words of the program in front.
    expect_output(result, 1, "Reading 1 bytes from device at address 0x51 \n",
                  errno_text(ETIMEDOUT) + "\n");
}

TEST_F(i2c_tester, help_names_every_option) {
    program_result const result = i2c({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Fragments again, so the order and the column of the descriptions are free. The spaces around
    // an option are part of the fragment and fix how its short and long names are shown.
    for (char const* text : {"Allowed options:\n", "  -b [ --bus ] arg ", "i2c bus index\n",
                             "  --addr arg ", "  -c [ --ascii ] ", "read in ascii\n",
                             "data byte to read/write in hexadecimal notation\n"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
}

}  // namespace
}  // namespace qorl::hw_testers_test

// qorl-bsp-board run as an operator runs it, one process per command, on the
// default simulated card, on the board-types card (one accelerator per board
// type), on a machine of broken accelerators and on one without any: what it
// prints, what it leaves on the card, and its exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "boards.h"
#include "checks.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::testing::board_types;
using qorl::bsp::testing::broken_machine;
using qorl::bsp::testing::design_id;
using qorl::testing::program_result;

// A machine without accelerators needs a document of its own, because leaving the document out
// gives the default card.
std::string empty_machine() {
    return R"({"accelerators": []})";
}

// These arrays are also compared by address in the help test, so its rows have to name them and
// not repeat their text.
constexpr char main_about[] = "Display and manage board hardware.";
constexpr char show_about[] = "Display information about board hardware.";
constexpr char set_about[] = "Configure board hardware parameter.";

// Runs the tool as a child process against a simulated machine that the fixture owns. The machine
// outlives each child, so what one command leaves on the card can be read by the next command or
// through the simulator's control calls.
class board_tool : public ::testing::Test {
  protected:
    explicit board_tool(std::optional<std::string> board = std::nullopt) : sim_(std::move(board)) {}

    program_result run(std::vector<std::string> const& arguments,
                       std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> variables = sim_.variables();
        // insert keeps a key that is already there, so an extra variable can add to the
        // simulator's environment but cannot replace one of its entries.
        variables.insert(extra.begin(), extra.end());
        return qorl::testing::run_program(qorl::testing::program_path("qorl-bsp-board"), arguments,
                                          variables);
    }

    qorl::testing::sim_environment sim_;
};

class default_card : public board_tool {};
class types_card : public board_tool {
  protected:
    types_card() : board_tool(board_types()) {}
};
class broken_card : public board_tool {
  protected:
    broken_card() : board_tool(broken_machine()) {}
};
class empty_card : public board_tool {
  protected:
    empty_card() : board_tool(empty_machine()) {}
};

// The switch's serial file is missing on a test machine: the record that
// says so comes before the reports.
std::string without_switch_record(std::string const& text) {
    std::string const record = "get_serial: Could not get serial of this switch\n";
    std::string result = text;
    // The record can occur more than once, so the search starts again after each removal. The loop
    // ends because each pass shortens the text.
    for (std::size_t at; (at = result.find(record)) != std::string::npos;) {
        result.erase(at, record.size());
    }
    return result;
}

std::string first_line(std::string const& text) {
    std::string const kept = without_switch_record(text);
    // Text without a line break comes back whole, since substr accepts npos as its length. Empty
    // text gives an empty string, which the set test uses to expect no progress line.
    return kept.substr(0, kept.find('\n'));
}

bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

// ---- Keywords: a word selects the first keyword that contains it ----

TEST_F(empty_card, command_words) {
    struct row {
        char const* word;
        char const* command;  // nullptr: refused
    };
    // The keywords are tried in the order show, list, set, setup. So "s" is show although three
    // others contain it, "t" is list, "e" is set, and "setup" is setup because "set" does not
    // contain it. The empty word is contained in show. Matching is case-sensitive and goes one
    // way: "sets" is longer than "set" and lies in none of them.
    row const rows[] = {
        {"s", "show"},    {"sh", "show"},    {"ho", "show"},     {"w", "show"},  {"", "show"},
        {"l", "list"},    {"i", "list"},     {"t", "list"},      {"st", "list"}, {"e", "set"},
        {"se", "set"},    {"et", "set"},     {"setup", "setup"}, {"u", "setup"}, {"up", "setup"},
        {"tup", "setup"}, {"Show", nullptr}, {"sets", nullptr},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(std::string("word '") + r.word + "'");
        std::string const command = r.command != nullptr ? r.command : "";
        if (command.empty()) {
            program_result const refused = run({r.word});
            expect_output(refused, 1, "", std::string("Invalid command: '") + r.word + "'\n");
        } else if (command == "show" || command == "set") {
            // Each has its own help text.
            program_result const help = run({r.word, "--help"});
            EXPECT_EQ(help.status, 0);
            EXPECT_TRUE(has(help.out, command == "show" ? show_about : set_about)) << help.out;
        } else {
            // Without any accelerator: list shows nothing, setup has none to set up.
            program_result const result = run({r.word});
            if (command == "list") {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.out, "");
            } else {
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.err, "No accelerator found\n");
            }
        }
    }
}

TEST_F(types_card, show_topic_words) {
    struct row {
        std::vector<std::string> words;
        char const* first_line;  // of standard output, else of standard error
    };
    char const* const boot_refusal =
        "Getting current boot image is only supported on Bittware boards";
    // The order of the topics shows in the ambiguous words: "o" is in "info" and "boot-image" and
    // gives info, "a" is in "boot-image" and "flash" and gives boot-image, "s" is in "flash" and
    // "sensors" and gives flash. The arista board suits this because its refusals of boot-image
    // and transceivers name the topic that was chosen.
    row const rows[] = {
        {{}, "Accelerator"},
        {{""}, "Accelerator"},
        {{"n"}, "Accelerator"},
        {{"o"}, "Accelerator"},
        {{"a"}, boot_refusal},  // found in "boot-image" before "all" is tried
        {{"e"}, boot_refusal},
        {{"image"}, boot_refusal},
        {{"s"}, "Flash memory"},
        {{"sensor"}, "Retrieving sensor data... done"},
        {{"transceiver"}, "Transceiver stats are unsupported for Arista switches"},
        {{"x"}, "Invalid info to show: 'x'"},
    };
    for (row const& r : rows) {
        std::vector<std::string> arguments = {"-a", "arista", "show"};
        arguments.insert(arguments.end(), r.words.begin(), r.words.end());
        // The first row has no word at all, and calling front() on its empty vector would be
        // undefined. The second row passes an empty word, which is a different command line with
        // the same result.
        SCOPED_TRACE(r.words.empty() ? "no word" : "word '" + r.words.front() + "'");
        program_result const result = run(arguments);
        // A refused topic exits with a failure and reports on standard error, so the exit status
        // decides which stream holds the line to compare.
        std::string const& text = result.status == 0 ? result.out : result.err;
        EXPECT_EQ(first_line(text), r.first_line) << result.out << result.err;
    }
}

TEST_F(types_card, set_parameter_and_value_words) {
    struct row {
        std::vector<std::string> words;
        char const* out;  // the progress line, or nothing
        char const* err;  // first line of standard error
    };
    // Parameters are tried in the order boot-image, transceiver-speed, qsfp-power-mode: "t" is in
    // the first two and gives boot-image, "s" is in the last two and gives transceiver-speed. "zz"
    // is part of no value, so the error names the parameter that the word selected. Values follow
    // the same rule: "a" is in both "primary" and "backup" and gives primary. With "backup
    // primary" the first value decides.
    row const rows[] = {
        {{"t", "zz"}, "", "Invalid value for boot-image: 'zz'"},
        {{"-", "zz"}, "", "Invalid value for boot-image: 'zz'"},
        {{"s", "zz"}, "", "Invalid value for transceiver-speed: 'zz'"},
        {{"speed", "zz"}, "", "Invalid value for transceiver-speed: 'zz'"},
        {{"q", "zz"}, "", "Invalid value for qsfp-power-mode: 'zz'"},
        {{"power", "zz"}, "", "Invalid value for qsfp-power-mode: 'zz'"},
        {{"mode", "zz"}, "", "Invalid value for qsfp-power-mode: 'zz'"},
        {{"x", "zz"}, "", "Invalid parameter to set: 'x'"},
        {{"boot-image", "a"}, "Setting boot image to primary... fail", ""},
        {{"boot-image", "r"}, "Setting boot image to primary... fail", ""},
        {{"boot-image", "p"}, "Setting boot image to primary... fail", ""},
        {{"boot-image", "k"}, "Setting boot image to backup... fail", ""},
        {{"boot-image", "u"}, "Setting boot image to backup... fail", ""},
        {{"boot-image", "backup", "primary"}, "Setting boot image to backup... fail", ""},
        {{"qsfp-power-mode", "h"}, "Setting all QSFP to high power mode... fail", ""},
        {{"qsfp-power-mode", "i"}, "Setting all QSFP to high power mode... fail", ""},
        {{"qsfp-power-mode", "g"}, "Setting all QSFP to high power mode... fail", ""},
        {{"qsfp-power-mode", "l"}, "Setting all QSFP to low power mode... fail", ""},
        {{"qsfp-power-mode", "o"}, "Setting all QSFP to low power mode... fail", ""},
        {{"qsfp-power-mode", "w"}, "Setting all QSFP to low power mode... fail", ""},
        // An empty value selects nothing, whatever the parameter.
        {{"boot-image", ""}, "", "Invalid value for boot-image: ''"},
        {{"transceiver-speed", ""}, "", "Invalid value for transceiver-speed: ''"},
        {{"transceiver-speed", " "}, "", "Invalid value for transceiver-speed: ''"},
        {{"qsfp-power-mode", ""}, "", "Invalid value for qsfp-power-mode: ''"},
    };
    for (row const& r : rows) {
        std::vector<std::string> arguments = {"-a", "arista", "set"};
        arguments.insert(arguments.end(), r.words.begin(), r.words.end());
        SCOPED_TRACE(r.words[0] + " '" + r.words[1] + "'");
        program_result const result = run(arguments);
        // Each row fails on this board, either because a word is refused or because the board does
        // not support the setting. The progress line still shows which value was chosen.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(first_line(result.out), r.out);
        // An empty err leaves standard error unchecked for that row. It does not expect the stream
        // to be empty.
        if (*r.err != '\0') {
            EXPECT_EQ(result.err, std::string(r.err) + "\n");
        }
    }
}

TEST_F(types_card, speed_words_reach_the_clock_chip) {
    struct row {
        char const* word;
        char const* design;
    };
    // "1G" is tried before "10G": "1" and "G" are in both and give 1G, while "0" and "0G" are in
    // "10G" alone. The second to fourth rows each change the design left by the row before, so a
    // command that wrote nothing would be caught there.
    for (row const& r : {row{"1", "U50-1G"}, row{"0", "U50-10G"}, row{"G", "U50-1G"},
                         row{"10", "U50-10G"}, row{"0G", "U50-10G"}}) {
        program_result const result = run({"-a", "u50", "set", "transceiver-speed", r.word});
        EXPECT_EQ(result.status, 0) << r.word << result.err;
        EXPECT_EQ(result.out, "Updating transceiver speed... success\n") << r.word;
        EXPECT_EQ(design_id("u50_i2c"), r.design) << r.word;
    }
}

// ---- Help ----

TEST_F(default_card, help_goes_to_the_command_named) {
    struct row {
        std::vector<std::string> words;
        std::map<std::string, std::string> variables;
        char const* about;
    };
    // Help asked for after show or set is that command's own. Asked for before the command, or
    // with list or setup, it is the main text. QORL_BSP_HELP in the environment acts like the
    // option: it gives the show text when show is named and the main text when no command is.
    row const rows[] = {
        {{"show", "--help"}, {}, show_about},
        {{"--help", "show"}, {}, main_about},
        {{"set", "--help"}, {}, set_about},
        {{"list", "--help"}, {}, main_about},
        {{"setup", "-h"}, {}, main_about},
        {{"show"}, {{"QORL_BSP_HELP", "1"}}, show_about},
        {{}, {{"QORL_BSP_HELP", "1"}}, main_about},
    };
    for (row const& r : rows) {
        program_result const result = run(r.words, r.variables);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(has(result.out, r.about)) << result.out;
        for (char const* other : {main_about, show_about, set_about}) {
            // This compares pointers, not text. It works because each row's about points at one of
            // the same three arrays.
            if (other != r.about) {
                EXPECT_FALSE(has(result.out, other)) << result.out;
            }
        }
    }
    // The command word is matched before help is honoured.
    program_result const bogus = run({"bogus", "--help"});
    expect_output(bogus, 1, "", "Invalid command: 'bogus'\n");
    // Words that the parser kit refuses itself end with its status.
    EXPECT_EQ(run({}).status, 64);
    EXPECT_EQ(run({"show", "info", "extra"}).status, 64);
    EXPECT_EQ(run({"set", "boot-image"}).status, 64);
}

// The set help names every parameter that set takes, each with its values.
TEST_F(default_card, set_help_names_every_parameter_and_its_values) {
    program_result const help = run({"set", "--help"});
    EXPECT_EQ(help.status, 0);
    // The backquotes are part of the search, so a value has to stand there as a marked word.
    // Without them "low" would also be found inside a word such as "allow".
    for (char const* word : {"`boot-image`", "`primary`", "`backup`", "`qsfp-power-mode`", "`high`",
                             "`low`", "`transceiver-speed`", "`1G`", "`10G`"}) {
        EXPECT_TRUE(has(help.out, word)) << word << " in " << help.out;
    }
}

TEST_F(default_card, command_line_errors_stay_plain_text) {
    // Even with --json a wrong topic gives no document: standard output stays empty and the
    // message goes to standard error. A known topic that the board refuses is different and does
    // give a document with "success" false.
    program_result const json = run({"--json", "show", "bogus"});
    expect_output(json, 1, "", "Invalid info to show: 'bogus'\n");
    // The show topic is checked before the colour word.
    program_result const colour = run({"show", "xyz", "--color", "bogus"});
    EXPECT_EQ(colour.err, "Invalid info to show: 'xyz'\n");
    EXPECT_EQ(run({"show", "--color", "bogus"}).err, "Invalid color value\n");
}

// ---- list ----

TEST_F(types_card, list_in_text_and_json) {
    program_result const text = run({"list"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The columns are name, ID, board model, base MAC and serial. Text and JSON expectations are
    // built from the same rows, so the two formats cannot drift apart unnoticed.
    std::string const rows[][5] = {
        {"u50", "0", "xilinx_u50", "00:0a:35:00:00:00", "U50SIM0001"},
        {"u55c", "1", "xilinx_u55c", "00:0a:35:00:01:00", "U55CSIM0001"},
        {"u200", "2", "xilinx_u200", "00:0a:35:00:02:00", "U200SIM0001"},
        {"xupp3r", "3", "bittware_xupp3r", "00:0c:40:0d:50:00", "XUPP3RSIM01"},
        {"xupvv8", "4", "bittware_xupvv8", "00:0c:40:0d:51:00", "XUPVV8SIM01"},
        {"arista", "5", "m48l_xcvu7p", "00:0c:40:0d:52:00", "Not available"},
    };
    std::string expected_text;
    std::string expected_json = R"({"data":{"accelerators":[)";
    for (auto const& row : rows) {
        expected_text += row[0] + "\n\tID            : " + row[1] +
                         "\n\tBoard model   : " + row[2] + "\n\tBoard base MAC: " + row[3] +
                         "\n\tBoard serial  : " + row[4] + "\n";
        // The address of the row tells the first one, which takes no comma before it. This needs
        // the loop variable to be a reference, as a copy would have an address of its own.
        expected_json += std::string(&row == &rows[0] ? "" : ",") + R"({"Name":")" + row[0] +
                         R"(","ID":")" + row[1] + R"(","Board model":")" + row[2] +
                         R"(","Board base MAC":")" + row[3] + R"(","Board serial":")" + row[4] +
                         R"("})";
    }
    EXPECT_EQ(without_switch_record(text.out), expected_text);

    program_result const json = run({"--json", "list"});
    EXPECT_EQ(json.status, 0);
    // The comparison stops after the first "]}", which closes the accelerators, because the log
    // that follows may hold the switch record. If "]}" were missing, npos + 2 would wrap to 1 and
    // the one character left would fail the comparison.
    EXPECT_EQ(json.out.substr(0, json.out.find("]}") + 2), expected_json + "]}");
    EXPECT_TRUE(has(json.out, R"("status":{"success":true})")) << json.out;

    // No accelerator is selected: the selector is ignored.
    program_result const ignored = run({"-a", "nosuch", "list"});
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(without_switch_record(ignored.out), expected_text);
}

TEST_F(broken_card, list_shows_every_accelerator_and_marks_what_failed) {
    program_result const text = run({"list"});
    // Failures of single accelerators do not fail the listing. The reasons go to standard error
    // and the exit status stays 0.
    EXPECT_EQ(text.status, 0) << text.err;
    std::string const error_block =
        "\tID            : Error\n\tBoard model   : Error\n\tBoard base MAC: Error\n"
        "\tBoard serial  : Error\n";
    // The parts that two boards could not build are logged before the listing.
    std::size_t const first = text.out.find("Accelerator 0\n");
    ASSERT_NE(first, std::string::npos) << text.out;
    // The piece from "Accelerator 0" up to the name of the third accelerator, "unknown", has to be
    // exactly these two blocks. An accelerator whose name cannot be read is listed by its position
    // instead.
    EXPECT_EQ(text.out.substr(first, text.out.find("unknown\n") - first),
              "Accelerator 0\n" + error_block + "Accelerator 1\n" + error_block);
    // When the board itself can be read, just the cell that failed becomes "Error": the MAC of
    // nomac here and the serial of noxmc below, with the other cells filled in.
    EXPECT_TRUE(has(text.out,
                    "nomac\n\tID            : 3\n\tBoard model   : xilinx_u50\n"
                    "\tBoard base MAC: Error\n\tBoard serial  : NOMAC0001\n"))
        << text.out;
    EXPECT_TRUE(has(text.out,
                    "noxmc\n\tID            : 6\n\tBoard model   : xilinx_u50\n"
                    "\tBoard base MAC: 02:00:00:00:00:00\n\tBoard serial  : Error\n"))
        << text.out;
    // Each record names the function, the accelerator and the reason. The model comparison is
    // case-sensitive, as accelerator 2 shows: 'XILINX_U50' is refused while 'xilinx_u50' is a
    // known model.
    for (char const* record : {
             "list_add_board: Error retrieving info for accelerator 0: Could not find an MMIO for "
             "this accelerator\n",
             "list_add_board: Error retrieving board info for accelerator 0: Could not find an "
             "MMIO for this accelerator\n",
             "list_add_board: Error retrieving info for accelerator 1: Failed to create hw_top "
             "subsystem: No such process\n",
             "list_add_board: Error retrieving board info for accelerator 2: Unsupported board "
             "model: 'XILINX_U50'\n",
             "list_add_board: Error retrieving base MAC for accelerator 3: Could not get "
             "available MAC addresses\n",
             "list_add_board: Error retrieving board info for accelerator 4: Failed to create "
             "flash management subsystem: No such process\n",
             "get_board_serial_stat: Error retrieving serial for board noxmc: Could not get board "
             "serial as Alveo XMC subsystem is not initialized.\n",
         }) {
        EXPECT_TRUE(has(text.err, record)) << record << "\n" << text.err;
    }

    // The cells that failed are red.
    program_result const coloured = run({"--color", "always", "list"});
    // The colour starts after the label, so the label itself stays plain. "always" is needed
    // because the output is read by the test and not shown on a terminal.
    EXPECT_TRUE(has(coloured.out, "Board base MAC: \033[31mError")) << coloured.out;

    program_result const json = run({"--json", "list"});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(has(json.out, R"({"Name":"Accelerator 1","ID":"Error","Board model":"Error",)"
                              R"("Board base MAC":"Error","Board serial":"Error"})"))
        << json.out;
    // In JSON the reasons that text mode writes to standard error are also entries of the
    // document's log.
    EXPECT_TRUE(has(json.out, R"({"type":"error","message":"list_add_board: Error retrieving )"
                              R"(base MAC for accelerator 3: Could not get available MAC )"
                              R"(addresses"})"))
        << json.out;
}

// ---- show ----

TEST_F(types_card, show_all_on_each_board_type) {
    // "show all" leaves out the boot image on a board that cannot report one, while asking for
    // that topic by name is an error. Unsupported transceivers are a line in the report and do not
    // change the exit status.
    program_result const alveo = run({"-a", "u50", "show", "all"});
    EXPECT_EQ(alveo.status, 0) << alveo.err;
    // Information, flash, the refusal of transceivers and sensors, no boot image.
    EXPECT_EQ(alveo.out.find("Accelerator\n\tName         : u50\n"), 0u) << alveo.out;
    EXPECT_FALSE(has(alveo.out, "Boot image"));
    EXPECT_TRUE(has(alveo.out, "\tTemperature  : 45.2°C\n\nFlash memory\n")) << alveo.out;
    EXPECT_TRUE(has(alveo.out,
                    "\n\nTransceiver stats are unsupported for Xilinx Alveo U50 "
                    "boards\n\nRetrieving sensor data... done\nSensors\n"))
        << alveo.out;
    EXPECT_TRUE(has(alveo.out, "│ Sensor        │ Current │ Average │ Maximum │")) << alveo.out;
    program_result const bold = run({"--color", "always", "-a", "u50", "show", "transceivers"});
    EXPECT_EQ(bold.status, 0);
    EXPECT_TRUE(has(bold.out,
                    "\033[1mTransceiver stats are unsupported for Xilinx Alveo U50 "
                    "boards"))
        << bold.out;

    program_result const bittware = run({"-a", "xupvv8", "show", "all"});
    EXPECT_EQ(bittware.status, 0) << bittware.err;
    EXPECT_TRUE(has(bittware.out, "\n\nBoot image\n\tCurrent boot: ")) << bittware.out;
    EXPECT_TRUE(has(bittware.out, "\nTransceivers\n\tPort 0\n")) << bittware.out;

    program_result const arista = run({"-a", "arista", "show", "all"});
    EXPECT_EQ(arista.status, 0) << arista.err;
    // A board without sensors still gets the heading, with a line that says so, and the command
    // succeeds.
    EXPECT_TRUE(has(arista.out, "\nSensors\n\tInfo: No sensors available\n")) << arista.out;
    EXPECT_FALSE(has(arista.out, "Boot image"));
}

TEST_F(types_card, json_documents_of_every_topic) {
    // The first piece needs the delimiter j because its text contains a closing parenthesis
    // followed by a quote, in "(4 MB)", which would end a plain raw string. The memory size is 64
    // sectors of 65536 bytes, 4194304 in all, and each PARAMS section is one sector long.
    std::string const flash =
        R"j("Flash memory":{"Memory size":"4194304 bytes (4 MB)","Sector size":"65536 bytes",)j"
        R"("Sections":[{"PROGRAM":"0x000000 - 0xfffff"},{"PROGRAM":"0x100000 - 0x1fffff"},)"
        R"({"USER":"0x200000 - 0x2fffff"},{"PARAMS":"0x300000 - 0x30ffff"},)"
        R"({"PARAMS":"0x310000 - 0x31ffff"}]})";
    std::string const info =
        R"("Accelerator":{"Name":"u200","ID":"2","Board model":"xilinx_u200",)"
        R"("Board serial":"U200SIM0001","FPGA device":"xcu50-fsvh2104-2-e",)"
        R"("FPGA serial":"0x0b0a09080706050403020100",)"
        R"("MAC addresses":"00:0a:35:00:02:00 - 00:0a:35:00:02:03","Temperature":"45.2°C"})";
    struct row {
        char const* topic;
        std::vector<std::string> parts;  // in this order in the document
        int status;
    };
    // A row with a single part pins the whole document. The others give pieces and leave the
    // measured values between them open. The sensors row shows that the progress message goes to
    // the log and not into the data, and the boot-image row that a refusal still gives a complete
    // document.
    row const rows[] = {
        {"info", {R"({"data":{)" + info + R"(},"status":{"success":true},"log":[]})"}, 0},
        {"flash", {R"({"data":{)" + flash + R"(},"status":{"success":true},"log":[]})"}, 0},
        {"transceivers",
         {R"({"data":{"Transceivers":[{"Port":"Port 0","Type":"QSFP28 or later",)",
          R"("Channels":[{"Channel":"Channel 0","RX power":)",
          R"({"Port":"Port 1","Type":"no transceiver detected"}]},"status":{"success":true})"},
         0},
        {"sensors",
         {R"({"data":{"Sensors":{"Sensor":[{"sensors":)",
          R"("log":[{"type":"info","message":"Retrieving sensor data... done"}]})"},
         0},
        {"boot-image",
         {R"({"data":{},"status":{"success":false,"message":"Getting current boot image is )"
          R"(only supported on Bittware boards"},"log":[{"type":"error",)"},
         1},
        {"all", {R"({"data":{)" + info + "," + flash, R"("Transceivers":[)", R"("Sensors":{)"}, 0},
    };
    for (row const& r : rows) {
        program_result const result = run({"--json", "-a", "u200", "show", r.topic});
        EXPECT_EQ(result.status, r.status) << r.topic << result.err;
        std::size_t at = 0;
        for (std::string const& part : r.parts) {
            std::size_t const found = result.out.find(part, at);
            EXPECT_NE(found, std::string::npos) << r.topic << ": " << part << "\n" << result.out;
            // The next search starts behind the part just found, which enforces the order. When a
            // part is missing the position stays, so the remaining parts are still searched and
            // reported.
            at = found == std::string::npos ? at : found + part.size();
        }
        EXPECT_EQ(result.out.back(), '\n');
    }
    program_result const bittware = run({"--json", "-a", "xupp3r", "show", "boot-image"});
    EXPECT_EQ(bittware.status, 0) << bittware.err;
    EXPECT_EQ(bittware.out, R"({"data":{"Boot image":{"Current boot":"primary",)"
                            R"("Next reload":"primary"}},"status":{"success":true},"log":[]})"
                            "\n");
}

// Answers of the Bittware controller cut short: each length is checked before
// the answer is read, and the message says what was wrong with it.
TEST_F(types_card, cut_controller_answers_are_refused_with_their_reason) {
    std::string const serial = "get_board_serial_stat: Error retrieving serial for board xupp3r: ";
    std::string const incomplete = "Incomplete IPMI OEM command response received from BMC\n";
    struct row {
        char const* hook;  // the next answer only
        char const* topic;
        int status;
        std::string err;
    };
    // The first number of a hook is the length to cut to: "bmc-short 40 1" leads to "got 0x28",
    // which is 40, where 0x42 or 66 bytes were expected. A cut serial costs one cell of the info
    // report, so that command succeeds. For sensors and boot-image the answer is the whole report,
    // so they fail.
    row const rows[] = {
        // The FRU header: no count byte, the count byte alone, half the header.
        {"bmc-short 0 1", "info", 0, serial + "Read less FRU data than expected\n"},
        {"bmc-short 1 1", "info", 0, serial + "Read less FRU data than expected\n"},
        {"bmc-short 5 1", "info", 0, serial + "Read less FRU data than expected\n"},
        // The first sensor record.
        {"bmc-short 40 1", "sensors", 1,
         "Size mismatch in IPMI response: expected 0x42, got 0x28\n"},
        // The configuration status: part of the echo, the echo without its value.
        {"bmc-short 2 1", "boot-image", 1, incomplete},
        {"bmc-short 3 1", "boot-image", 1, incomplete},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.hook);
        // The hook is set in the simulator from the test process, before the tool starts, and
        // takes effect on the controller that the child process talks to.
        EXPECT_EQ(qorl::testing::control("xupp3r_uart", r.hook), "ok\n");
        program_result const result = run({"-a", "3", "show", r.topic});
        EXPECT_EQ(result.status, r.status) << result.out;
        EXPECT_EQ(result.err, r.err);
        if (r.status == 0) {
            EXPECT_TRUE(has(result.out, "\tBoard serial : Error\n")) << result.out;
        }
        // The answer after it is whole again.
        program_result const next = run({"-a", "3", "show", r.topic});
        EXPECT_EQ(next.status, 0) << next.err;
    }
}

// A FRU board area that ends before its end marker.
TEST(bittware_fru, an_area_without_its_end_marker_is_refused) {
    std::string board = board_types();
    std::string const serial = R"("bmc_serial": "XUPP3RSIM01")";
    // The replacement needs the text to be there: with npos as its position, replace would throw
    // instead of reporting a plain failure. The environment is created after the change because it
    // is given the finished document.
    ASSERT_NE(board.find(serial), std::string::npos);
    // The header, then an area of one unit: its head and a field of one byte.
    board.replace(board.find(serial), serial.size(),
                  R"("bmc_fru": "01000001000000fe01010000000041bd")");
    qorl::testing::sim_environment sim(board);
    program_result const result =
        qorl::testing::run_program(qorl::testing::program_path("qorl-bsp-board"),
                                   {"-a", "xupp3r", "show", "info"}, sim.variables());
    // The damaged area costs the serial alone. The rest of the report is printed and the command
    // succeeds, as it does for a cut answer.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "get_board_serial_stat: Error retrieving serial for board xupp3r: Error parsing FRU "
              "variable length field\n");
    EXPECT_TRUE(has(result.out, "\tBoard serial : Error\n")) << result.out;
}

TEST_F(empty_card, show_without_accelerator) {
    program_result const result = run({"show"});
    expect_output(result, 1, "", "No accelerator found\n");
}

// ---- set ----

TEST_F(default_card, boot_image_set_in_one_process_is_read_in_the_next) {
    // The second process reads what the first one set, so the value is kept by the card. Just the
    // next reload changes: the current boot stays primary because nothing has reloaded.
    program_result const set = run({"set", "boot-image", "b"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Setting boot image to backup... success\n");
    program_result const shown = run({"show", "boot-image"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "Boot image\n\tCurrent boot: primary\n\tNext reload : backup\n");

    program_result const json = run({"--json", "set", "boot-image", "p"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, R"({"data":{},"status":{"success":true},"log":[{"type":"info",)"
                        R"("message":"Setting boot image to primary... success"}]})"
                        "\n");
    // With --json the progress line moves to standard error, which leaves the document alone on
    // standard output. The same text is an entry of its log.
    EXPECT_EQ(json.err, "Setting boot image to primary... success\n");
}

TEST_F(types_card, refused_and_failed_settings) {
    // The value is accepted and the progress line begun before the board type refuses, so standard
    // output ends in "fail" and the reason follows on standard error.
    program_result const alveo = run({"-a", "u50", "set", "boot-image", "b"});
    EXPECT_EQ(alveo.status, 1);
    EXPECT_EQ(alveo.out, "Setting boot image to backup... fail\n");
    EXPECT_EQ(alveo.err,
              "Boot image setting failure: Setting boot image is only supported on Bittware "
              "boards\n");

    program_result const one = run({"-a", "u55c", "set", "transceiver-speed", "10G"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, "Updating transceiver speed... fail\n");
    EXPECT_EQ(one.err,
              "Transceiver speed update failure: U55c board needs two transceiver speeds\n");

    program_result const json = run({"--json", "-a", "u50", "set", "boot-image", "b"});
    EXPECT_EQ(json.status, 1);
    // The reason appears twice in the document: as the message of the status and as an error entry
    // in the log, after the progress line as an info entry.
    EXPECT_EQ(json.out,
              R"({"data":{},"status":{"success":false,"message":"Boot image setting failure: )"
              R"(Setting boot image is only supported on Bittware boards"},"log":[)"
              R"({"type":"info","message":"Setting boot image to backup... fail"},)"
              R"({"type":"error","message":"Boot image setting failure: Setting boot image is )"
              R"(only supported on Bittware boards"}]})"
              "\n");
}

TEST_F(types_card, transceiver_speeds_and_power_mode_reach_the_card) {
    // The two speeds may be two arguments or one argument with a blank between them. Both forms
    // must give the same design.
    for (auto const& words : std::vector<std::vector<std::string>>{
             {"-a", "u55c", "set", "transceiver-speed", "10G", "1G"},
             {"-a", "u55c", "set", "transceiver-speed", "10G 1G"}}) {
        // Each pass starts from 1G on both, design U551.1. Without this step the second pass would
        // find U5510.1 already there and would succeed even if its command did nothing.
        ASSERT_EQ(run({"-a", "u55c", "set", "transceiver-speed", "1G", "1G"}).status, 0);
        EXPECT_EQ(design_id("u55c_i2c"), "U551.1");
        program_result const result = run(words);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Updating transceiver speed... success\n");
        EXPECT_EQ(design_id("u55c_i2c"), "U5510.1");
    }

    program_result const low = run({"-a", "u200", "set", "qsfp-power-mode", "l"});
    EXPECT_EQ(low.status, 0) << low.err;
    // The empty cage's probe writes a driver record: it ends the progress
    // line first, on the terminal and in the document's log.
    std::string const progress = "Setting all QSFP to low power mode... ";
    std::string const record = "take_answer: No I2C ACK received at the end of frame";
    // Without a record in between, "success" stands on the progress line, as in the speed case
    // above. Here the record breaks that line, so "success" gets a line of its own.
    EXPECT_EQ(low.out, progress + "\n" + record + "\nsuccess\n");
    program_result const json = run({"-j", "-a", "u200", "set", "qsfp-power-mode", "l"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(has(json.out, R"("log":[{"type":"info","message":")" + progress +
                                  R"("},{"type":"info","message":")" + record +
                                  R"("},{"type":"info","message":"success"}]})"))
        << json.out;
    EXPECT_EQ(json.err, progress + "\n" + record + "\nsuccess\n");
    // The dump takes the device, the offset and the number of bytes. Byte 93 of the module reads
    // 03 after low and 01 after high, so reading both shows that the second command changed the
    // card.
    EXPECT_EQ(qorl::testing::control("u200_i2c", "dump 1 93 1"), "03\n");
    EXPECT_EQ(run({"-a", "u200", "set", "qsfp-power-mode", "h"}).status, 0);
    EXPECT_EQ(qorl::testing::control("u200_i2c", "dump 1 93 1"), "01\n");
}

// A lock of the controller that cannot be released fails the command, after
// the report, instead of ending the process; a later use of the lock says
// the same error, not the library's EDEADLK for a lock still held.
TEST_F(default_card, a_failed_unlock_is_the_commands_error) {
    program_result const result =
        run({"show"}, {{"QORL_SIM_API_FAULTS", "qorl_hw_shared_mutex_unlock=EIO:1"}});
    EXPECT_EQ(result.status, 1);
    // The report is complete and starts at the first character although the command fails, so the
    // error of the unlock does not cost the output that was already gathered.
    EXPECT_EQ(result.out.find("Accelerator\n\tName         : sim0\n"), 0u) << result.out;
    EXPECT_TRUE(has(result.err, "Could not release a board lock: Input/output error\n"))
        << result.err;
    EXPECT_FALSE(has(result.err, "terminate")) << result.err;
    EXPECT_FALSE(has(result.err, "Resource deadlock avoided")) << result.err;
    // The lock passed on when its holder ended: the next program takes it.
    program_result const again = run({"show"});
    EXPECT_EQ(again.status, 0) << again.err;
}

// A call that fails while the controller is reached is that call's error:
// "not initialized" is for a board without one.
TEST_F(default_card, a_failed_call_is_no_missing_controller) {
    struct row {
        char const* fault;  // QORL_SIM_API_FAULTS
        std::string failure;
    };
    std::string const prefix = "Could not initialize Bittware BMC subsystem: ";
    // Each fault hits a different step of reaching the controller, and the message carries the
    // error of that step. show prints it as it is, while set puts its own "Boot image setting
    // failure: " in front.
    row const rows[] = {
        {"qorl_hw_mmio_get_descriptor=EIO", prefix + "Input/output error"},
        {"qorl_hw_prop_get_uid=ETIMEDOUT", prefix + "Error getting MMIO UID: Connection timed out"},
        {"qorl_hw_shared_mutex_create=ENOMEM", prefix + "Cannot allocate memory"},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.fault);
        program_result const shown =
            run({"show", "boot-image"}, {{"QORL_SIM_API_FAULTS", r.fault}});
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(shown.err, r.failure + "\n");
        program_result const set =
            run({"set", "boot-image", "backup"}, {{"QORL_SIM_API_FAULTS", r.fault}});
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(set.err, "Boot image setting failure: " + r.failure + "\n");
    }
    // Without a fault the controller answers again. "Next reload" is still primary, so none of the
    // failed set commands reached the card.
    program_result const shown = run({"show", "boot-image"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "Boot image\n\tCurrent boot: primary\n\tNext reload : primary\n");
}

// Serials and module texts from a card are shown escaped in text, as they
// are (escaped by JSON's rules) in the document.
TEST(hardware_texts, cannot_drive_the_terminal) {
    std::string board = board_types();
    auto const replace = [&board](std::string const& from, std::string const& to) {
        qorl::bsp::testing::replace_in(board, from, to);
    };
    replace(R"("serial": "U200SIM0001")", R"("serial": "U2\u001b[2J\nSIM")");
    replace(R"("bmc_serial": "XUPP3RSIM01")", "\"bmc_serial\": \"P3R\\u001b]0;x\\u0007\xff\"");
    replace("vendor=P3R_CAGE1", R"(vendor=\u001b[31mRED)");
    qorl::testing::sim_environment sim(board);
    auto const run = [&sim](std::vector<std::string> const& arguments) {
        return qorl::testing::run_program(qorl::testing::program_path("qorl-bsp-board"), arguments,
                                          sim.variables());
    };
    program_result const list = run({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The line break in the serial is shown as \x0a, so a serial cannot add a line to the listing
    // that looks like another field.
    EXPECT_TRUE(has(list.out, "\tBoard serial  : U2\\x1b[2J\\x0aSIM\n")) << list.out;
    EXPECT_TRUE(has(list.out, "\tBoard serial  : P3R\\x1b]0;x\\x07\\xff\n")) << list.out;
    program_result const cages = run({"-a", "xupp3r", "show", "transceivers"});
    EXPECT_EQ(cages.status, 0) << cages.err;
    EXPECT_TRUE(has(cages.out, "\tVendor name: \\x1b[31mRED\n")) << cages.out;
    // No colour was asked for, so an escape character found here could have come just from the
    // card's texts.
    for (program_result const* result : {&list, &cages}) {
        EXPECT_FALSE(has(result->out, "\x1b")) << result->out;
    }

    program_result const json = run({"-j", "list"});
    EXPECT_TRUE(has(json.out, R"("Board serial":"U2\u001B[2J\nSIM")")) << json.out;
    // Invalid UTF-8 becomes U+FFFD there.
    EXPECT_TRUE(has(json.out, "\"Board serial\":\"P3R\\u001B]0;x\\u0007\xef\xbf\xbd\""))
        << json.out;
}

// The board model and the FPGA device that a firmware reports are shown
// escaped, in the listing, in the refusal of a model the tool does not know
// and in the board report.
TEST(hardware_texts, board_names_cannot_drive_the_terminal) {
    std::string board = board_types();
    auto const replace = [&board](std::string const& from, std::string const& to) {
        qorl::bsp::testing::replace_in(board, from, to);
    };
    replace(R"("board_name": "xilinx_u50")", R"("board_name": "u50\u001b[2J\nX")");
    // The model stays as it was so that the tool still accepts the board, and a device_id is added
    // beside it. That lets the report get as far as the FPGA device.
    replace(R"("board_name": "bittware_xupp3r")",
            R"("board_name": "bittware_xupp3r", "device_id": "VU\u001b[5m9P")");
    qorl::testing::sim_environment sim(board);
    auto const run = [&sim](std::vector<std::string> const& arguments) {
        return qorl::testing::run_program(qorl::testing::program_path("qorl-bsp-board"), arguments,
                                          sim.variables());
    };
    std::string const escaped = "u50\\x1b[2J\\x0aX";
    program_result const list = run({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The model is printed, escaped, even though the board cannot be built from it. The listing
    // needs the text, while building the board needs a model that the tool knows.
    EXPECT_TRUE(has(list.out, "u50\n\tID            : 0\n\tBoard model   : " + escaped + "\n"))
        << list.out;
    EXPECT_TRUE(has(list.err,
                    "list_add_board: Error retrieving board info for accelerator 0: Unsupported "
                    "board model: '" +
                        escaped + "'\n"))
        << list.err;

    program_result const refused = run({"-a", "u50", "show"});
    // Selecting this accelerator ends the command with the refusal, so the same text reaches
    // standard error by another way than through the log records of the listing.
    expect_output(refused, 1, "", "Unsupported board model: '" + escaped + "'\n");

    program_result const info = run({"-a", "xupp3r", "show", "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(has(info.out, "\tFPGA device  : VU\\x1b[5m9P\n")) << info.out;
    for (program_result const* result : {&list, &refused, &info}) {
        EXPECT_FALSE(has(result->out, "\x1b")) << result->out;
        EXPECT_FALSE(has(result->err, "\x1b")) << result->err;
    }

    // The document carries the model as it is, in JSON's escapes.
    program_result const json = run({"-j", "list"});
    EXPECT_EQ(json.status, 0) << json.err;
    // JSON has its own escapes for control characters, so a program that parses the document gets
    // the model back unchanged.
    EXPECT_TRUE(has(json.out, R"("Board model":"u50\u001B[2J\nX")")) << json.out;
    program_result const info_json = run({"-j", "-a", "xupp3r", "show", "info"});
    EXPECT_TRUE(has(info_json.out, R"("FPGA device":"VU\u001B[5m9P")")) << info_json.out;
}

// ---- setup ----

TEST_F(default_card, setup_writes_the_vendor_record_and_show_serves_its_range) {
    program_result const before = run({"show"});
    EXPECT_EQ(before.status, 0) << before.err;
    // The vendor address is not served yet, so finding it in the second report shows that setup
    // brought it there.
    EXPECT_FALSE(has(before.out, "02:51:00:00:00:00")) << before.out;

    program_result const setup = run({"setup"});
    EXPECT_EQ(setup.status, 0) << setup.err;
    EXPECT_EQ(setup.out, "Setting up board sim0...success\n");
    // The second PARAMS section starts at 192 MiB + 64 KiB.
    EXPECT_EQ(qorl::testing::control("flash", "dump 0xc010000 28"),
              "5a5aa5a50100"
              "00000000000000000000"
              "000000005102"
              "2000"
              "ffffffff\n");

    program_result const after = run({"show"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(has(after.out, "\tMAC addresses: 02:51:00:00:00:00 - 02:51:00:00:00:1f\n"))
        << after.out;
}

TEST_F(types_card, setup_without_a_working_controller_leaves_the_flash_alone) {
    // Every read of the XMC's status fails: the board is built without it.
    qorl::testing::add_fault("u50_xmc", QORL_SIM_FAULT_READ,
                             qorl_hw_register_description{0x28018, 0, 32}, EIO);
    // to_string writes the offset in decimal, 3211264. The dump request takes this form as well as
    // the hexadecimal one used for the default card.
    std::string const request = "dump " + std::to_string(0x310000) + " 24";
    // The flash is read before setup to have something to compare with. Setup has to get the
    // vendor MAC from the controller first, so its failure comes before any write.
    std::string const erased = qorl::testing::control("u50_flash", request);
    program_result const setup = run({"-a", "u50", "setup"});
    EXPECT_EQ(setup.status, 1);
    EXPECT_TRUE(has(setup.out, "Setting up board u50...fail\n")) << setup.out;
    EXPECT_EQ(setup.err,
              "Board setup failure: Could not get vendor MAC as Alveo XMC subsystem is not "
              "initialized.\n");
    EXPECT_EQ(qorl::testing::control("u50_flash", request), erased);
}

// A vendor base that is a group address, or a range that wraps past the last
// address or reaches group addresses, is refused before the flash is
// touched, and the core keeps serving what it served.
TEST_F(default_card, setup_refuses_a_vendor_range_of_group_or_wrapped_addresses) {
    struct row {
        char const* base;  // of 32 addresses, as the MAC EEPROM gives it
        char const* reason;
    };
    // All ranges hold 32 addresses. The first base is a group address too, but the wrap is
    // reported, so that is checked first. The second ends at :1f without wrapping and is refused
    // for its first byte: a group address has the lowest bit of that byte set, as FF and 01 do.
    // The last starts below the group addresses, but f0 + 31 carries up to 01:00:00:00:00:0f.
    row const rows[] = {
        {"FF:FF:FF:FF:FF:FF",
         "The vendor MAC address range of this board passes the end of the address space: 32 "
         "addresses from ff:ff:ff:ff:ff:ff"},
        {"FF:FF:FF:FF:FF:00",
         "The vendor MAC base address of this board is a group address: ff:ff:ff:ff:ff:00"},
        {"01:00:5E:00:00:01",
         "The vendor MAC base address of this board is a group address: 01:00:5e:00:00:01"},
        {"00:FF:FF:FF:FF:F0",
         "The vendor MAC address range of this board reaches group addresses: 32 addresses from "
         "00:ff:ff:ff:ff:f0"},
    };
    // The second PARAMS section starts at 192 MiB + 64 KiB.
    std::string const record = "dump 0xc010000 28";
    // Both the record in the flash and the served addresses are taken before the first refusal.
    // Every row is compared with these same two values, so a change by any of them would show.
    std::string const flash = qorl::testing::control("flash", record);
    program_result const before = run({"show", "info"});
    ASSERT_EQ(before.status, 0) << before.err;
    // The address text after "MAC=" in the EEPROM (device 1 of the bridge).
    auto const set_base = [](std::string const& base) {
        std::string request = "poke 1 4 ";
        for (char c : base) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
            request += digits;
        }
        return qorl::testing::control("i2c", request);
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.base);
        ASSERT_EQ(set_base(r.base), "ok\n");
        program_result const setup = run({"setup"});
        expect_output(setup, 1, "Setting up board sim0...fail\n",
                      std::string("Board setup failure: ") + r.reason + "\n");
        EXPECT_EQ(qorl::testing::control("flash", record), flash);
        EXPECT_EQ(run({"show", "info"}).out, before.out);
    }
    // The last range below the group addresses is taken.
    ASSERT_EQ(set_base("00:FF:FF:FF:FF:E0"), "ok\n");
    program_result const setup = run({"setup"});
    EXPECT_EQ(setup.status, 0) << setup.err;
    EXPECT_TRUE(
        has(run({"show", "info"}).out, "\tMAC addresses: 00:ff:ff:ff:ff:e0 - 00:ff:ff:ff:ff:ff\n"));
}

}  // namespace

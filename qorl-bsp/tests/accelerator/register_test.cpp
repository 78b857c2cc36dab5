// Register read and write by core and register name, one process each, and
// each way a lookup fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "accelerator_helpers.h"
#include "qorl/testing/sim_access.h"

namespace accelerator_test {
namespace {

// Drives register reads, writes and core resets through the tool and compares its messages, mostly
// word for word. The fixture gives each test a fresh simulated board and a folder with one
// descriptions file, which SetUp has to write before a test body passes its path with -d. The
// board outlives the single runs of a test, so a value written by one process can be read by the
// next. Faults are planted from the test process before a run, and the trace file is read after
// it. The last test builds its own boards and needs no descriptions.
class register_test : public ::testing::Test {
  protected:
    // The expected error texts begin with the line about the missing default folder, so they
    // cannot match on a machine that has it. A skip here also keeps the test body from running.
    void SetUp() override {
        if (default_folder_installed()) {
            GTEST_SKIP() << "the default descriptions folder is installed on this machine";
        }
        descriptions_ = folder_.write("store.xml", storage_descriptions());
    }

    program_result run(std::vector<std::string> words,
                       std::map<std::string, std::string> extra = {}) {
        auto variables = sim_.variables();
        // insert leaves a key that is already present as it is, so extra can add variables but
        // cannot replace one set by the simulation.
        variables.insert(extra.begin(), extra.end());
        return run_tool(words, variables);
    }

    // The simulator writes here when a run gets this path in QORL_SIM_TRACE; runs without that
    // variable are not meant to be traced.
    std::string trace() const { return sim_.folder().path() + "/trace"; }

    qorl::testing::sim_environment sim_{qorl::testing::board_json(storage_accelerator())};
    qorl::testing::temporary_folder folder_;
    // Path of the descriptions file, empty until SetUp has run; the file lives in folder_ and is
    // usable as long as that member exists.
    std::string descriptions_;
};

// Builds the whole JSON output of a successful read of REG at its usual place. The value is passed
// as decimal text, because the tool reports numbers as strings. The log message is the
// missing-folder line without its last character, the line end, and one line end closes the
// document.
std::string document(std::string const& name, std::string const& value) {
    return R"({"data":{")" + name +
           R"(":{"Register number":"4","Register byte offset":"16","Register bit offset":"8",)"
           R"("Register size":"8","Value":")" +
           value + R"("}},"status":{"success":true},"log":[{"type":"error","message":")" +
           missing_default_line.substr(0, missing_default_line.size() - 1) + R"("}]})" + "\n";
}

TEST_F(register_test, a_write_read_back_by_name_and_by_identifier) {
    program_result result =
        run({"register", "write", "store", "0x3000", "REG", "0xAB", "-d", descriptions_});
    expect_output(result, 0, "", missing_default_line);

    // 12288 is 0x3000 in decimal, so this reads the core just written. The value comes back in
    // decimal too: 0xAB is 171.
    result = run({"register", "read", "store", "12288", "REG", "-d", descriptions_});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "REG\n"
              "\tRegister number     : 4\n"
              "\tRegister byte offset: 16\n"
              "\tRegister bit offset : 8\n"
              "\tRegister size       : 8\n"
              "\tValue               : 171\n");
    // The decimal identifier, its value beyond 16 bits, and JSON; the name
    // of the section is the register word as typed.
    for (std::string const core : {"700", "66236", "700abc"}) {
        // 66236 is 65536 + 700, so keeping the low 16 bits gives 700 again, and "700abc" is read
        // up to its first letter. All three must therefore reach the same core and print the same
        // document.
        result = run({"re", "r", core, "0x3000", "REG", "-j", "-d", descriptions_});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, document("REG", "171")) << core;
    }
    // The other core of the kind kept its value; the bits beside the field too.
    result = run({"register", "read", "store", "0x2000", "REG", "-j", "-d", descriptions_});
    EXPECT_EQ(result.out, document("REG", "0"));
    // Reads the full 32-bit word around the field, past the tool. REG is 8 bits wide from bit 8,
    // so 0xAB lands as 0xAB << 8 = 0xAB00 and the other 24 bits must still be zero.
    EXPECT_EQ(qorl::testing::peek("store_b", qorl_hw_register_description{0x10, 0, 32}), 0xab00u);
}

// All 64 bits are set, so a value cut to 32 bits or treated as signed on its way in or out would
// not read back as 18446744073709551615, which is 2^64 - 1.
TEST_F(register_test, a_wide_value_and_prefixes_of_the_operation) {
    EXPECT_EQ(run({"register", "wr", "store", "0x2000", "WIDE", "0xFFFFFFFFFFFFFFFF", "-d",
                   descriptions_})
                  .status,
              0);
    // The leading zero makes the address octal: 020000 is 2 * 8^4 = 8192, or 0x2000, the core
    // written above.
    program_result const result =
        run({"register", "read", "store", "020000", "WIDE", "-d", descriptions_});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Value               : 18446744073709551615\n"), std::string::npos)
        << result.out;
}

TEST_F(register_test, each_lookup_failure_with_its_text) {
    struct {
        // The words after "register read": core, base address, register. The rows go through the
        // lookups in turn: a name no description has, a known name with no such core at that
        // address, a number with no matching description, and a register the core's description
        // lacks.
        std::vector<std::string> words;
        std::string message;
    } const cases[] = {
        {{"nocore", "0x2000", "REG"}, "Could not find core ID for 'nocore'"},
        {{"store", "0x5000", "REG"}, "No core 'store' found on the accelerator"},
        {{"701", "0x4000", "REG"},
         "No compatible core found with ID 701, version: 1.0: No such process"},
        {{"store", "0x2000", "NOPE"}, "Could not find register 'NOPE': No such process"},
    };
    for (auto const& c : cases) {
        std::vector<std::string> words = {"register", "read"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.insert(words.end(), {"-d", descriptions_});
        program_result const result = run(words);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.out, "");
        // An exact match, so a failure prints one message after the missing-folder line and no
        // follow-up errors.
        EXPECT_EQ(result.err, missing_default_line + c.message + "\n");
    }
    // Without descriptions the default folder's line comes first, then the
    // first lookup that needs one fails.
    program_result result = run({"register", "read", "store", "0x2000", "REG"});
    EXPECT_EQ(result.err, missing_default_line + "Could not find core ID for 'store'\n");
    // A number needs no lookup by name, so the failure moves on to the search for a description
    // with this identifier and the version, 1.2, of the core at 0x2000.
    result = run({"register", "read", "700", "0x2000", "REG"});
    EXPECT_EQ(result.err, missing_default_line +
                              "No compatible core found with ID 700, version: 1.2: No such "
                              "process\n");
    // A path given with -d must exist: its absence ends the command with a message naming the
    // path, before the lookup of "store" is reported.
    result = run({"register", "read", "store", "0x2000", "REG", "-d", folder_.path() + "/none"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, missing_default_line + "Could not get core collection '" +
                              folder_.path() + "/none': No such file or directory\n");
    // A failing command under --json: one document with the failure.
    result = run({"register", "read", "nocore", "0", "REG", "-j"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(R"("status":{"success":false,"message":"Could not find core ID )"
                              R"(for 'nocore'"})"),
              std::string::npos)
        << result.out;
}

TEST_F(register_test, later_descriptions_override_earlier_ones) {
    // Both files are called store.xml, so the second one needs a folder of its own; it must last
    // until both runs are over.
    qorl::testing::temporary_folder other;
    std::string const at_20 = other.write("store.xml", storage_descriptions(0x14));
    // The first file puts REG at byte 16 and the second at 0x14, which is 20. The second run swaps
    // the order and expects 16, so position decides and not the file; it also places an option
    // among the positional words.
    program_result result =
        run({"register", "read", "store", "0x2000", "REG", "-d", descriptions_, "-d", at_20});
    EXPECT_NE(result.out.find("Register byte offset: 20\n"), std::string::npos) << result.out;
    result = run({"register", "read", "-d", at_20, "store", "0x2000", "REG", "--descriptions",
                  descriptions_});
    EXPECT_NE(result.out.find("Register byte offset: 16\n"), std::string::npos) << result.out;
}

// What cannot be a description is refused before it is read: a FIFO in a
// folder (which would block), a device (which never ends), and a document
// type hidden from a byte search by UTF-16.
TEST_F(register_test, descriptions_that_are_not_read) {
    // The FIFO gets its own folder because that case passes the folder itself with -d, and the
    // tool must find the FIFO inside it.
    qorl::testing::temporary_folder with_fifo;
    // These two bytes are the UTF-16 byte order mark for little endian, so the low byte of each
    // character comes first below.
    std::string utf16 = "\xff\xfe";
    for (char const c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                    "<!DOCTYPE core-descriptions [<!ENTITY n \"store\">]>\n"
                                    "<core-descriptions><core name=\"&n;\" hardware-id=\"700\"/>"
                                    "</core-descriptions>\n")) {
        // Every ASCII character becomes itself followed by a zero byte, so "<!DOCTYPE" does not
        // occur as consecutive bytes. The braces matter: they make a string of these two
        // characters, while parentheses would choose the constructor taking a count and a
        // character.
        utf16 += std::string{c, '\0'};
    }
    std::string const entity = folder_.write("entity.xml", utf16);
    std::string const fifo = with_fifo.path() + "/cores.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        // The number after the path is a line: 2 is where the document type stands, and 0 is used
        // for files refused before any line is read.
        std::string logged;  // the library's record, on standard output
    } const cases[] = {
        {with_fifo.path(), fifo + ":0: not a regular file"},
        {"/dev/zero", "/dev/zero:0: not a regular file"},
        {entity, entity + ":2: a document type declaration is not read"},
    };
    for (auto const& c : cases) {
        // Good descriptions come first and would be enough to find the register; one refused path
        // still fails the whole command.
        program_result const result =
            run({"register", "read", "store", "0x2000", "REG", "-d", descriptions_, "-d", c.path});
        EXPECT_EQ(result.status, 1) << c.path;
        EXPECT_EQ(result.out, "read_file: " + c.logged + "\n");
        EXPECT_EQ(result.err, missing_default_line + "Could not get core collection '" + c.path +
                                  "': Invalid argument\n");
    }
}

TEST_F(register_test, the_lock_around_each_access) {
    using qorl::testing::add_fault;
    // The same field that the descriptions call REG: byte offset 16, bit 8, 8 bits wide. The
    // faults have to name it exactly as the tool will access it.
    qorl_hw_register_description const reg{0x10, 8, 8};
    add_fault("store_a", QORL_SIM_FAULT_READ, reg, EIO, 1);
    program_result result = run({"register", "read", "store", "0x2000", "REG", "-d", descriptions_},
                                {{"QORL_SIM_TRACE", trace()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              missing_default_line + "Error when reading register: Input/output error\n");
    // The lock was given back after the failed read.
    std::vector<std::string> const lines = trace_of(trace(), "store_a");
    // Guards front and back, which must not be called on an empty vector, and makes sure that the
    // lock and the unlock are two separate lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "L store_a");
    EXPECT_EQ(lines.back(), "U store_a");

    add_fault("store_a", QORL_SIM_FAULT_WRITE, reg, EIO, 1);
    result = run({"register", "write", "store", "0x2000", "REG", "1", "-d", descriptions_});
    EXPECT_EQ(result.err,
              missing_default_line + "Error when writing register: Input/output error\n");

    // A lock that cannot be taken: the register is not touched.
    std::remove(trace().c_str());
    add_fault("store_a", QORL_SIM_FAULT_LOCK, reg, EBUSY, 1);
    result = run({"register", "write", "store", "0x2000", "REG", "1", "-d", descriptions_},
                 {{"QORL_SIM_TRACE", trace()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, missing_default_line + "Failed to lock core: Device or resource busy\n");
    // Lines for the attempt to lock may be present; what must not appear is a write, whose line
    // starts with W.
    for (std::string const& line : trace_of(trace(), "store_a")) {
        EXPECT_NE(line[0], 'W') << line;
    }
}

TEST_F(register_test, resets_in_the_register_trace) {
    program_result result =
        run({"reset-core", "store", "0x3000", "-d", descriptions_}, {{"QORL_SIM_TRACE", trace()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // The name fits two cores and the address picks store_b. Its trace holds the reset and nothing
    // else, and the other core is left alone.
    EXPECT_EQ(trace_of(trace(), "store_b"), std::vector<std::string>{"X store_b"});
    EXPECT_EQ(trace_of(trace(), "store_a"), std::vector<std::string>{});

    // 0x3001 lies inside the range of store_b, but the address has to equal a core's base, so no
    // core is found.
    result = run({"reset-core", "store", "0x3001", "-d", descriptions_});
    EXPECT_EQ(result.err, missing_default_line + "No core 'store' found on the accelerator\n");
    qorl::testing::add_fault("store_b", QORL_SIM_FAULT_RESET, {0, 0, 1}, EIO, 1);
    // "res" begins both reset commands; the message shows that it is taken as reset-core.
    result = run({"res", "store", "0x3000", "-d", descriptions_});
    EXPECT_EQ(result.err, missing_default_line + "Error when resetting core: Input/output error\n");

    std::remove(trace().c_str());
    result = run({"reset-application"}, {{"QORL_SIM_TRACE", trace()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::vector<std::string> const top = trace_of(trace(), "hw_top");
    bool module_reset = false;
    for (std::string const& line : top) {
        // rfind with position 0 tests whether the line starts with this text. Other accesses to
        // hw_top may surround the write, so one matching line is enough.
        module_reset = module_reset || line.rfind("W hw_top 0x5c 1 1 0x1", 0) == 0;
    }
    EXPECT_TRUE(module_reset) << ::testing::PrintToString(top);
}

// No fixture and no skip are needed: reset-application prints no line about the descriptions
// folder, so the first message is compared as it stands.
TEST(firmware_without, an_mmio_or_a_top_level_core) {
    qorl::testing::sim_environment no_mmio(R"({"accelerators": [{"name": "bare", "mmios": []}]})");
    program_result result = run_tool({"reset-application"}, no_mmio.variables());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Could not find an MMIO for this accelerator\n");

    auto accelerator = storage_accelerator();
    // The first child of the root is hw_top. The rest of the tree stays, so the failure comes from
    // the missing top-level core and not from an empty board.
    accelerator.root.children.erase(accelerator.root.children.begin());
    qorl::testing::sim_environment no_top(qorl::testing::board_json(accelerator));
    result = run_tool({"reset-application"}, no_top.variables());
    EXPECT_EQ(result.status, 1);
    // Compares the beginning only; the system's error text follows and is left open.
    EXPECT_EQ(result.err.rfind("Failed to create hw_top subsystem: ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace accelerator_test

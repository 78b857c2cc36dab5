// qorl-sim as a shell test uses it, on the default card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

// Runs the qorl-sim program as a child process and compares its exit status, standard output and
// standard error with exact texts or their beginnings. Many tests also open the card through the
// library in this process, to show that both sides work on the same card: what one writes, pushes
// or resets, the other sees. The fixture supplies the board and the variables that children
// inherit, and its constructor must drop the strict setting before it reloads. Tests that need a
// board or variables of their own build the environment themselves and change a copy of its
// variables for each case.
class tool : public qorl::testing::sim_test {
  protected:
    // The tool reaches any address of a core, as its tests do.
    tool() {
        unsetenv("QORL_SIM_STRICT");
        qorl_sim_reload();
    }

    qorl::testing::program_result run(const std::vector<std::string>& arguments) {
        return qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), arguments,
                                          sim_.variables());
    }
};

// The field 0x80:4:8 is eight bits wide from bit 4, so 0xa5 lands as 0xa5 << 4 = 0xa50 when the
// whole 32-bit word is read. The second half goes the other way: the library writes and the tool
// reads.
TEST_F(tool, poke_in_one_process_is_read_in_another) {
    auto poked = run({"poke", "tcp_ull/503", "0x80:4:8", "0xa5"});
    ASSERT_EQ(poked.status, 0) << poked.err;
    opened card;
    qorl_hw_register_description field{0x80, 0, 32};
    uint64_t value = 0;
    ASSERT_EQ(qorl_hw_read(card.core("tcp_ull/503"), &field, &value), 0);
    EXPECT_EQ(value, 0xa50u);

    qorl_hw_register_description other{0x90, 0, 16};
    ASSERT_EQ(qorl_hw_write(card.core("tcp_ull/503"), &other, 0x1234), 0);
    auto peeked = run({"peek", "tcp_ull/503", "0x90:0:16"});
    EXPECT_EQ(peeked.status, 0) << peeked.err;
    EXPECT_EQ(peeked.out, "0x1234\n");
}

TEST_F(tool, tree_lists_cores_and_streams) {
    auto result = run({"tree"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("accelerator 0 sim0 uid sim-0001 version 1.0.0\n"),
              std::string::npos);
    // The line break and six blanks pin the depth in the tree as well as the text: accelerators
    // stand at 0, bars at 2, the top core at 4 and its children at 6.
    EXPECT_NE(result.out.find("\n      tcp_ull hwid 507 version 0.0.0 base 0x10000 size 0x1000\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  c2a TCP1_CHAN0_EMI mtu 64\n"), std::string::npos);
}

// The tree ends with the lock groups, one line a group: every core in one,
// numbered as the library numbers it; on the default card the TCP stacks
// with the FIX engine core are one group, the UDP stacks another.
TEST_F(tool, tree_shows_the_lock_group_of_each_core) {
    auto result = run({"tree"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<std::string, int> group_of;
    std::vector<std::string> cores;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // Core lines are told by their hwid and group lines by their first word; all other lines,
        // such as the streams, are passed over.
        if (line.find(" hwid ") != std::string::npos) {
            cores.push_back(first);
        } else if (first == "group") {
            int group = -1;
            char colon = 0;
            // A line such as "group 0: a b" is read as the number, the colon, then ids up to the
            // end. The starting values of -1 and 0 make a line of another form show up in the
            // checks.
            words >> group >> colon;
            EXPECT_EQ(colon, ':') << line;
            for (std::string id; words >> id;) {
                // emplace refuses an id that is there already, which is how a core listed in two
                // groups is noticed.
                EXPECT_TRUE(group_of.emplace(id, group).second) << id << " in two groups";
            }
        }
    }
    // Equal sizes here and the lookup of each core below together mean that the groups name
    // exactly the cores of the tree.
    ASSERT_EQ(group_of.size(), cores.size()) << result.out;
    opened card;
    for (const std::string& id : cores) {
        // Checked before the lookup, because operator[] would quietly add a missing id with group
        // 0.
        ASSERT_EQ(group_of.count(id), 1u) << id;
        EXPECT_EQ(group_of[id], qorl_sim_core_group(qorl_sim_find_core(id.c_str()))) << id;
    }
    EXPECT_NE(
        result.out.find("\ngroup " + std::to_string(group_of["tcp_ull"]) +
                        ": tcp_ull tcp_ull/502 tcp_ull/503 tcp_ull/506 tcp_std fix0_tcp fix0\n"),
        std::string::npos)
        << result.out;
    // The two UDP names come from different stacks, one of them a child core, so the group must
    // span stacks and take in their children.
    EXPECT_NE(group_of["udp_std"], group_of["tcp_std"]);
    EXPECT_EQ(group_of["udp_std"], group_of["udp_ull/523"]);
}

TEST_F(tool, faults_and_pushes_reach_the_program) {
    // Both commands end before this process opens the card, so the fault and the pushed message
    // have to outlast the processes that made them.
    ASSERT_EQ(run({"fault", "udp_std", "read", "0x10", "EIO", "1"}).status, 0);
    ASSERT_EQ(run({"push", "UDP1_CHAN1_DATA", "00ff10"}).status, 0);
    {
        // The scope closes the card before the reset below, which refuses a card that is in use.
        opened card;
        qorl_hw_register_description field{0x10, 0, 8};
        uint64_t value = 0;
        // The count of 1 covers this read alone; the same read two lines down succeeds.
        EXPECT_EQ(qorl_hw_read(card.core("udp_std"), &field, &value), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(qorl_hw_read(card.core("udp_std"), &field, &value), 0);
        // The three bytes 00ff10 were pushed as one message, and depth counts messages, so it is 1
        // here and in the tool's answer.
        EXPECT_EQ(qorl_sim_stream_depth("UDP1_CHAN1_DATA"), 1);
        auto depth = run({"depth", "UDP1_CHAN1_DATA"});
        EXPECT_EQ(depth.out, "1\n");
    }
    ASSERT_EQ(run({"reset"}).status, 0);
    // After a reset this process has to load the card again before its view matches the new one.
    qorl_sim_reload();
    EXPECT_EQ(qorl_sim_stream_depth("UDP1_CHAN1_DATA"), 0);
}

// The open card in the inner scope is what makes it count as in use. The plain reset must leave
// the 0x1234 in place; the forced one must clear it although the card is still open here.
TEST_F(tool, reset_refuses_a_card_in_use_unless_forced) {
    qorl_hw_register_description field{0x90, 0, 16};
    {
        opened card;
        ASSERT_EQ(qorl_hw_write(card.core("tcp_ull/503"), &field, 0x1234), 0);
        auto refused = run({"reset"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "qorl-sim: the card is in use by other programs; qorl-sim reset --force resets "
                  "it all the same\n");
        EXPECT_EQ(run({"peek", "tcp_ull/503", "0x90:0:16"}).out, "0x1234\n");

        auto forced = run({"reset", "--force"});
        EXPECT_EQ(forced.status, 0);
        EXPECT_EQ(forced.err,
                  "qorl-sim: the card was in use by other programs; reset all the same\n");
        EXPECT_EQ(run({"peek", "tcp_ull/503", "0x90:0:16"}).out, "0x0\n");
    }
    // This process's copy is nobody's card now: its next open says so.
    ::testing::internal::CaptureStderr();
    const qorl_hw_accelerator_descriptor* found[1] = {};
    // Enumerating still works on the replaced card; it is taking the accelerator that fails, with
    // ESTALE. The descriptor is put back either way.
    ASSERT_EQ(qorl_hw_enumerate_all_accelerators(found, 1), 1);
    qorl::testing::expect_null([&] { return qorl_hw_accelerator_get(found[0]); }, ESTALE);
    qorl_hw_accelerator_put_descriptor(found[0]);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("was replaced or removed while this program used it"), std::string::npos)
        << err;
    // Reloading lets go of the replaced card, after which opening works again.
    qorl_sim_reload();
    opened again;
    // Starts at 1 so that the 0 checked below must come from the read.
    uint64_t value = 1;
    EXPECT_EQ(qorl_hw_read(again.core("tcp_ull/503"), &field, &value), 0);
    EXPECT_EQ(value, 0u);
}

TEST(tool_boards, tree_of_a_board_without_accelerators_succeeds) {
    qorl::testing::sim_environment sim(R"({"accelerators": []})");
    auto result = qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), {"tree"},
                                             sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

// A program run under the coreutils timeout: one that hangs ends 137.
qorl::testing::program_result bounded(const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& variables) {
    // Used where a wrong answer could be a hang, such as opening a FIFO nobody writes to. After 60
    // seconds the child is killed, and the test fails on the exit status instead of waiting for
    // ever.
    std::vector<std::string> words{"-s", "KILL", "60", qorl::testing::program_path("qorl-sim")};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return qorl::testing::run_program("/usr/bin/timeout", words, variables);
}

// What QORL_SIM_BOARD names is read only when it is a regular file of at
// most 4 MiB; anything else is told in one line, at once.
TEST(tool_boards, a_board_that_is_not_a_description_file_is_refused_in_one_line) {
    qorl::testing::sim_environment sim;
    const std::string folder = sim.folder().path();
    const std::string fifo = folder + "/board.fifo";
    // With no writer, an ordinary blocking open of this FIFO for reading would wait, so the
    // refusal has to come without one.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string largest = file_text(qorl::testing::source_path("platform/hw/boards/default.json"));
    // 4 << 20 is 4194304, exactly the limit. One more blank makes the 4194305 bytes that the
    // refusal below quotes, so the two files test both sides of the boundary.
    largest.resize(4 << 20, ' ');  // trailing blanks: still the default board
    const std::string fits = sim.folder().write("largest.json", largest);
    const std::string oversized = sim.folder().write("oversized.json", largest + " ");
    const std::string not_regular = "the board description is not a regular file";
    const struct {
        std::string board;
        std::string why;
    } cases[] = {
        {"/dev/zero", not_regular},
        {fifo, not_regular},
        {folder, not_regular},
        {oversized, "the board description is larger than 4 MiB (4194305 bytes)"},
        {folder + "/missing.json", "cannot read the board description: No such file or directory"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so one case's board does not carry over to the next.
        auto variables = sim.variables();
        variables["QORL_SIM_BOARD"] = c.board;
        auto result = bounded({"tree"}, variables);
        EXPECT_EQ(result.status, 1) << c.board;
        EXPECT_EQ(result.out, "") << c.board;
        // The library's line, then the tool's own for the call it failed.
        EXPECT_EQ(result.err, "qorl-hw: QORL_SIM_BOARD=" + c.board + ": " + c.why +
                                  "\nqorl-sim: qorl_hw_count_accelerators: Invalid argument\n");
    }
    // The file at exactly the limit is still read and gives the default board's accelerator.
    auto variables = sim.variables();
    variables["QORL_SIM_BOARD"] = fits;
    auto result = bounded({"tree"}, variables);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("accelerator 0 sim0"), std::string::npos) << result.out;
}

// A trace that cannot be opened is told once, and the program goes on; a
// trace file is made for its user alone, whatever the umask.
TEST_F(tool, the_trace_file_is_private_and_one_that_cannot_be_opened_is_told) {
    // A file created with the usual mode 0666 would come out as 0644 under the first mask and 0666
    // under the second. Finding 0600 under both shows that the mode does not depend on the mask.
    for (const char* mask : {"022", "000"}) {
        const std::string trace = sim_.folder().path() + "/trace-" + mask + ".txt";
        auto variables = sim_.variables();
        variables["QORL_SIM_TRACE"] = trace;
        auto result = qorl::testing::run_program(
            "/bin/sh",
            {"-c", std::string("umask ") + mask + "; exec \"$0\" poke tcp_ull/503 0x90:0:16 0x1",
             qorl::testing::program_path("qorl-sim")},
            variables);
        EXPECT_EQ(result.status, 0) << result.err;
        struct stat status {};
        ASSERT_EQ(stat(trace.c_str(), &status), 0) << mask;
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << mask;
    }
    auto variables = sim_.variables();
    // A folder cannot be opened for writing, even by root, which makes this failure independent of
    // who runs the test.
    variables["QORL_SIM_TRACE"] = sim_.folder().path();
    auto result =
        qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                   {"poke", "tcp_ull/503", "0x90:0:16", "0x2"}, variables);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "qorl-hw: QORL_SIM_TRACE=" + sim_.folder().path() +
                              ": cannot open the trace file: Is a directory\n");
}

// Only a regular file takes the trace: a FIFO, with or without a reader,
// and a device are refused in one line, at once, and the program goes on.
TEST_F(tool, a_trace_that_is_not_a_regular_file_is_refused_in_one_line) {
    const std::string fifo = sim_.folder().path() + "/trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO behaves differently with and without a reader: opened for writing without blocking,
    // it fails when nobody reads and succeeds when somebody does. Both ways must end in the same
    // refusal.
    for (const bool read : {false, true}) {
        for (const std::string& trace : {fifo, std::string("/dev/full")}) {
            // O_NONBLOCK lets the reader open at once although no writer exists yet.
            const int reader = read ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            auto variables = sim_.variables();
            variables["QORL_SIM_TRACE"] = trace;
            auto result = bounded({"poke", "tcp_ull/503", "0x90:0:16", "0x3"}, variables);
            EXPECT_EQ(result.status, 0) << trace << ": " << result.err;
            EXPECT_EQ(result.err, "qorl-hw: QORL_SIM_TRACE=" + trace +
                                      ": the trace file is not a regular file\n");
            if (reader >= 0) {
                char byte = 0;
                // A read of 0 means end of file: no writer is left and nothing was written. A
                // trace line in the FIFO would make it return 1.
                EXPECT_EQ(::read(reader, &byte, 1), 0) << "a line reached the FIFO";
                ::close(reader);
            }
        }
    }
    // The last poke took effect although its trace was refused.
    EXPECT_EQ(run({"peek", "tcp_ull/503", "0x90:0:16"}).out, "0x3\n");
}

// In a folder that other users can write, the trace goes only to a file of
// this user's own, never through a link: a link or a file that user nobody
// put there is refused in one line, and what they name stays as it was; a
// new file is made there for this user alone.
TEST_F(tool, a_trace_in_a_folder_others_can_write_is_this_users_own) {
    // Only root can switch to another user to create the files that this test needs.
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root, to run user nobody";
    }
    const qorl::testing::temporary_folder shared;
    // Open to all users and without the sticky bit, so user nobody can create entries in it.
    ASSERT_EQ(chmod(shared.path().c_str(), 0777), 0);
    const std::string victim = sim_.folder().write("victim.txt", "this user's file\n");
    const std::string link = shared.path() + "/link.txt";
    const std::string theirs = shared.path() + "/theirs.txt";
    // Made as user nobody, so that both the link and the file belong to somebody else. The link
    // points at a file of this user's in another folder; access confirms that the stream really
    // created the second file. A result of 0 means both are in place.
    ASSERT_EQ(as_user(nobody,
                      [&] {
                          std::ofstream(theirs) << "nobody's file\n";
                          return symlink(victim.c_str(), link.c_str()) == 0 &&
                                         ::access(theirs.c_str(), F_OK) == 0
                                     ? 0
                                     : 1;
                      }),
              0);
    const std::string refused = "qorl-hw: QORL_SIM_TRACE=";
    const struct {
        std::string trace;
        std::string err;
    } cases[] = {
        {link, refused + link +
                   ": the trace file is a symbolic link in a folder other users can write, which "
                   "is not followed\n"},
        {theirs,
         refused + theirs + ": the trace file belongs to user 65534" +
             (getpwuid(nobody) != nullptr ? std::string(" (") + getpwuid(nobody)->pw_name + ")"
                                          : std::string()) +
             ", in a folder other users can write\n"},
        {shared.path() + "/mine.txt", ""},
    };
    for (const auto& c : cases) {
        auto variables = sim_.variables();
        variables["QORL_SIM_TRACE"] = c.trace;
        auto result = bounded({"poke", "tcp_ull/503", "0x90:0:16", "0x5"}, variables);
        EXPECT_EQ(result.status, 0) << c.trace << ": " << result.err;
        EXPECT_EQ(result.err, c.err);
    }
    // The link's target and the other user's file are read back to show that no trace line was
    // added and nothing was cut off.
    EXPECT_EQ(file_text(victim), "this user's file\n");
    EXPECT_EQ(file_text(theirs), "nobody's file\n");
    struct stat made {};
    // lstat looks at the entry itself, so a link left at this name would fail the check for a
    // regular file instead of being followed.
    ASSERT_EQ(lstat((shared.path() + "/mine.txt").c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(made.st_uid, getuid());
}

// Status 2 stands for a command line that is malformed, status 1 for a well-formed command that
// failed on the card. The texts are compared only at their beginning, so some cases give no more
// than the first words.
TEST_F(tool, refusals) {
    struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{}, 2, "usage: qorl-sim reset\n"},
        {{"peek", "top"}, 2, "usage:"},
        // A malformed word is named (a_malformed_word_is_named_with_its_commands_usage).
        {{"peek", "top", "0x0:1"}, 2, "qorl-sim: invalid field \"0x0:1\""},
        {{"poke", "top", "0x0", "-1"}, 2, "qorl-sim: invalid VALUE \"-1\""},
        {{"fault", "top", "read", "0x0", "ENOTANERRNO"},
         2,
         "qorl-sim: invalid ERRNO \"ENOTANERRNO\""},
        {{"push", "UDP1_CHAN1_DATA", "abc"}, 2, "qorl-sim: invalid HEX \"abc\""},
        {{"peek", "nowhere", "0x0"}, 1, "qorl-sim: no core \"nowhere\"\n"},
        {{"poke", "top", "0x0:0:8", "0x100"},
         1,
         "qorl-sim: poke top 0x0:0:8: Numerical result out of range\n"},
        {{"peek", "top", "0x1000"}, 1, "qorl-sim: peek top 0x1000: Invalid argument\n"},
        {{"control", "top", "anything"},
         1,
         "qorl-sim: the model of top does not know \"anything\"\n"},
        {{"depth", "NOPE"}, 1, "qorl-sim: depth NOPE: No such process\n"},
        // A model's refusal of a request.
        {{"control", "i2c", "dump", "0", "zz", "1"},
         1,
         "qorl-sim: the model of i2c refuses \"dump 0 zz 1\": bad offset\n"},
        {{"control", "tcp_std", "peer-reset", "99"},
         1,
         "qorl-sim: the model of tcp_std refuses \"peer-reset 99\": bad session\n"},
    };
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        // rfind with position 0 finds the text only at the very start, which makes it a test for a
        // prefix.
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        // The size is checked first because one case has no arguments at all, and arguments[0]
        // would not exist there.
        if (c.arguments.size() > 1 && c.arguments[0] == "control") {
            EXPECT_EQ(result.out, "");
        }
    }
}

// A malformed word is named in one line, followed by the usage of its command
// alone; a word too few gives that usage, and only no command, help or a
// word that is none of them the whole usage or a pointer to it.
TEST_F(tool, a_malformed_word_is_named_with_its_commands_usage) {
    const std::string peek = "usage: qorl-sim peek CORE ADDR[:LOW:WIDTH]\n";
    const std::string push = "usage: qorl-sim push STREAM HEX\n";
    const std::string fault =
        "usage: qorl-sim fault CORE read|write ADDR[:LOW:WIDTH] ERRNO [COUNT]\n"
        "       qorl-sim fault CORE lock|try_lock|unlock|reset ERRNO [COUNT]\n"
        "       qorl-sim fault CORE hold ADDR[:LOW:WIDTH] VALUE [COUNT]\n"
        "       qorl-sim fault CORE clear\n"
        "       qorl-sim fault stream NAME ERRNO [COUNT]\n";
    // Shared by the cases below. They sit just past the limits it names: a LOW of 64 and a WIDTH
    // of 65.
    const std::string field = "ADDR or ADDR:LOW:WIDTH, LOW from 0 to 63, WIDTH from 1 to 64\n";
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"peek", "top", "0x0:1"}, "qorl-sim: invalid field \"0x0:1\": " + field + peek},
        {{"peek", "top", "0x0:64:1"}, "qorl-sim: invalid field \"0x0:64:1\": " + field + peek},
        {{"peek", "top", "0x0:0:65"}, "qorl-sim: invalid field \"0x0:0:65\": " + field + peek},
        {{"peek", "top", "0xZZ"}, "qorl-sim: invalid field \"0xZZ\": " + field + peek},
        {{"poke", "top", "0x0", "ten"},
         "qorl-sim: invalid VALUE \"ten\": not a number\n"
         "usage: qorl-sim poke CORE ADDR[:LOW:WIDTH] VALUE\n"},
        {{"fault", "top", "lock", "0"},
         "qorl-sim: invalid ERRNO \"0\": a name such as EIO, or a number from 1 to 4095\n" + fault},
        {{"fault", "top", "write", "0x10", "EIO", "0"},
         "qorl-sim: invalid COUNT \"0\": a number from 1 to 2147483647, or -1 for ever\n" + fault},
        {{"fault", "stream", "UDP1_CHAN1_DATA", "EIO", "many"},
         "qorl-sim: invalid COUNT \"many\": a number from 1 to 2147483647, or -1 for ever\n" +
             fault},
        {{"fault", "top", "hold", "0x10", "one"},
         "qorl-sim: invalid VALUE \"one\": not a number\n" + fault},
        {{"fault", "top", "jam", "EIO"},
         "qorl-sim: unknown fault \"jam\": read, write, lock, try_lock, unlock, reset, hold or "
         "clear\n" +
             fault},
        {{"push", "UDP1_CHAN1_DATA", "0g"},
         "qorl-sim: invalid HEX \"0g\": pairs of hexadecimal digits\n" + push},
        {{"peek", "top"}, peek},
        {{"peek", "top", "0x0", "0x4"}, peek},
        {{"frob"}, "qorl-sim: unknown command \"frob\"\nqorl-sim --help shows the usage\n"},
    };
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.out, "");
        // The whole text is compared here, unlike in refusals, so a usage of the wrong command or
        // an extra line fails.
        EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.arguments);
    }
    // The whole usage: on standard error for no command, asked for on
    // standard output.
    auto none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind("usage: qorl-sim reset\n", 0), 0u) << none.err;
    EXPECT_NE(none.err.find("       qorl-sim depth STREAM\n"), std::string::npos) << none.err;
    for (const char* word : {"help", "-h", "--help"}) {
        auto asked = run({word});
        EXPECT_EQ(asked.status, 0) << word;
        EXPECT_EQ(asked.out, none.err) << word;
        EXPECT_EQ(asked.err, "") << word;
    }
}

// Each command takes its own count of words: one too few or too many runs
// nothing and gives the usage of that command alone.
TEST_F(tool, a_word_too_few_or_too_many_gives_the_commands_usage) {
    const std::string reset = "usage: qorl-sim reset\n       qorl-sim reset --force\n";
    const std::string poke = "usage: qorl-sim poke CORE ADDR[:LOW:WIDTH] VALUE\n";
    const std::string push = "usage: qorl-sim push STREAM HEX\n";
    const std::string depth = "usage: qorl-sim depth STREAM\n";
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"reset", "now"}, reset},
        {{"reset", "--force", "now"}, reset},
        {{"tree", "all"}, "usage: qorl-sim tree\n"},
        {{"poke", "top", "0x0"}, poke},
        {{"poke", "top", "0x0", "0x1", "0x2"}, poke},
        {{"control", "top"},
         "usage: qorl-sim control CORE REQUEST...\n       qorl-sim control CORE help\n"},
        {{"push", "UDP1_CHAN1_DATA"}, push},
        {{"push", "UDP1_CHAN1_DATA", "00", "ff"}, push},
        {{"depth"}, depth},
        {{"depth", "UDP1_CHAN1_DATA", "now"}, depth},
    };
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.out, "") << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.arguments);
    }
    // The refused pushes named this stream, so an empty queue shows that neither of them put a
    // message on it.
    auto queued = run({"depth", "UDP1_CHAN1_DATA"});
    EXPECT_EQ(queued.status, 0) << queued.err;
    EXPECT_EQ(queued.out, "0\n");
}

// help lists the requests of every model of the core in their order, one a
// line: the word with its arguments, then what it does.
TEST_F(tool, help_lists_the_requests_of_the_cores_models) {
    const struct {
        const char* core;
        std::vector<std::string> requests;
    } cases[] = {
        {"flash",
         {"stuck [COUNT]", "flip ADDRESS BIT [COUNT]", "slow MICROSECONDS [COUNT]", "clear",
          "status", "dump ADDRESS COUNT", "help"}},
        // The Ethernet core's two models, each with fields of its own to set.
        {"tcp_ull/502", {"set NAME VALUE", "set NAME VALUE", "help"}},
        {"tcp_std",
         {"arp-seed INDEX IP MAC [static|dynamic]", "arp-dump", "set NAME VALUE", "sessions",
          "window SESSION", "dwell MS", "take-late MS", "open-stuck [COUNT]", "open-refuse [COUNT]",
          "corrupt-byte SESSION", "drop-byte SESSION", "swap-bytes SESSION",
          "malformed-event SESSION", "peer-reset SESSION", "help"}},
    };
    for (const auto& c : cases) {
        auto result = run({"control", c.core, "help"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::vector<std::string> listed;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            // The first pair of blanks ends the request; its own words are parted by single
            // blanks. "stuck [COUNT]" is therefore kept whole, and the rest of the line must hold
            // a description.
            const size_t gap = line.find("  ");
            ASSERT_NE(gap, std::string::npos) << line;
            EXPECT_NE(line.find_first_not_of(' ', gap), std::string::npos) << line;
            listed.push_back(line.substr(0, gap));
        }
        EXPECT_EQ(listed, c.requests) << c.core;
    }
}

// A request whose word no model of the core knows fails with the words they
// know; through the library too (ENOSYS, the words in the reply).
TEST_F(tool, an_unknown_request_is_answered_with_the_words_the_core_knows) {
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"control", "hw_top", "anything"},
         "qorl-sim: the model of hw_top does not know \"anything\"\n"
         "qorl-sim: hw_top knows: stuck ignore-reset uptime status set help\n"},
        // A name that neither model of the core sets is none of their requests.
        {{"control", "tcp_ull/502", "set", "nothing", "1"},
         "qorl-sim: the model of tcp_ull/502 does not know \"set nothing 1\"\n"
         "qorl-sim: tcp_ull/502 knows: set help\n"},
        {{"control", "top", "help"},
         "qorl-sim: the model of top does not know \"help\"\nqorl-sim: top takes no requests\n"},
    };
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    opened card;
    // Large enough for the list of words with its line break; the library returns -1 and still
    // fills the reply.
    char reply[128] = {};
    EXPECT_EQ(qorl_sim_model_control(qorl_sim_find_core("hw_top"), "anything", reply, sizeof reply),
              -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_STREQ(reply, "stuck ignore-reset uptime status set help\n");
}

// Every model refuses a word its request does not take, and does nothing;
// the same requests without it are taken.
TEST_F(tool, a_word_too_many_is_refused) {
    const struct {
        std::vector<std::string> request;  // core, then the request's words
        std::string surplus;
    } cases[] = {
        {{"tcp_ull/506", "dwell", "5", "6"}, "6"},
        {{"tcp_std", "open-stuck", "1", "2"}, "2"},
        {{"tcp_std", "sessions", "all"}, "all"},
        {{"tcp_std", "arp-seed", "0", "10.0.0.1", "02:00:00:00:00:01", "static", "x"}, "x"},
        {{"tcp_std", "arp-dump", "x"}, "x"},
        {{"udp_std", "stuck", "1", "2"}, "2"},
        {{"hw_top", "set", "temperature", "50", "1"}, "1"},
        {{"hw_top", "stuck", "abc"}, "abc"},
        {{"flash", "dump", "0", "4", "4", "5"}, "4 5"},
        {{"uart", "bmc-short", "1", "1", "1"}, "1"},
        {{"uart", "status", "now"}, "now"},
        {{"i2c", "dump", "0", "0", "1", "2"}, "2"},
        {{"transceivers", "status", "x"}, "x"},
        {{"probe0", "emit", "1", "2", "3"}, "3"},
        {{"memory0", "fail", "1", "1", "1"}, "1"},
        {{"i2c/124", "stuck", "1"}, "1"},
        {{"eth_if0_rx", "link", "1", "0"}, "0"},
        {{"hw_top", "help", "me"}, "me"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"control"};
        arguments.insert(arguments.end(), c.request.begin(), c.request.end());
        std::string words;
        // Starts at 1 because the first word is the core. The message quotes the request without
        // it, so "hw_top", "set", "temperature" becomes "set temperature".
        for (size_t i = 1; i < c.request.size(); ++i) {
            words += (i > 1 ? " " : "") + c.request[i];
        }
        auto refused = run(arguments);
        EXPECT_EQ(refused.status, 1) << words;
        EXPECT_EQ(refused.out, "") << words;
        EXPECT_EQ(refused.err, "qorl-sim: the model of " + c.request[0] + " refuses \"" + words +
                                   "\": unexpected words: " + c.surplus + "\n");
    }
    // The refused seed left the table empty.
    auto table = run({"control", "tcp_std", "arp-dump"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, "");
    // Only the first element names its type; the compiler takes the list's element type from it,
    // and the plain braces after it follow. A count of 0 and no count at all are both accepted.
    for (const std::vector<std::string>& taken :
         {std::vector<std::string>{"tcp_ull/506", "dwell", "5"},
          {"tcp_ull/506", "dwell", "0"},
          {"tcp_std", "open-stuck", "0"},
          {"tcp_std", "open-stuck"},
          {"uart", "bmc-short", "1", "1"},
          {"uart", "bmc-clear"},
          {"flash", "dump", "0", "4"}}) {
        std::vector<std::string> arguments{"control"};
        arguments.insert(arguments.end(), taken.begin(), taken.end());
        auto result = run(arguments);
        EXPECT_EQ(result.status, 0) << ::testing::PrintToString(taken) << result.err;
    }
}

// Each failed library call is named with its errno, whatever it was to size
// or walk; nothing is printed as if it had succeeded.
TEST(tool_boards, tree_names_a_failed_call) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1, "children": [
            {"id": "plain", "hwid": 2, "base": "0x1000"}]}}],
          "streams": [{"name": "IN", "dir": "c2a", "loopback": "OUT"},
                      {"name": "OUT", "dir": "a2c", "size": 65536}]}]})");
    struct {
        const char* fault;
        std::string out;
        std::string err;
    } cases[] = {
        {"qorl_hw_accelerator_count_mmios=EIO", "accelerator 0 acc uid sim-0 version 1.0.0\n",
         "qorl_hw_accelerator_count_mmios: Input/output error"},
        {"qorl_hw_enumerate_cores=ENOMEM",
         "accelerator 0 acc uid sim-0 version 1.0.0\n  mmio bar0\n",
         "qorl_hw_enumerate_cores: Cannot allocate memory"},
        {"qorl_hw_core_get_child=EIO",
         "accelerator 0 acc uid sim-0 version 1.0.0\n  mmio bar0\n"
         "    top hwid 1 version 0.0.0 base 0x0 size 0x1000\n",
         "qorl_hw_core_get_child: Input/output error"},
        {"qorl_hw_a2c_stream_descriptor_get_size=EIO", "",
         "qorl_hw_a2c_stream_descriptor_get_size: Input/output error"},
    };
    for (const auto& c : cases) {
        auto variables = sim.variables();
        // The fault is given to the child through its environment only, so the library in this
        // process is not affected.
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        auto result = qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), {"tree"},
                                                 variables);
        EXPECT_EQ(result.status, 1) << c.fault << ": " << result.err;
        EXPECT_EQ(result.err, "qorl-sim: " + c.err + "\n");
        // The stream size case leaves out empty, which here means that the output is not compared.
        if (!c.out.empty()) {
            EXPECT_EQ(result.out, c.out);
        }
    }
}

// A fault may begin at a later call of its function; a program's calls and
// the faults it met are noted where QORL_SIM_API_CALLS says, for a sweep to
// learn what to fail and whether a run met it.
TEST(tool_boards, a_fault_from_a_later_call_and_the_calls_noted) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1, "children": [
            {"id": "a", "hwid": 2, "base": "0x1000"}, {"id": "b", "hwid": 3, "base": "0x2000"},
            {"id": "c", "hwid": 4, "base": "0x3000"}]}}]}]})");
    const std::string top =
        "accelerator 0 acc uid sim-0 version 1.0.0\n  mmio bar0\n"
        "    top hwid 1 version 0.0.0 base 0x0 size 0x1000\n";
    const std::string first = "      a hwid 2 version 0.0.0 base 0x1000 size 0x1000\n";
    const std::string second = "      b hwid 3 version 0.0.0 base 0x2000 size 0x1000\n";
    const std::string third = "      c hwid 4 version 0.0.0 base 0x3000 size 0x1000\n";
    const std::string tool = qorl::testing::program_path("qorl-sim");
    struct {
        std::string fault;
        std::string out;
        std::string err;
    } cases[] = {
        {"qorl_hw_core_get_child=EIO:1@2", top + first,
         "qorl-sim: qorl_hw_core_get_child: Input/output error\n"},
        {"qorl_hw_core_get_child=ETIMEDOUT:1@3", top + first + second,
         "qorl-sim: qorl_hw_core_get_child: Connection timed out\n"},
        {"qorl_hw_core_get_child=EIO:1@4", top + first + second + third, ""},
        {"qorl_hw_core_get_child=EIO:1@0", top + first + second + third,
         "qorl-hw: QORL_SIM_API_FAULTS: ignored \"qorl_hw_core_get_child=EIO:1@0\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new folder for each case, so the number of files below belongs to one run alone.
        qorl::testing::temporary_folder noted;
        auto variables = sim.variables();
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        variables["QORL_SIM_API_CALLS"] = noted.path();
        auto result = qorl::testing::run_program(tool, {"tree"}, variables);
        // Nothing on standard error, or only the library's notice about an ignored fault, goes
        // with success; a line from the tool itself goes with status 1.
        EXPECT_EQ(result.status, c.err.empty() || c.err.starts_with("qorl-hw") ? 0 : 1);
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(result.err, c.err);
        // One process: its calls at its exit, and the fault it met at once.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(noted.path())) {
            files.push_back(entry.path().filename().string());
        }
        // Directory entries come in no fixed order. Sorted, the file of calls is the first, and
        // the file of faults, if there is one, the last.
        std::sort(files.begin(), files.end());
        // True only for the cases where the fault really struck, which are those with an error
        // line of the tool's own.
        const bool met = !c.err.empty() && !c.err.starts_with("qorl-hw");
        ASSERT_EQ(files.size(), met ? 2u : 1u);
        std::ifstream calls(noted.path() + "/" + files.front());
        std::map<std::string, long> counts;
        std::string function;
        long count = 0;
        // The file holds pairs of function name and count, and reading stops at the end or at the
        // first pair that does not fit.
        while (calls >> function >> count) {
            counts[function] = count;
        }
        // The failing call is counted too and ends the walk, so the count equals the number after
        // the @: 2 for "EIO:1@2". Without a failure it is the three children.
        const long children = met ? std::stol(c.fault.substr(c.fault.find('@') + 1)) : 3;
        EXPECT_EQ(counts["qorl_hw_core_get_child"], children);
        EXPECT_EQ(counts["qorl_hw_enumerate_cores"], 1);
        if (met) {
            std::ifstream faults(noted.path() + "/" + files.back());
            std::string line;
            std::getline(faults, line);
            const int error = c.fault.find("ETIMEDOUT") != std::string::npos ? ETIMEDOUT : EIO;
            // The noted line gives the function, the call that failed and the errno as a number.
            // For "EIO:1@2" on Linux, where EIO is 5, it reads "qorl_hw_core_get_child 2 5".
            EXPECT_EQ(line, "qorl_hw_core_get_child " + std::to_string(children) + " " +
                                std::to_string(error));
        }
    }
}

}  // namespace
}  // namespace qorl::sim::testing

// The card's state as a shared resource: users and names beyond the old
// limits, a card in use that another description would replace, a state file
// that is removed, damaged or finds the disk full, reloads.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"
#include "sim/state.h"

namespace qorl::sim::testing {
namespace {

// Children that open the accelerator and wait until killed.
class users {
  public:
    explicit users(int count) {
        for (int i = 0; i < count; ++i) {
            int fds[2];
            EXPECT_EQ(pipe(fds), 0);
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                qorl_sim_reload();
                const qorl_hw_accelerator_descriptor* found[1] = {};
                char ready = qorl_hw_enumerate_all_accelerators(found, 1) == 1 &&
                                     qorl_hw_accelerator_get(found[0]) != nullptr
                                 ? 0
                                 : 1;
                ssize_t ignored = write(fds[1], &ready, 1);
                (void)ignored;
                for (;;) {
                    pause();
                }
            }
            close(fds[1]);
            char ready = 1;
            EXPECT_EQ(read(fds[0], &ready, 1), 1);
            EXPECT_EQ(ready, 0);
            close(fds[0]);
            pids_.push_back(pid);
        }
    }
    ~users() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

  private:
    std::vector<pid_t> pids_;
};

TEST(card_state, every_live_user_is_counted_beyond_64) {
    qorl::testing::sim_environment sim(test_board());
    users others(80);
    opened card;
    EXPECT_EQ(qorl_hw_accelerator_count_users(card.descriptor()), 80);
}

TEST(card_state, named_mutex_slots_are_released_with_their_handles) {
    qorl::testing::sim_environment sim(test_board());
    for (int i = 0; i < 200; ++i) {
        std::string name = "name-" + std::to_string(i);
        qorl_hw_shared_mutex* mutex = qorl_hw_shared_mutex_create(name.c_str());
        ASSERT_NE(mutex, nullptr) << name << ": " << std::strerror(errno);
        ASSERT_EQ(qorl_hw_shared_mutex_lock(mutex), 0);
        ASSERT_EQ(qorl_hw_shared_mutex_unlock(mutex), 0);
        qorl_hw_shared_mutex_destroy(mutex);
    }
    // A name still open keeps its slot and its lock.
    qorl_hw_shared_mutex* kept = qorl_hw_shared_mutex_create("kept");
    qorl_hw_shared_mutex* same = qorl_hw_shared_mutex_create("kept");
    ASSERT_EQ(qorl_hw_shared_mutex_lock(kept), 0);
    qorl_hw_shared_mutex_destroy(kept);
    EXPECT_EQ(qorl_hw_shared_mutex_unlock(same), 0);  // still held, through the other handle
    qorl_hw_shared_mutex_destroy(same);
}

TEST(card_state, another_description_on_a_card_in_use_fails_with_ebusy) {
    qorl::testing::sim_environment sim(test_board());
    users other(1);
    std::string board = sim.folder().write(
        "other.json", R"({"accelerators": [{"mmios": [{"root": {"hwid": 77}}]}]})");
    setenv("QORL_SIM_BOARD", board.c_str(), 1);
    qorl_sim_reload();
    ::testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(qorl_hw_count_accelerators(), 0u);
    EXPECT_EQ(errno, EBUSY);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the card in " + sim.state_folder() + " is in use by 1 program(s)"),
              std::string::npos)
        << err;
}

TEST(card_state, a_removed_state_is_noticed_at_the_next_open) {
    qorl::testing::sim_environment sim(test_board());
    { opened card; }
    std::filesystem::remove_all(sim.state_folder());
    const qorl_hw_accelerator_descriptor* found[1] = {};
    ASSERT_EQ(qorl_hw_enumerate_all_accelerators(found, 1), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qorl_hw_accelerator_get(found[0]), nullptr);
    EXPECT_EQ(errno, ESTALE);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("was replaced or removed"), std::string::npos) << err;
    qorl_hw_accelerator_put_descriptor(found[0]);
}

// The ring of LOOP_OUT in the state file, found by a first message.
class damaged_ring : public ::testing::Test {
  protected:
    qorl::testing::sim_environment sim_{test_board()};
    opened card_;
    ring_state* ring_ = nullptr;
    uint8_t* mapped_ = nullptr;
    size_t size_ = 0;

    void SetUp() override {
        const uint8_t marker[8] = {0xa5, 0x5a, 0xc3, 0x3c, 0x96, 0x69, 0xf0, 0x0f};
        ASSERT_EQ(qorl_sim_stream_push("LOOP_OUT", marker, sizeof marker), 0);
        int fd = open((sim_.state_folder() + "/card.state").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct stat info {};
        fstat(fd, &info);
        size_ = static_cast<size_t>(info.st_size);
        mapped_ =
            static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        ASSERT_NE(mapped_, MAP_FAILED);
        auto* at = static_cast<uint8_t*>(memmem(mapped_, size_, marker, sizeof marker));
        ASSERT_NE(at, nullptr);
        ring_ = reinterpret_cast<ring_state*>(at - 4 - align(sizeof(ring_state)));
    }
    void TearDown() override {
        if (mapped_ != nullptr && mapped_ != MAP_FAILED) {
            munmap(mapped_, size_);
        }
    }
    int poll() {
        const qorl_hw_a2c_stream_descriptor* streams[1] = {};
        EXPECT_EQ(qorl_hw_accelerator_enumerate_all_a2c_streams(card_.accelerator(), streams, 1),
                  1);
        qorl_hw_a2c_stream* stream = qorl_hw_a2c_stream_create(streams[0], nullptr);
        int result = qorl_hw_a2c_stream_poll_once(
            stream, [](const void*, uint32_t, void*) {}, nullptr);
        int saved = errno;
        qorl_hw_a2c_stream_destroy(stream);
        qorl_hw_a2c_stream_put_descriptor(streams[0]);
        errno = saved;
        return result;
    }
    void expect_eio_saying_to_reset() {
        ::testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(poll(), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(qorl_sim_stream_depth("LOOP_OUT"), -1);
        EXPECT_EQ(errno, EIO);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
        EXPECT_NE(err.find("reset the card (qorl-sim reset)"), std::string::npos) << err;
    }
};

TEST_F(damaged_ring, a_capacity_of_zero_fails_with_eio) {
    ring_->capacity = 0;
    expect_eio_saying_to_reset();
}

TEST_F(damaged_ring, a_message_length_beyond_the_ring_fails_with_eio) {
    uint32_t length = 0x7fffffff;
    std::memcpy(reinterpret_cast<uint8_t*>(ring_) + align(sizeof(ring_state)), &length, 4);
    expect_eio_saying_to_reset();
}

TEST_F(damaged_ring, a_head_far_beyond_the_tail_fails_with_eio) {
    ring_->head.position = ring_->tail.position + (uint64_t{1} << 40);
    expect_eio_saying_to_reset();
}

// The files the making of a state leaves in folder (card.state and its
// temporary copies).
int state_files(const std::string& folder) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files += entry.path().filename().string().rfind("card.state", 0) == 0;
    }
    return files;
}

TEST(card_state, a_full_disk_fails_with_enospc_and_leaves_no_file) {
    qorl::testing::sim_environment sim(test_board());
    const std::string folder = sim.state_folder();
    int status = in_small_file_system(folder, "16k", [&folder] {
        qorl_sim_reload();
        errno = 0;
        bool failed = qorl_hw_count_accelerators() == 0 && errno == ENOSPC;
        int files = state_files(folder);
        if (!failed || files != 0) {
            std::fprintf(stderr, "errno %d, %d files\n", errno, files);
        }
        return failed && files == 0 ? 0 : 1;
    });
    ran_in_file_system(status);
}

// A file-size limit below the state's size: the state is refused with
// EFBIG before any file is made, and the program lives on (no SIGXFSZ).
TEST(card_state, a_file_size_limit_fails_with_efbig_and_leaves_no_file) {
    qorl::testing::sim_environment sim(test_board());
    const std::string folder = sim.state_folder() + "/limited";
    pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(2);
        }
        setenv("QORL_SIM_STATE", folder.c_str(), 1);
        qorl_sim_reload();
        errno = 0;
        bool failed = qorl_hw_count_accelerators() == 0 && errno == EFBIG;
        int files = state_files(folder);
        if (!failed || files != 0) {
            std::fprintf(stderr, "errno %d, %d files\n", errno, files);
        }
        _exit(failed && files == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(card_state, reloads_reuse_the_handles_of_their_cores) {
    qorl::testing::sim_environment sim(test_board());
    qorl_sim_core* first = qorl_sim_find_core("dev");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 20; ++i) {
        qorl_sim_reload();
        EXPECT_EQ(qorl_sim_find_core("dev"), first);
    }
    uint64_t value = 0;
    EXPECT_EQ(qorl_sim_peek(first, &operand, &value), 0);
}

TEST(card_state, an_arp_table_of_size_0_has_no_positions) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"mmios": [{"root": {"hwid": 1, "children": [
            {"id": "arp", "hwid": 505, "minor": 1, "base": "0x1000",
             "params": {"table_size": 0}}]}}]}]})");
    opened card;
    ASSERT_EQ(qorl_hw_core_reset(card.core("arp")), 0);
    qorl_sim_core* arp = qorl_sim_find_core("arp");
    char reply[128] = {};
    ASSERT_EQ(qorl_sim_model_control(arp, "arp-dump", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "");
    ASSERT_EQ(
        qorl_sim_model_control(arp, "arp-seed 0 10.0.0.1 00:00:00:00:00:01", reply, sizeof reply),
        0);
    EXPECT_EQ(std::string(reply).rfind("error:", 0), 0u) << reply;
}

// The writes to the core "plain" in a trace file.
std::vector<std::string> plain_writes_in(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> writes;
    while (std::getline(file, line)) {
        if (line.rfind("W plain", 0) == 0) {
            writes.push_back(line);
        }
    }
    return writes;
}

TEST(card_state, the_buffered_trace_is_written_at_exit) {
    qorl::testing::sim_environment sim(test_board());
    std::string path = sim.folder().path() + "/trace.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QORL_SIM_TRACE", path.c_str(), 1);
        qorl_sim_reload();
        auto* card = new opened;  // never released: exit writes the trace all the same
        qorl_hw_register_description field{0x4, 0, 8};
        for (int i = 0; i < 3; ++i) {
            qorl_hw_write(card->core("plain"), &field, static_cast<uint64_t>(i));
        }
        std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(plain_writes_in(path),
              (std::vector<std::string>{"W plain 0x4 0 8 0x0", "W plain 0x4 0 8 0x1",
                                        "W plain 0x4 0 8 0x2"}));
}

TEST(card_state, a_trace_that_cannot_be_opened_is_told_once) {
    qorl::testing::sim_environment sim(test_board());
    const std::string folder = sim.folder().path();
    setenv("QORL_SIM_TRACE", folder.c_str(), 1);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        qorl_sim_reload();
        opened card;
        qorl_hw_register_description field{0x4, 0, 8};
        EXPECT_EQ(qorl_hw_write(card.core("plain"), &field, static_cast<uint64_t>(i)), 0);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("QORL_SIM_TRACE");
    qorl_sim_reload();
    EXPECT_EQ(err, "qorl-hw: QORL_SIM_TRACE=" + folder +
                       ": cannot open the trace file: Is a directory\n");
}

// A trace on a full disk is told once, not at every block that fails, and
// every access still succeeds.
TEST(card_state, a_trace_that_cannot_be_written_is_told_once) {
    qorl::testing::sim_environment sim(test_board());
    const std::string folder = sim.folder().path() + "/full";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/trace.txt";
    const std::string said = sim.folder().path() + "/stderr.txt";
    const int status = in_small_file_system(folder, "16k", [&] {
        if (!fill_file_system(folder)) {
            return 2;
        }
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, 2) != 2) {
            return 3;
        }
        setenv("QORL_SIM_TRACE", path.c_str(), 1);
        qorl_sim_reload();
        {
            opened card;
            qorl_hw_register_description field{0x4, 0, 8};
            // Some 20 bytes a line: several blocks.
            for (int i = 0; i < 2000; ++i) {
                if (qorl_hw_write(card.core("plain"), &field, static_cast<uint64_t>(i & 0xff)) !=
                    0) {
                    return 4;
                }
            }
        }
        unsetenv("QORL_SIM_TRACE");
        qorl_sim_reload();
        return 0;
    });
    if (!ran_in_file_system(status)) {
        return;
    }
    EXPECT_EQ(file_text(said), "qorl-hw: QORL_SIM_TRACE=" + path +
                                   ": cannot write the trace file: No space left on device\n");
}

TEST(card_state, a_forked_childs_trace_lines_follow_its_parents) {
    qorl::testing::sim_environment sim(test_board());
    std::string path = sim.folder().path() + "/trace.txt";
    setenv("QORL_SIM_TRACE", path.c_str(), 1);
    qorl_sim_reload();
    {
        opened card;
        qorl_hw_register_description field{0x4, 0, 8};
        ASSERT_EQ(qorl_hw_write(card.core("plain"), &field, 1), 0);  // still buffered
        pid_t pid = fork();
        if (pid == 0) {
            std::exit(qorl_hw_write(card.core("plain"), &field, 2) == 0 ? 0 : 1);  // at exit
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(qorl_hw_write(card.core("plain"), &field, 3), 0);
    }
    unsetenv("QORL_SIM_TRACE");
    qorl_sim_reload();
    EXPECT_EQ(plain_writes_in(path),
              (std::vector<std::string>{"W plain 0x4 0 8 0x1", "W plain 0x4 0 8 0x2",
                                        "W plain 0x4 0 8 0x3"}));
}

// The names in a folder (none when it cannot be read).
std::set<std::string> entries_of(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Makes a folder of exactly mode (whatever the umask).
int make_folder(const std::string& path, mode_t mode) {
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0 ? 0 : 1;
}

// A card state and lock of nobody's, planted in folder.
int plant_card(const std::string& folder) {
    for (const char* name : {"/card.state", "/card.lock"}) {
        std::ofstream(folder + name) << "nobody's card";
    }
    return 0;
}

std::string user_named(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return "user " + std::to_string(uid) +
           (entry != nullptr ? std::string(" (") + entry->pw_name + ")" : std::string());
}

const std::string own_hint = "set QORL_SIM_STATE to a folder of your own\n";

// Sets a variable of this process, or unsets it when value is empty.
void set_or_unset(const char* name, const std::string& value) {
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
}

// A tool run on the card the environment names.
qorl::testing::program_result peek_top() {
    return qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                      {"peek", "top", "0x100"});
}

// What a case of the card's folder prepares, where the tool then looks and
// what it says.
struct folder_case {
    std::string what;
    std::function<int()> prepare;  // 0 when done
    std::string state;             // QORL_SIM_STATE; empty: the default folder
    std::string looked_at;         // the folder whose entries stay as they were
    std::string error;             // the library's line; empty: the tool succeeds
};

// Runs qorl-sim once a case, in a /tmp emptied before each (made_first, then
// the case's preparation), with XDG_RUNTIME_DIR runtime (unset when empty): a
// refused folder ends the tool with 1 and its line, printing nothing, and
// leaves the entries looked at as they were. succeeded tells what is wrong
// after a run that succeeded (empty when nothing). The number of failed
// checks, each told on standard error.
int failed_folder_checks(const std::vector<folder_case>& cases, const std::string& runtime,
                         const std::function<int()>& made_first,
                         const std::function<std::string()>& succeeded) {
    int failures = 0;
    for (const folder_case& c : cases) {
        auto fail = [&](const std::string& text) {
            std::fprintf(stderr, "%s: %s\n", c.what.c_str(), text.c_str());
            ++failures;
        };
        for (const auto& name : entries_of("/tmp")) {
            std::filesystem::remove_all("/tmp/" + name);
        }
        if (made_first() != 0 || c.prepare() != 0) {
            fail("not prepared");
            continue;
        }
        const auto before = entries_of(c.looked_at);
        set_or_unset("QORL_SIM_STATE", c.state);
        set_or_unset("XDG_RUNTIME_DIR", runtime);
        const auto result = peek_top();
        const int expected = c.error.empty() ? 0 : 1;
        if (result.status != expected) {
            fail("status " + std::to_string(result.status) + ": " + result.err);
        }
        if (!c.error.empty() && result.err.rfind(c.error, 0) != 0) {
            fail("said " + result.err);
        }
        if (!c.error.empty() && !result.out.empty()) {
            fail("printed " + result.out);
        }
        if (!c.looked_at.empty() && entries_of(c.looked_at) != before) {
            fail("the folder's entries changed");
        }
        if (c.error.empty()) {
            if (const std::string wrong = succeeded(); !wrong.empty()) {
                fail(wrong);
            }
        }
    }
    unsetenv("XDG_RUNTIME_DIR");
    return failures;
}

// The card's folder is its user's alone: another user who can write it could
// swap in a state, a lock or a link of theirs, and read or change this user's
// card. In a /tmp of the test's own (a mount namespace), user nobody makes
// the folder before this user's first tool runs: a refused folder ends the
// tool with 1, its message naming the folder, its owner or mode, and what to
// do, and nothing is made in the folder. A link the user made as
// QORL_SIM_STATE is followed, but not to another user's folder.
TEST(card_folder, a_folder_of_another_user_or_that_others_can_write_is_refused) {
    qorl::testing::sim_environment sim;
    const std::string folder = "/tmp/qorl-sim-" + std::to_string(getuid());
    const std::string me = user_named(getuid());
    const std::string them = user_named(nobody);
    const std::string belongs = " belongs to " + them + ", not to this " + me + ": remove it, or ";
    const std::vector<folder_case> cases = {
        {"nobody's, 0777, with a card of nobody's",
         [&] {
             return as_user(nobody,
                            [&] { return make_folder(folder, 0777) || plant_card(folder); });
         },
         "", folder, "qorl-hw: the card's folder " + folder + belongs + own_hint},
        {"nobody's, 0700",
         [&] { return as_user(nobody, [&] { return make_folder(folder, 0700); }); }, "", folder,
         "qorl-hw: the card's folder " + folder + belongs + own_hint},
        {"this user's, 0777", [&] { return make_folder(folder, 0777); }, "", folder,
         "qorl-hw: the card's folder " + folder +
             " can be written by other users (mode 0777): make it 0700 (chmod 700 " + folder +
             ") and remove what others may have put in it, or " + own_hint},
        {"nobody's link to nobody's folder",
         [&] {
             return as_user(nobody, [&] {
                 return make_folder("/tmp/nobodys", 0700) ||
                        symlink("/tmp/nobodys", folder.c_str()) != 0;
             });
         },
         "", "/tmp/nobodys",
         "qorl-hw: the card's folder " + folder + " is a symbolic link (of " + them +
             "), which the card does not follow there: remove it, or " + own_hint},
        {"this user's link to a folder of its own",
         [&] { return make_folder("/tmp/mine", 0700) || symlink("/tmp/mine", folder.c_str()); }, "",
         "/tmp/mine",
         "qorl-hw: the card's folder " + folder + " is a symbolic link (of " + me +
             "), which the card does not follow there: remove it, or " + own_hint},
        {"QORL_SIM_STATE nobody's, below a folder all can write",
         [&] {
             return as_user(nobody, [&] {
                 return make_folder("/tmp/shared", 0777) || make_folder("/tmp/shared/card", 0755);
             });
         },
         "/tmp/shared/card", "/tmp/shared/card",
         "qorl-hw: the card's folder /tmp/shared/card" + belongs + own_hint},
        {"QORL_SIM_STATE this user's, its group can write",
         [&] { return make_folder("/tmp/group", 0770); }, "/tmp/group", "/tmp/group",
         "qorl-hw: the card's folder /tmp/group can be written by other users (mode 0770): make "
         "it 0700 (chmod 700 /tmp/group) and remove what others may have put in it, or " +
             own_hint},
        {"QORL_SIM_STATE this user's link to nobody's folder",
         [&] {
             return as_user(nobody, [&] { return make_folder("/tmp/nobodys", 0755); }) ||
                    symlink("/tmp/nobodys", "/tmp/link");
         },
         "/tmp/link", "/tmp/nobodys", "qorl-hw: the card's folder /tmp/link" + belongs + own_hint},
        {"QORL_SIM_STATE this user's link to a folder of its own",
         [&] { return make_folder("/tmp/mine", 0700) || symlink("/tmp/mine", "/tmp/link"); },
         "/tmp/link", "", ""},
        {"QORL_SIM_STATE /tmp/.., which is /", [] { return 0; }, "/tmp/..", "/",
         "qorl-hw: the card's folder cannot be /tmp/.., which is /: " + own_hint},
        {"QORL_SIM_STATE a folder all can write, named through ..",
         [&] { return make_folder("/tmp/group", 0777) || make_folder("/tmp/mine", 0700); },
         "/tmp/mine/../group", "/tmp/group",
         "qorl-hw: the card's folder /tmp/mine/../group (/tmp/group) can be written by other users "
         "(mode 0777): make it 0700 (chmod 700 /tmp/group) and remove what others may have put in "
         "it, or " +
             own_hint},
    };
    in_own_tmp("needs root, to run user nobody", [&] {
        return failed_folder_checks(
            cases, "", [] { return 0; }, [] { return std::string(); });
    });
}

// The folder that holds the card's folder (or the link to it) is checked as
// /tmp is: another user who can write it could rename the card's folder or
// its link and put one of theirs in its place. So a link that user nobody
// plants in XDG_RUNTIME_DIR is not followed to a folder of this user's, and
// nothing is made in a holder that others can write, unless it is sticky and
// the entry this user's own; a link's target is held as safely.
TEST(card_folder, a_link_in_a_folder_another_user_can_write_is_not_followed) {
    qorl::testing::sim_environment sim;
    const std::string runtime = "/tmp/runtime";
    const std::string folder = runtime + "/qorl-sim";
    const std::string victim = "/tmp/victim";
    const std::string them = user_named(nobody);
    auto link_of_nobody = [&] {
        return as_user(nobody, [&] { return symlink(victim.c_str(), folder.c_str()) != 0; });
    };
    // Each case is prepared after /tmp/victim, this user's and 0700, and an empty
    // QORL_SIM_STATE names XDG_RUNTIME_DIR's folder.
    const std::vector<folder_case> cases = {
        {"nobody's runtime folder, nobody's link",
         [&] {
             return as_user(nobody, [&] { return make_folder(runtime, 0755); }) || link_of_nobody();
         },
         "", victim,
         "qorl-hw: the card's folder " + folder + " lies in " + runtime + ", which belongs to " +
             them + ": " + own_hint},
        {"a runtime folder all can write, nobody's link",
         [&] { return make_folder(runtime, 0777) || link_of_nobody(); }, "", victim,
         "qorl-hw: the card's folder " + folder + " lies in " + runtime +
             ", which other users can write (mode 0777): " + own_hint},
        {"a runtime folder all can write, nothing in it",
         [&] { return make_folder(runtime, 0777); }, "", runtime,
         "qorl-hw: the card's folder " + folder + " lies in " + runtime +
             ", which other users can write (mode 0777): " + own_hint},
        {"a sticky runtime folder, nobody's link",
         [&] { return make_folder(runtime, 01777) || link_of_nobody(); }, "", victim,
         "qorl-hw: the card's folder " + folder + " is a symbolic link of " + them + " in " +
             runtime + ", which other users can write: remove it, or " + own_hint},
        {"QORL_SIM_STATE this user's, in a folder all can write",
         [&] { return make_folder(runtime, 0777) || make_folder(runtime + "/card", 0700); },
         runtime + "/card", runtime + "/card",
         "qorl-hw: the card's folder " + runtime + "/card lies in " + runtime +
             ", which other users can write (mode 0777): " + own_hint},
        {"this user's link to a folder in a folder all can write",
         [&] {
             return make_folder(runtime, 0700) || make_folder("/tmp/open", 0777) ||
                    make_folder("/tmp/open/card", 0700) ||
                    symlink("/tmp/open/card", folder.c_str()) != 0;
         },
         "", "/tmp/open/card",
         "qorl-hw: the card's folder " + folder +
             " lies in /tmp/open, which other users can write (mode 0777): " + own_hint},
        {"nobody's sticky runtime folder, this user's folder in it",
         [&] {
             return as_user(nobody, [&] { return make_folder(runtime, 01777); }) ||
                    make_folder(folder, 0700);
         },
         "", folder,
         "qorl-hw: the card's folder " + folder + " lies in " + runtime + ", which belongs to " +
             them + ": " + own_hint},
        {"nobody's sticky runtime folder, nothing in it",
         [&] { return as_user(nobody, [&] { return make_folder(runtime, 01777); }); }, "", runtime,
         "qorl-hw: the card's folder " + folder + " lies in " + runtime + ", which belongs to " +
             them + ": " + own_hint},
        {"a sticky runtime folder, this user's link",
         [&] { return make_folder(runtime, 01777) || symlink(victim.c_str(), folder.c_str()); }, "",
         "", ""},
        {"this user's runtime folder, this user's link",
         [&] { return make_folder(runtime, 0700) || symlink(victim.c_str(), folder.c_str()); }, "",
         "", ""},
    };
    in_own_tmp("needs root, to run user nobody", [&] {
        return failed_folder_checks(
            cases, runtime, [&] { return make_folder(victim, 0700); },
            [&] {
                return entries_of(victim).count("card.state") == 1 ? std::string()
                                                                   : "no card in " + victim;
            });
    });
}

// Under umask 000 the folder is made 0700 and its missing parents 0755,
// the default one in /tmp (here a /tmp of the test's own) as one named by
// QORL_SIM_STATE; the card's files in it are 0600.
TEST(card_folder, is_made_0700_whatever_the_umask) {
    qorl::testing::sim_environment sim;
    const std::string folder = "/tmp/qorl-sim-" + std::to_string(getuid());
    in_own_tmp("needs root, for a /tmp of the test's own", [&] {
        umask(0);
        unsetenv("XDG_RUNTIME_DIR");
        int failures = 0;
        auto expect_mode = [&](const std::string& path, mode_t mode) {
            struct stat info {};
            if (lstat(path.c_str(), &info) != 0 || (info.st_mode & 07777) != mode) {
                std::fprintf(stderr, "%s: mode %04o, not %04o\n", path.c_str(),
                             static_cast<unsigned>(info.st_mode & 07777),
                             static_cast<unsigned>(mode));
                ++failures;
            }
        };
        for (const std::string& state :
             {std::string(), std::string("/tmp/made/below/card"), std::string("/tmp/slashed/")}) {
            set_or_unset("QORL_SIM_STATE", state);
            const auto result = peek_top();
            if (result.status != 0) {
                std::fprintf(stderr, "status %d: %s\n", result.status, result.err.c_str());
                ++failures;
            }
            const std::string made = state.empty() ? folder : state;
            expect_mode(made, 0700);
            expect_mode(made + "/card.state", 0600);
            expect_mode(made + "/card.lock", 0600);
            std::filesystem::remove_all(made);  // room for the next card
        }
        expect_mode("/tmp/made", 0755);
        expect_mode("/tmp/made/below", 0755);
        return failures;
    });
}

// qorl-sim on the card in folder, in the mode a user's shell has (not
// strict: any address of a core), ended if it outlives a minute.
qorl::testing::program_result sim_tool(const std::string& folder,
                                       const std::vector<std::string>& arguments,
                                       std::map<std::string, std::string> variables = {}) {
    std::vector<std::string> words{"-s", "KILL", "60", qorl::testing::program_path("qorl-sim")};
    words.insert(words.end(), arguments.begin(), arguments.end());
    variables["QORL_SIM_STATE"] = folder;
    variables["QORL_SIM_STRICT"] = "0";
    return qorl::testing::run_program("/usr/bin/timeout", words, variables);
}

// Counts a check that failed, telling it on standard error.
struct failures {
    int count = 0;
    void expect(const qorl::testing::program_result& result, int status, const std::string& err,
                const std::string& what) {
        if (result.status != status || result.err.rfind(err, 0) != 0) {
            std::fprintf(stderr, "%s: status %d, not %d: %s\n", what.c_str(), result.status, status,
                         result.err.c_str());
            ++count;
        }
    }
    void expect(bool holds, const std::string& what) {
        if (!holds) {
            std::fprintf(stderr, "%s\n", what.c_str());
            ++count;
        }
    }
};

std::string card_file_text(const std::string& path, const std::string& kind, uid_t owner,
                           const std::string& mode, int links) {
    return path + " is " + kind + " of " + user_named(owner) + ", mode " + mode + ", with " +
           std::to_string(links) + (links == 1 ? " link" : " links") +
           ": the card takes only a regular file of this " + user_named(getuid()) +
           ", mode 0600, with one link: remove it\n";
}

// The card's files are its user's alone. A folder made 0777 (umask 0) is
// refused; user nobody meanwhile puts a card.state (a copy of a real card)
// and a card.lock of its own there, 0666, and keeps the state mapped. After
// chmod 700 each is refused in turn, named with its owner and mode, until the
// user removes it as told: nobody's copy never takes the user's write, which
// the user's own card then has.
TEST(card_folder, files_another_user_put_in_the_folder_are_never_used) {
    qorl::testing::sim_environment sim;
    const std::string folder = "/tmp/card";
    in_own_tmp(
        "needs root, to run user nobody",
        [&] {
            failures failed;
            // A card as nobody would copy it: this user's, readable by all.
            failed.expect(sim_tool("/tmp/model", {"peek", "top", "0x100"}), 0, "", "model card");
            auto copy = [](const std::string& from, const std::string& to) {
                return qorl::testing::run_program("/bin/cp", {"--sparse=always", from, to}).status;
            };
            failed.expect(copy("/tmp/model/card.state", "/tmp/copy") == 0, "not copied");
            chmod("/tmp/copy", 0644);
            std::filesystem::remove_all("/tmp/model");
            umask(0);
            make_folder(folder, 0777);
            failed.expect(
                sim_tool(folder, {"peek", "top", "0x100"}), 1,
                "qorl-hw: the card's folder " + folder +
                    " can be written by other users (mode 0777): make it 0700 (chmod 700 " +
                    folder + ") and remove what others may have put in it, or " + own_hint,
                "a folder all can write");
            const qorl::testing::ready_child planted([&] {
                if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                    return 2;
                }
                if (copy("/tmp/copy", folder + "/card.state") != 0) {
                    return 4;
                }
                const int state = ::open((folder + "/card.state").c_str(), O_RDWR | O_CLOEXEC);
                const int lock =
                    ::open((folder + "/card.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                struct stat info {};
                if (state < 0 || lock < 0 || fchmod(state, 0666) != 0 || fstat(state, &info) != 0 ||
                    mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE,
                         MAP_SHARED, state, 0) == MAP_FAILED) {
                    return 3;
                }
                return 0;
            });
            failed.expect(planted.ready(), "nobody could not plant the card");
            chmod(folder.c_str(), 0700);
            const std::vector<std::string> poke{"poke", "top", "0x100", "0xcafe1234"};
            failed.expect(sim_tool(folder, poke), 1,
                          "qorl-hw: " + card_file_text(folder + "/card.lock", "a regular file",
                                                       nobody, "0666", 1),
                          "nobody's lock");
            std::filesystem::remove(folder + "/card.lock");
            failed.expect(sim_tool(folder, poke), 1,
                          "qorl-hw: " + card_file_text(folder + "/card.state", "a regular file",
                                                       nobody, "0666", 1),
                          "nobody's state");
            failed.expect(
                qorl::testing::run_program("/usr/bin/cmp", {"/tmp/copy", folder + "/card.state"})
                        .status == 0,
                "nobody's state was written");
            std::filesystem::remove(folder + "/card.state");
            failed.expect(sim_tool(folder, poke), 0, "", "this user's own card");
            const auto peeked = sim_tool(folder, {"peek", "top", "0x100"});
            failed.expect(peeked, 0, "", "peek");
            failed.expect(peeked.out == "0xcafe1234\n", "peek printed " + peeked.out);
            return failed.count;
        },
        "256m");
}

// A file of the card that its user could have shared, by its mode or
// another name, is refused the same way: this user's own lock or state
// readable by others, or linked elsewhere too.
TEST(card_folder, a_card_file_that_is_not_its_users_alone_is_refused) {
    qorl::testing::sim_environment sim;
    const std::string folder = sim.state_folder();
    const std::string elsewhere = sim.folder().path() + "/elsewhere";
    const struct {
        const char* name;
        bool link_elsewhere;
        mode_t mode;
        std::string said;
    } cases[] = {
        {"card.lock", false, 0644,
         card_file_text(folder + "/card.lock", "a regular file", getuid(), "0644", 1)},
        {"card.lock", true, 0600,
         card_file_text(folder + "/card.lock", "a regular file", getuid(), "0600", 2)},
        {"card.state", false, 0640,
         card_file_text(folder + "/card.state", "a regular file", getuid(), "0640", 1)},
        {"card.state", true, 0600,
         card_file_text(folder + "/card.state", "a regular file", getuid(), "0600", 2)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim_tool(folder, {"peek", "top", "0x100"}).status, 0);
        const std::string path = folder + "/" + c.name;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.link_elsewhere) {
            ASSERT_EQ(link(path.c_str(), elsewhere.c_str()), 0);
        }
        const auto result = sim_tool(folder, {"peek", "top", "0x100"});
        EXPECT_EQ(result.status, 1) << c.said;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), "qorl-hw: " + c.said);
        EXPECT_EQ(result.out, "");
        std::filesystem::remove(path);
        std::filesystem::remove(elsewhere);
    }
}

// A program that holds the card's lock (stopped in a debugger, say) is
// named once the wait for it has passed its bound, rather than waited for.
TEST(card_folder, a_lock_held_past_the_bound_names_its_holder) {
    qorl::testing::sim_environment sim;
    const std::string folder = sim.state_folder();
    ASSERT_EQ(sim_tool(folder, {"peek", "top", "0x100"}).status, 0);
    const qorl::testing::ready_child holder([&] {
        const int lock = ::open((folder + "/card.lock").c_str(), O_RDWR | O_CLOEXEC);
        return lock >= 0 && flock(lock, LOCK_EX) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(holder.ready());
    const auto result = sim_tool(folder, {"peek", "top", "0x100"});
    EXPECT_EQ(result.status, 1);
    const std::string said = "qorl-hw: " + folder + "/card.lock has been held for 10 s by process ";
    EXPECT_EQ(result.err.substr(0, said.size()), said) << result.err;
    EXPECT_NE(result.err.find(" (hw-sim-test), which uses the card: let it end, or end it, and try "
                              "again\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

// Runs a program whose pid is known before it starts: prepare(pid) runs
// first. Its status (124 when it outlived a minute and was ended) and its
// standard error.
std::pair<int, std::string> run_as_pid(const std::function<int(pid_t)>& prepare,
                                       const std::string& path,
                                       const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& variables) {
    const qorl::testing::child_vectors vectors(path, arguments, variables);
    const std::string err = "/tmp/stderr-of-child";
    int go[2];
    if (pipe(go) != 0) {
        return {-1, ""};
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int none = ::open("/dev/null", O_WRONLY);
        if (::read(go[0], &byte, 1) != 1 || out < 0 || dup2(out, 2) != 2 || none < 0 ||
            dup2(none, 1) != 1) {
            _exit(126);
        }
        execve(path.c_str(), vectors.argv.data(), vectors.envp.data());
        _exit(127);
    }
    ::close(go[0]);
    const bool prepared = prepare(child) == 0;
    if (!prepared) {
        kill(child, SIGKILL);
    }
    ssize_t ignored = ::write(go[1], "1", 1);
    (void)ignored;
    ::close(go[1]);
    int status = 0;
    for (int wait = 0; wait < 6000 && waitpid(child, &status, WNOHANG) == 0; ++wait) {
        usleep(10000);
    }
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return {124, file_text(err)};
    }
    return {prepared ? qorl::testing::exit_status(status) : -1, file_text(err)};
}

// QORL_SIM_API_CALLS is written as the trace is: in a folder that others can
// write, user nobody's FIFOs and links planted for the next program's pid
// are refused in one line each, and the program ends as it would; a link in
// a folder others can write, on the way to the calls folder, is not followed.
TEST(card_folder, the_calls_of_a_test_go_to_this_users_own_files_alone) {
    qorl::testing::sim_environment sim;
    const std::string victim = "/tmp/victim";
    in_own_tmp("needs root, to run user nobody", [&] {
        failures failed;
        make_folder("/tmp/calls", 01777);
        make_folder("/tmp/open", 0777);
        make_folder(victim, 0700);
        std::ofstream(victim + "/faults") << "this user's file\n";
        if (as_user(nobody, [&] { return symlink(victim.c_str(), "/tmp/open/sub"); }) != 0) {
            return 1;
        }
        const struct {
            std::string calls;
            std::function<int(pid_t)> plant;  // as nobody
            std::vector<std::string> said;
        } cases[] = {
            {"/tmp/calls",
             [&](pid_t pid) {
                 const std::string end = "." + std::to_string(pid);
                 return static_cast<int>(mkfifo(("/tmp/calls/calls" + end).c_str(), 0666) != 0 ||
                                         symlink((victim + "/faults").c_str(),
                                                 ("/tmp/calls/faults" + end).c_str()) != 0);
             },
             {"/tmp/calls/faults.PID is a symbolic link in a folder other users can write, which "
              "is not followed",
              "/tmp/calls/calls.PID is not a regular file"}},
            {"/tmp/calls",
             [](pid_t pid) {
                 std::ofstream("/tmp/calls/faults." + std::to_string(pid)) << "nobody's\n";
                 return 0;
             },
             {"/tmp/calls/faults.PID belongs to " + user_named(nobody) +
              ", in a folder other users can write"}},
            {"/tmp/open/sub",
             [](pid_t) { return 0; },
             {"/tmp/open/sub is a symbolic link in a folder other users can write, which is not "
              "followed"}},
        };
        for (const auto& c : cases) {
            pid_t ran = 0;
            const auto [status, err] = run_as_pid(
                [&](pid_t pid) {
                    ran = pid;
                    return as_user(nobody, [&] { return c.plant(pid); });
                },
                qorl::testing::program_path("qorl-sim"), {"tree"},
                {{"QORL_SIM_STATE", "/tmp/card"},
                 {"QORL_SIM_API_CALLS", c.calls},
                 {"QORL_SIM_API_FAULTS", "qorl_hw_count_accelerators=EIO"}});
            // Ended as it ends with the fault alone, and at once.
            failed.expect(status == 1, c.calls + ": status " + std::to_string(status) + ": " + err);
            for (std::string line : c.said) {
                if (const size_t pid = line.find("PID"); pid != std::string::npos) {
                    line.replace(pid, 3, std::to_string(ran));
                }
                line = "qorl-hw: QORL_SIM_API_CALLS=" + c.calls + ": " + line + "\n";
                failed.expect(err.find(line) != std::string::npos,
                              c.calls + ": no \"" + line + "\" in " + err);
            }
            for (const auto& name : entries_of("/tmp/calls")) {
                std::filesystem::remove("/tmp/calls/" + name);
            }
        }
        failed.expect(file_text(victim + "/faults") == "this user's file\n",
                      "written through nobody's link");
        failed.expect(entries_of(victim) == std::set<std::string>{"faults"},
                      "made through nobody's link");
        return failed.count;
    });
}

// A link in the middle of a path, in a folder another user can write,
// steers neither the trace nor the card's folder: user nobody's sub ->
// /tmp/private in /tmp/open (0777) is not followed, and nothing is made in
// this user's private folder; a folder of the card's path that others can
// write is refused wherever it lies on the path. This user's own link in
// /tmp (sticky) is followed.
TEST(card_folder, a_link_in_the_middle_of_a_path_is_judged_as_the_last) {
    qorl::testing::sim_environment sim;
    const std::string own = "/tmp/private";
    in_own_tmp("needs root, to run user nobody", [&] {
        failures failed;
        auto prepare = [&] {
            for (const auto& name : entries_of("/tmp")) {
                std::filesystem::remove_all("/tmp/" + name);
            }
            return make_folder(own, 0700) || make_folder("/tmp/open", 0777) ||
                   as_user(nobody, [&] { return symlink(own.c_str(), "/tmp/open/sub"); }) ||
                   symlink(own.c_str(), "/tmp/mine");
        };
        const struct {
            std::string trace;
            std::string said;  // empty: written
        } traces[] = {
            {"/tmp/open/sub/trace.txt",
             "/tmp/open/sub is a symbolic link in a folder other users can write, which is not "
             "followed"},
            {"/tmp/open/sub/../private/trace.txt",
             "/tmp/open/sub is a symbolic link in a folder other users can write, which is not "
             "followed"},
            {"/tmp/mine/trace.txt", ""},
        };
        for (const auto& c : traces) {
            failed.expect(prepare() == 0, "not prepared");
            const auto result = sim_tool("/tmp/card", {"poke", "top", "0x100", "0x1"},
                                         {{"QORL_SIM_TRACE", c.trace}});
            const std::string said =
                c.said.empty() ? "" : "qorl-hw: QORL_SIM_TRACE=" + c.trace + ": " + c.said + "\n";
            failed.expect(result, 0, said, c.trace);
            failed.expect(result.err == said, c.trace + ": said " + result.err);
            failed.expect(entries_of(own) == (c.said.empty() ? std::set<std::string>{"trace.txt"}
                                                             : std::set<std::string>{}),
                          c.trace + ": the private folder's entries");
        }
        const std::vector<folder_case> folders = {
            {"through nobody's link in a folder all can write", [] { return 0; },
             "/tmp/open/sub/card", own,
             "qorl-hw: the card's folder /tmp/open/sub/card lies in /tmp/open, which other users "
             "can write (mode 0777): " +
                 own_hint},
            {"below this user's folder in a folder all can write",
             [&] { return make_folder("/tmp/open/mine", 0700); }, "/tmp/open/mine/card",
             "/tmp/open/mine",
             "qorl-hw: the card's folder /tmp/open/mine/card lies in /tmp/open, which other users "
             "can write (mode 0777): " +
                 own_hint},
            {"through this user's link in /tmp", [] { return 0; }, "/tmp/mine/card", "", ""},
        };
        return failed.count +
               failed_folder_checks(folders, "", prepare, [] { return std::string(); });
    });
}

// A link that user nobody puts in the default folder's place and takes away
// again, over and over, is named whenever the tool meets it, never an
// error of a look that found it gone ("Not a directory"): each run either
// makes the folder (the link gone then) or says it is a link.
TEST(card_folder, a_link_put_and_taken_away_under_the_tool_is_named) {
    qorl::testing::sim_environment sim;
    const std::string folder = "/tmp/qorl-sim-" + std::to_string(getuid());
    in_own_tmp("needs root, to run user nobody", [&] {
        failures failed;
        unsetenv("QORL_SIM_STATE");
        unsetenv("XDG_RUNTIME_DIR");
        const qorl::testing::ready_child swapper(
            [] {
                return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0 &&
                               make_folder("/tmp/nobodys", 0700) == 0
                           ? 0
                           : 1;
            },
            [&] {
                if (symlink("/tmp/nobodys", folder.c_str()) == 0) {
                    unlink(folder.c_str());
                }
            });
        failed.expect(swapper.ready(), "no swapper");
        const std::string link = "qorl-hw: the card's folder " + folder +
                                 " is a symbolic link (of " + user_named(nobody) +
                                 "), which the card does not follow there: remove it, or " +
                                 own_hint;
        for (int run = 0; run < 60; ++run) {
            const auto result = peek_top();
            if (result.status == 0) {
                std::filesystem::remove_all(folder);
                continue;
            }
            failed.expect(result, 1, link, "run " + std::to_string(run));
        }
        failed.expect(entries_of("/tmp/nobodys").empty(), "made in nobody's folder");
        return failed.count;
    });
}

}  // namespace
}  // namespace qorl::sim::testing

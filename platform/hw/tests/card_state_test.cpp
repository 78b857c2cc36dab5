// The card's state as a shared resource: users and names beyond the old
// limits, a card in use that another description would replace, a state file
// that is removed, damaged or finds the disk full, reloads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card.h"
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
    if (status == no_mount_here) {
        GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(status, 0);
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
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> writes;
    while (std::getline(file, line)) {
        if (line.rfind("W plain", 0) == 0) {
            writes.push_back(line);
        }
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"W plain 0x4 0 8 0x0", "W plain 0x4 0 8 0x1",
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
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> writes;
    while (std::getline(file, line)) {
        if (line.rfind("W plain", 0) == 0) {
            writes.push_back(line);
        }
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"W plain 0x4 0 8 0x1", "W plain 0x4 0 8 0x2",
                                                "W plain 0x4 0 8 0x3"}));
}

}  // namespace
}  // namespace qorl::sim::testing

/*
 * Checks that a lock named after a purpose and a board's MMIO identifier keeps other processes
 * out. A holder owns the lock in a child process while the test tries the same one through
 * qorl::bsp::mutex. The holder's first line has to say "locked" before the test goes on, or the
 * outcome would depend on timing. Locks built by refusing throw at once when the name is taken,
 * while a plain one waits. The last tests make single library calls fail and check the error that
 * comes out.
 */
#include "mutex/mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "boards.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::testing::accelerator_at;

// bsp-lock-holder in a process of its own, holding one lock until released
// (its standard input closed) or killed.
class holder {
  public:
    // Returns only after the child has printed its first line or closed its output, so line() is
    // final and, if it reads "locked", the lock is held.
    holder(int index, std::string const& purpose) {
        static std::string const path = qorl::testing::program_path("bsp-lock-holder");
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        std::string const number = std::to_string(index);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must not keep the write end of its own input: it would then never see the
            // end of input that tells it to release.
            close(in[1]);
            close(out[0]);
            execl(path.c_str(), path.c_str(), number.c_str(), purpose.c_str(), nullptr);
            // Reached only if execl fails. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
        close(in[0]);
        // With this copy closed, the read below returns 0 if the child ends without a newline,
        // instead of blocking forever.
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // Its first line: "locked", or why not.
        char c;
        while (read(output_, &c, 1) == 1 && c != '\n') {
            line_ += c;
        }
    }
    // After release() or kill_now() both input_ and pid_ are -1, so only the output pipe is left
    // to close.
    ~holder() {
        release();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    std::string const& line() const { return line_; }
    // Ends the hold normally and waits for the process.
    int release() {
        // A second call, or one after kill_now(), has no process to wait for and gives -1. So does
        // a process ended by a signal, further down.
        if (input_ < 0) {
            return -1;
        }
        close(input_);
        input_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_now() {
        // SIGKILL cannot be caught, so the child gets no chance to unlock. Waiting for it here
        // means the process is gone when the caller tries the lock.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close(input_);
        input_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string line_;
};

class named_lock : public ::testing::Test {
  protected:
    // The tests need accelerators 0 and 1 with an MMIO and accelerator 2 without one.
    qorl::testing::sim_environment sim_{qorl::bsp::testing::board("boards")};
};

qorl::bsp::mutex refusing(std::string const& purpose, int index) {
    qorl::bsp::mutex lock(purpose, accelerator_at(index));
    lock.set_fail_on_locked("board board" + std::to_string(index) +
                            " is already used to flash a firmware");
    return lock;
}

TEST_F(named_lock, name_from_purpose_and_mmio_identifier) {
    qorl::hw::v5::accelerator const accelerator(accelerator_at(0));
    auto const mmios = accelerator.enumerate_mmios();
    // The name is a fixed prefix, the purpose and the MMIO's identifier joined by dashes:
    // "qorl-bsp-", "firmware", "-", "bsp-0000-bar0".
    EXPECT_EQ(qorl::bsp::get_mutex_name("firmware", mmios.at(0)),
              "qorl-bsp-firmware-bsp-0000-bar0");
}

TEST_F(named_lock, second_flash_of_a_board_is_refused_at_once) {
    holder first(0, "firmware");
    ASSERT_EQ(first.line(), "locked");
    auto second = refusing("firmware", 0);
    try {
        second.lock();
        ADD_FAILURE() << "locked twice";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "board board0 is already used to flash a firmware");
    }
    // The lock built from a core of the same board is the same lock.
    qorl::hw::v5::accelerator const accelerator(accelerator_at(0));
    qorl::hw::v5::mmio const region(accelerator.enumerate_mmios().at(0));
    qorl::hw::v5::core_tree const tree(region);
    qorl::bsp::mutex from_core("firmware", tree.root());
    from_core.set_fail_on_locked("busy");
    EXPECT_THROW(from_core.lock(), std::runtime_error);
    // release() waits for the process to end, so the lock() that follows does not race with it.
    EXPECT_EQ(first.release(), 0);
    second.lock();
    second.unlock();
}

TEST_F(named_lock, other_boards_and_purposes_are_never_blocked) {
    holder first(0, "firmware");
    ASSERT_EQ(first.line(), "locked");
    // Board 0 is held for "firmware". The pairs change the purpose, then the board, then both; a
    // clash would make lock() throw and fail the test.
    for (auto [purpose, index] :
         {std::pair{"bmc-alveo", 0}, std::pair{"firmware", 1}, std::pair{"bmc-bittware", 1}}) {
        SCOPED_TRACE(std::string(purpose) + " " + std::to_string(index));
        auto other = refusing(purpose, index);
        other.lock();
        other.unlock();
    }
}

TEST_F(named_lock, a_killed_holder_frees_the_lock) {
    holder first(1, "firmware");
    ASSERT_EQ(first.line(), "locked");
    auto second = refusing("firmware", 1);
    EXPECT_THROW(second.lock(), std::runtime_error);
    first.kill_now();
    // No cleanup step stands between the kill and this lock(), which would throw if the name were
    // still taken.
    second.lock();
    second.unlock();
}

TEST_F(named_lock, a_waiting_lock_waits_for_the_holder) {
    holder first(0, "bmc-bittware");
    ASSERT_EQ(first.line(), "locked");
    // Built without set_fail_on_locked, so lock() blocks instead of throwing.
    qorl::bsp::mutex waiting("bmc-bittware", accelerator_at(0));
    std::atomic<bool> taken = false;
    std::thread waiter([&] {
        std::lock_guard<qorl::bsp::mutex> guard(waiting);
        taken = true;
    });
    // Gives the waiter time to reach lock(). A slow start cannot make the check below fail; it
    // only makes it less telling.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken);
    EXPECT_EQ(first.release(), 0);
    waiter.join();
    EXPECT_TRUE(taken);
}

TEST_F(named_lock, an_exception_in_a_transaction_releases_the_lock) {
    auto lock = refusing("firmware", 0);
    try {
        std::lock_guard<qorl::bsp::mutex> guard(lock);
        throw std::runtime_error("transaction failed");
    } catch (std::runtime_error const&) {
    }
    // The guard released the lock while the exception unwound. Another process taking it proves
    // that, with the lock object itself still alive.
    holder other(0, "firmware");
    EXPECT_EQ(other.line(), "locked");
}

TEST_F(named_lock, refusals_before_any_hardware_access) {
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_uid", ENOENT, 1), 0);
    try {
        qorl::bsp::mutex lock("firmware", accelerator_at(0));
        ADD_FAILURE() << "built";
    } catch (std::system_error const& error) {
        EXPECT_STREQ(error.what(), "Error getting MMIO UID: No such file or directory");
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
    // An accelerator without MMIO.
    try {
        qorl::bsp::mutex lock("firmware", accelerator_at(2));
        ADD_FAILURE() << "built";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Could not find an MMIO for this accelerator");
    }
    // A library that cannot make the mutex.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_shared_mutex_create", ENOSPC, 1), 0);
    try {
        qorl::bsp::mutex lock("firmware", accelerator_at(0));
        ADD_FAILURE() << "built";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOSPC, std::generic_category()));
    }
}

TEST_F(named_lock, a_failing_try_is_a_system_error) {
    auto lock = refusing("firmware", 0);
    // The fault is used up by the lock() below; the one on the moved object must succeed again.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_shared_mutex_trylock", EINVAL, 1), 0);
    try {
        lock.lock();
        ADD_FAILURE() << "locked";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(EINVAL, std::generic_category()));
    }
    // Moved, the lock still works and the source holds nothing.
    qorl::bsp::mutex moved = std::move(lock);
    // A null handle in the source leaves the moved object as the only owner.
    EXPECT_EQ(lock.shared_mutex.handle, nullptr);
    moved.lock();
    moved.unlock();
}

}  // namespace

// What the card shares between processes: registers, core locks, named
// mutexes and the users of an accelerator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "card.h"
#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

// A child that runs body, reports its status, then waits to be killed (or
// exits with body's status when it is not 0).
using child = qorl::testing::ready_child;

TEST(processes, a_register_written_in_one_process_is_read_in_another) {
    // The board is set up before the child starts, so both processes work on the same description.
    qorl::testing::sim_environment sim(test_board());
    // The writer opens the card itself, from a fresh start of the library.
    int status = qorl::testing::exit_status_of([] {
        qorl_sim_reload();
        opened card;
        // Bits 8 to 23 from address 0x40 are the bytes 0x41 and 0x42: 0xbeef puts 0xef in the
        // first and 0xbe in the second.
        qorl_hw_register_description field{0x40, 8, 16};
        return qorl_hw_write(card.core("plain"), &field, 0xbeef) == 0 ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    // The reading side starts afresh too, so the value can't come from anything this process's
    // library held before.
    qorl_sim_reload();
    opened card;
    qorl_hw_register_description field{0x40, 8, 16};
    uint64_t value = 0;
    ASSERT_EQ(qorl_hw_read(card.core("plain"), &field, &value), 0);
    EXPECT_EQ(value, 0xbeefu);
}

TEST(processes, a_core_lock_excludes_others_until_its_holder_dies) {
    qorl::testing::sim_environment sim(test_board());
    opened card;
    qorl_hw_core* dev = card.core("dev");
    // The child locks through the handle opened here, yet the lock belongs to the child's process:
    // this process's unlock through the same handle fails with EPERM.
    child holder([dev] { return qorl_hw_core_lock(dev) == 0 ? 0 : 1; });
    ASSERT_EQ(holder.status(), 0);
    // Cleared first, so that EBUSY below can come only from the try.
    errno = 0;
    EXPECT_EQ(qorl_hw_core_try_lock(dev), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(qorl_hw_core_unlock(dev), -1);  // not ours
    EXPECT_EQ(errno, EPERM);
    // Other cores are free.
    EXPECT_EQ(qorl_hw_core_try_lock(card.core("plain")), 0);
    EXPECT_EQ(qorl_hw_core_unlock(card.core("plain")), 0);
    // A waiter blocks until the holder dies, then holds the core.
    std::atomic<bool> held{false};
    // Plain ints will do for these two, as they are read only after the join. The flag is atomic
    // because this thread loads it while the waiter may be running.
    int locked = -1;
    int unlocked = -1;
    std::thread waiter([&] {
        locked = qorl_hw_core_lock(dev);
        held = true;
        unlocked = qorl_hw_core_unlock(dev);
    });
    // This can't race with the waiter: whether it already blocks or has yet to start, the holder
    // lives until the next line.
    EXPECT_FALSE(held.load());
    // The kill must come before the join, since the waiter returns only once the holder is gone;
    // the other way round the test would hang.
    holder.kill_and_wait();
    waiter.join();
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(unlocked, 0);
}

TEST(processes, a_named_mutex_excludes_others_until_its_holder_dies) {
    // No card is opened in this test: a named mutex needs only its name.
    qorl::testing::sim_environment sim;
    qorl_hw_shared_mutex* mutex = qorl_hw_shared_mutex_create("flash bar0");
    ASSERT_NE(mutex, nullptr);
    // The child makes a handle of its own, so the name alone ties the two handles to one mutex.
    child holder([] {
        qorl_hw_shared_mutex* own = qorl_hw_shared_mutex_create("flash bar0");
        return own != nullptr && qorl_hw_shared_mutex_lock(own) == 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.status(), 0);
    EXPECT_EQ(qorl_hw_shared_mutex_trylock(mutex), -1);
    EXPECT_EQ(errno, EBUSY);
    qorl_hw_shared_mutex* other = qorl_hw_shared_mutex_create("another purpose");
    EXPECT_EQ(qorl_hw_shared_mutex_trylock(other), 0);
    EXPECT_EQ(qorl_hw_shared_mutex_unlock(other), 0);
    // The first unlock gave the mutex up, so a second one is refused just like the unlock of a
    // mutex that another process holds.
    EXPECT_EQ(qorl_hw_shared_mutex_unlock(other), -1);
    EXPECT_EQ(errno, EPERM);
    holder.kill_and_wait();
    // A try is enough here, with no blocking lock, because the holder's death has already been
    // waited for.
    EXPECT_EQ(qorl_hw_shared_mutex_trylock(mutex), 0);
    EXPECT_EQ(qorl_hw_shared_mutex_unlock(mutex), 0);
    qorl_hw_shared_mutex_destroy(other);
    qorl_hw_shared_mutex_destroy(mutex);
}

// A holder that ends by exit, its library let go on the way out, holding a
// core lock (its unlock failed) and a named mutex: the next process takes
// both at once.
TEST(processes, a_holder_that_exits_leaves_its_locks_to_the_next_process) {
    qorl::testing::sim_environment sim(test_board());
    opened card;
    qorl_hw_core* dev = card.core("dev");
    qorl_sim_fault fault{};
    fault.kind = QORL_SIM_FAULT_UNLOCK;
    fault.error = EPERM;
    // One failure only: the child's unlock uses it up, though the fault was added in this process,
    // and the unlock of dev at the end of the test then succeeds.
    fault.count = 1;
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_find_core("dev"), &fault), 0);
    qorl_hw_shared_mutex* mutex = qorl_hw_shared_mutex_create("flash bar0");
    ASSERT_NE(mutex, nullptr);
    // A plain fork, as a ready child would wait to be killed, while this one must end by its own
    // exit.
    pid_t pid = fork();
    if (pid == 0) {
        // A card of its own, which the library lets go at exit.
        qorl_sim_reload();
        bool held = false;
        {
            opened own;
            qorl_hw_core* core = own.core("dev");
            qorl_hw_shared_mutex* named = qorl_hw_shared_mutex_create("flash bar0");
            // The order matters: errno is read right after the failed unlock, before another call
            // can change it, and the mutex is locked last. A step that goes wrong leaves held
            // false, which the parent sees as status 1.
            held = qorl_hw_core_lock(core) == 0 && qorl_hw_core_unlock(core) == -1 &&
                   errno == EPERM && named != nullptr && qorl_hw_shared_mutex_lock(named) == 0;
            qorl_hw_shared_mutex_destroy(named);
        }
        // std::exit runs the exit handlers and static destructors, which _exit or a kill would
        // skip; the library's letting go on the way out is what this test is about.
        std::exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status below has a meaning only for a process that exited, not for one ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(qorl_hw_core_try_lock(dev), 0);
    EXPECT_EQ(qorl_hw_core_unlock(dev), 0);
    EXPECT_EQ(qorl_hw_shared_mutex_trylock(mutex), 0);
    EXPECT_EQ(qorl_hw_shared_mutex_unlock(mutex), 0);
    qorl_hw_shared_mutex_destroy(mutex);
}

TEST(processes, users_are_the_other_live_processes) {
    qorl::testing::sim_environment sim;
    opened card;
    // The caller has the accelerator open itself and still counts 0, so it leaves itself out.
    EXPECT_EQ(qorl_hw_accelerator_count_users(card.descriptor()), 0);
    {
        child user([] {
            qorl_sim_reload();
            // Nothing deletes the object, so the accelerator stays open after the body returns. A
            // local one would close it before the parent counts.
            static opened* kept = new opened;  // stays open until killed
            return kept->accelerator() != nullptr ? 0 : 1;
        });
        ASSERT_EQ(user.status(), 0);
        EXPECT_EQ(qorl_hw_accelerator_count_users(card.descriptor()), 1);
    }
    // The child's life ends with the block above, and its use of the accelerator must go with it.
    EXPECT_EQ(qorl_hw_accelerator_count_users(card.descriptor()), 0);
}

TEST(processes, the_state_survives_a_reload_and_goes_with_a_reset) {
    qorl::testing::sim_environment sim(test_board());
    qorl_hw_register_description field{0x0, 0, 32};
    {
        // The card is closed before the reload, so the 7 has to last with no handle open.
        opened card;
        ASSERT_EQ(qorl_hw_write(card.core("plain"), &field, 7), 0);
    }
    qorl_sim_reload();
    uint64_t value = 0;
    ASSERT_EQ(qorl_sim_peek(qorl_sim_find_core("plain"), &field, &value), 0);
    EXPECT_EQ(value, 7u);
    // A reset goes back to the description, not to zeros throughout: plain's word falls from 7 to
    // 0, while dev's operand is 5.
    ASSERT_EQ(qorl_sim_reset(), 0);
    ASSERT_EQ(qorl_sim_peek(qorl_sim_find_core("plain"), &field, &value), 0);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(qorl_sim_peek(qorl_sim_find_core("dev"), &operand, &value), 0);
    EXPECT_EQ(value, 5u);  // init values again
}

TEST(processes, a_changed_description_makes_a_new_card) {
    qorl::testing::sim_environment sim(test_board());
    qorl_hw_register_description field{0x0, 0, 32};
    ASSERT_EQ(qorl_sim_poke(qorl_sim_find_core("plain"), &field, 7), 0);
    std::string changed = test_board();
    // The text must occur in the board: if find gave npos, replace would throw std::out_of_range.
    changed.replace(changed.find("2.5.7"), 5, "2.5.8");
    // The variable has to be set before the reload, which is when the library takes up the new
    // description. setenv copies the path, so the temporary string may go.
    setenv("QORL_SIM_BOARD", sim.folder().write("board.json", changed).c_str(), 1);
    qorl_sim_reload();
    // 9 is neither the old value nor the expected one, so a peek that stored nothing would show.
    uint64_t value = 9;
    ASSERT_EQ(qorl_sim_peek(qorl_sim_find_core("plain"), &field, &value), 0);
    EXPECT_EQ(value, 0u);
}

TEST(processes, accelerator_reset_restores_reset_values) {
    qorl::testing::sim_environment sim(test_board());
    opened card;
    qorl_hw_register_description field{0x0, 0, 32};
    ASSERT_EQ(qorl_hw_write(card.core("plain"), &field, 7), 0);
    ASSERT_EQ(qorl_hw_write(card.core("dev"), &operand, 8), 0);
    // This reset goes through the open card, and the core handles taken from it are used again
    // afterwards.
    ASSERT_EQ(qorl_hw_accelerator_reset(card.descriptor()), 0);
    uint64_t value = 1;
    ASSERT_EQ(qorl_hw_read(card.core("plain"), &field, &value), 0);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(qorl_hw_read(card.core("dev"), &operand, &value), 0);
    EXPECT_EQ(value, 5u);
    // The test never wrote the page count, so this shows that the reset puts back init values even
    // in fields left alone.
    ASSERT_EQ(qorl_hw_read(card.core("dev"), &page_count, &value), 0);
    EXPECT_EQ(value, test_pages);
}

}  // namespace
}  // namespace qorl::sim::testing

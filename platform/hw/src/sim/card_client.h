// The card process as a program sees it (card_client.cpp): the program counts
// itself among the card's programs, starts the card process when none serves
// and watches that it still does, wakes its threads (knowing which thread
// serves which group) and hands it kernel sockets. It works on the card
// process's records in the state (card_process_state, state.h), placed there
// each time the state is mapped.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qorl::sim {

struct card_process_state;
class state_file;

class card_client {
  public:
    explicit card_client(const state_file& file) : file_(file) {}
    card_client(const card_client&) = delete;
    card_client& operator=(const card_client&) = delete;
    // Leaves the card's programs and closes this process's socket.
    ~card_client();

    // The card process's records in the state now mapped, and the board's lock
    // that guards its list of programs (null: nothing mapped).
    void place(card_process_state* state, pthread_mutex_t* board_lock) {
        state_ = state;
        board_lock_ = board_lock;
    }
    card_process_state* state() const { return state_; }
    // This process is the card process: it starts none, and wakes its own
    // threads.
    void serve_as_card_process() { is_card_process_ = true; }
    bool is_card_process() const { return is_card_process_; }

    // The groups the card process serves (of groups, one a core), each given
    // a rank: those with c2a rings first, then those with tickers.
    void set_groups(size_t groups, const std::vector<uint32_t>& c2a_groups,
                    const std::vector<uint32_t>& ticker_groups);
    uint32_t served_groups() const { return served_groups_; }
    // The card process's thread of a group, of threads serving.
    uint32_t thread_of_group(uint32_t group, uint32_t threads) const;

    // The card process serving the card, 0 when none does (this process
    // then does the card's work itself).
    pid_t card_process() const;
    // Whether a card process this process relies on serves, as last seen.
    bool relied_on() const { return card_pid_.load(std::memory_order_relaxed) != 0; }
    // The live card process of the state as it stands, 0 for none.
    pid_t serving_process() const;
    bool card_running(pid_t pid) const;

    // Counts this process among the card's programs, or no longer.
    void attach();
    void detach();
    // This process's program, counted as the card's now (at open).
    void attached_as_opened();
    // After the card is made anew: its card process is not this one's.
    void forget_card_process() { card_pid_.store(0); }
    // Looks for the card process, and starts it (start) when none serves: by
    // the first program that sends on a core's stream or hands it a socket;
    // until then, and when it cannot start, each program does the card's
    // work itself.
    void ensure_card_process(bool start);
    // The same, at most every 100 ms.
    void watch_card_process(bool start);
    // The look that a send or poll takes, when due by the coarse clock (it
    // lags the fine one by at most a tick).
    void watch_card_process_at(uint64_t coarse, bool start) {
        if (coarse < next_watch_us_.load(std::memory_order_relaxed) ||
            (!start && coarse < next_quiet_watch_us_.load(std::memory_order_relaxed))) {
            return;
        }
        watch_card_process(start);
        // None to look for: the next look that starts none is due a tenth of
        // a second on.
        if (!start && next_watch_us_.load(std::memory_order_relaxed) <= coarse) {
            next_quiet_watch_us_.store(coarse + watch_pause_us, std::memory_order_relaxed);
        }
    }

    // Wakes the card process's thread of the due work when it sleeps past
    // due_us.
    void wake_card(uint64_t due_us = 0);
    // Wakes the card process's thread that serves the group (its c2a rings,
    // its engines waiting for room) when it sleeps: no system call else.
    void wake_group(uint32_t group);
    void wake_thread(uint32_t thread);
    // Hands a kernel socket to the card process, for the on_socket hook of
    // the core's model in slot: whether it was handed (the caller closes its
    // descriptor).
    bool hand_to_card(int core, int slot, int fd, const void* note, size_t size);

  private:
    static constexpr uint64_t watch_pause_us = 100000;

    void start_card_process();
    int send_to_card(const void* message, size_t size, int fd);

    const state_file& file_;  // its folder names the card's socket
    card_process_state* state_ = nullptr;
    pthread_mutex_t* board_lock_ = nullptr;
    bool is_card_process_ = false;
    std::atomic<pid_t> card_pid_{0};  // the card process this process relies on
    std::atomic<uint64_t> next_watch_us_{0};
    std::atomic<uint64_t> next_quiet_watch_us_{0};
    uint64_t no_spawn_until_us_ = 0;  // after a failed start
    int client_slot_ = -1;
    pid_t client_pid_ = 0;  // the process counted as a program of the card
    int wake_socket_ = -1;  // this process's, to reach the card process
    pid_t wake_pid_ = 0;    // whose it is (a fork copies it)
    std::mutex wake_mutex_;
    // Each group's place among the groups the card process serves, -1 for
    // the others; and the thread of each group for each count of threads
    // serving, so that a send looks it up rather than divide.
    std::vector<int32_t> group_rank_;
    std::vector<uint8_t> group_thread_;
    uint32_t served_groups_ = 0;
};

}  // namespace qorl::sim

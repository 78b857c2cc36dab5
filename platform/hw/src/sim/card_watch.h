// A watch of the card process from a program (qorl_sim_watch_start, sim.h):
// the tests' word that the card never sat on work. A serving thread that did
// no round for longer than the limit while one of its groups' c2a rings held
// a message, or thread 0 while the card's socket held a socket, is a stall:
// it was not woken, or it was woken and did not get a processor. A serving
// thread never sleeps while its c2a rings hold a message (card_server.h), so
// a message that waits is always a round's work. The watch reads what the
// card process counts for it (card_thread_rounds, the sockets handed and
// taken: state.h), every few milliseconds, on a thread of its own.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorl::sim {

class card;

class card_watch {
  public:
    card_watch(std::shared_ptr<card> watched, uint64_t limit_us);
    ~card_watch();
    card_watch(const card_watch&) = delete;
    card_watch& operator=(const card_watch&) = delete;
    // Ends the watch: a line a stall seen, none when there was none.
    std::vector<std::string> end();

  private:
    struct thread_look {
        uint64_t rounds = 0;
        uint64_t waiting_since = 0;  // 0: no work seen waiting at these rounds
        size_t stall = SIZE_MAX;     // the stall it is in, while it lasts
    };
    struct stall {
        uint32_t thread = 0;
        std::string waiting;  // what waited
        uint64_t longest_us = 0;
    };
    void run();
    void look(uint64_t now);
    // What waits for the serving thread: empty when nothing does.
    std::string waiting_for(uint32_t thread, uint32_t threads) const;
    std::string group_text(uint32_t group) const;

    std::shared_ptr<card> card_;
    const uint64_t limit_us_;
    pid_t pid_ = 0;
    uint64_t started_ = 0;
    std::vector<thread_look> looks_;
    std::vector<stall> stalls_;
    std::mutex mutex_;
    std::condition_variable stop_wait_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qorl::sim

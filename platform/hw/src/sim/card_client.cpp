// The card process as the programs see it: they count themselves as its
// programs, start it when none serves and watch that it still does, wake its
// threads and hand it their kernel sockets.
#include "sim/card_client.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qorl/log/log.h"
#include "sim/card_messages.h"
#include "sim/card_process.h"
#include "sim/card_server.h"
#include "sim/model_context.h"
#include "sim/rings.h"
#include "sim/state.h"

extern char** environ;

namespace qorl::sim {

namespace {

constexpr uint64_t watch_interval_us = 100000;  // how often a program looks for the card process
constexpr uint64_t failed_start_pause_us = 5000000;

// The card process's program: beside the library, in its qorl-hw-c folder.
std::string helper_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qorl_sim_card_main), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
    return folder + "/qorl-hw-c/qorl-sim-card";
}

}  // namespace

card_client::~card_client() {
    detach();
    if (wake_socket_ >= 0 && wake_pid_ == current_process()) {
        close(wake_socket_);
    }
}

static_assert(card_threads_limit <= UINT8_MAX + 1, "a thread's index is a byte");

void card_client::set_groups(size_t groups, const std::vector<uint32_t>& c2a_groups,
                             const std::vector<uint32_t>& ticker_groups) {
    group_rank_.assign(groups, -1);
    int32_t rank = 0;
    for (const auto* list : {&c2a_groups, &ticker_groups}) {
        for (uint32_t group : *list) {
            if (group < group_rank_.size() && group_rank_[group] < 0) {
                group_rank_[group] = rank++;
            }
        }
    }
    served_groups_ = static_cast<uint32_t>(rank);
    group_thread_.assign((card_threads_limit + 1) * groups, 0);
    for (uint32_t threads = 2; threads <= card_threads_limit; ++threads) {
        for (size_t group = 0; group < groups; ++group) {
            if (group_rank_[group] >= 0) {
                group_thread_[threads * groups + group] = static_cast<uint8_t>(
                    1 + static_cast<uint32_t>(group_rank_[group]) % (threads - 1));
            }
        }
    }
}

// Thread 0 keeps the housekeeping, the card's socket, the due work that
// comes later than soon (it sleeps until then) and the groups no other
// serves; the groups served share the others.
uint32_t card_client::thread_of_group(uint32_t group, uint32_t threads) const {
    const size_t groups = group_rank_.size();
    threads = std::min(threads, card_threads_limit);
    if (threads <= 1 || group >= groups) {
        return 0;
    }
    return group_thread_[threads * groups + group];
}

pid_t card_client::card_process() const {
    return is_card_process_ ? 0 : card_pid_.load(std::memory_order_relaxed);
}

bool card_client::card_running(pid_t pid) const {
    uint64_t started = 0;
    return process_running(pid, &started) &&
           started == __atomic_load_n(&state_->started, __ATOMIC_ACQUIRE);
}

pid_t card_client::serving_process() const {
    pid_t pid = __atomic_load_n(&state_->pid, __ATOMIC_ACQUIRE);
    return card_running(pid) ? pid : 0;
}

void card_client::attach() {
    const auto me = static_cast<int32_t>(current_process());
    auto* clients = state_->clients;
    mutex_guard guard(board_lock_);
    if (!guard) {
        return;
    }
    for (int slot = 0; slot < client_slots; ++slot) {
        int32_t pid = clients[slot];
        if (pid == me) {
            client_slot_ = slot;
            return;
        }
    }
    for (int slot = 0; slot < client_slots; ++slot) {
        int32_t pid = clients[slot];
        if (pid == 0 || !process_running(pid)) {
            __atomic_store_n(&clients[slot], me, __ATOMIC_RELEASE);
            client_slot_ = slot;
            return;
        }
    }
}

void card_client::detach() {
    if (client_slot_ < 0 || state_ == nullptr) {
        return;
    }
    int32_t me = static_cast<int32_t>(current_process());
    __atomic_compare_exchange_n(&state_->clients[client_slot_], &me, 0, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_RELAXED);
    client_slot_ = -1;
}

void card_client::attached_as_opened() {
    attach();
    client_pid_ = current_process();
}

void card_client::ensure_card_process(bool start) {
    if (is_card_process_ || state_ == nullptr) {
        return;
    }
    auto* state = state_;
    pid_t pid = __atomic_load_n(&state->pid, __ATOMIC_ACQUIRE);
    if (card_running(pid)) {
        card_pid_.store(pid);
        return;
    }
    card_pid_.store(0);
    if (!start || now_us() < no_spawn_until_us_) {
        return;
    }
    {
        mutex_guard guard(&state->start);
        if (!guard) {
            return;
        }
        pid = __atomic_load_n(&state->pid, __ATOMIC_ACQUIRE);
        if (!card_running(pid)) {
            start_card_process();
            pid = __atomic_load_n(&state->pid, __ATOMIC_ACQUIRE);
        }
    }
    if (card_running(pid)) {
        card_pid_.store(pid);
    } else {
        // This program does the card's work itself for a while.
        no_spawn_until_us_ = now_us() + failed_start_pause_us;
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            qorl_log_log(1, __FILE__, __LINE__, __func__,
                         "the card process %s did not start: this program does the card's work",
                         helper_path().c_str());
        }
    }
}

void card_client::watch_card_process(bool start) {
    if (is_card_process_ || (!start && card_pid_.load(std::memory_order_relaxed) == 0 &&
                             __atomic_load_n(&state_->pid, __ATOMIC_RELAXED) == 0)) {
        return;
    }
    const uint64_t now = now_us();
    if (now < next_watch_us_.load(std::memory_order_relaxed)) {
        return;
    }
    next_watch_us_.store(now + watch_interval_us, std::memory_order_relaxed);
    if (client_pid_ != current_process()) {
        attach();  // a forked child is a program of its own
        client_pid_ = current_process();
    }
    pid_t pid = card_pid_.load();
    if (pid != 0 && __atomic_load_n(&state_->pid, __ATOMIC_ACQUIRE) == pid && card_running(pid)) {
        return;
    }
    // A program that relied on a card process starts the next one.
    ensure_card_process(start || pid != 0);
}

void card_client::start_card_process() {
    const std::string helper = helper_path();
    if (helper.empty() || access(helper.c_str(), X_OK) != 0) {
        return;
    }
    // The card process serves this state folder; it writes no trace, takes
    // no program's faults and counts no calls.
    std::vector<std::string> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (!text.starts_with("QORL_SIM_TRACE=") && !text.starts_with("QORL_SIM_API_FAULTS=") &&
            !text.starts_with("QORL_SIM_API_CALLS=") && !text.starts_with("QORL_SIM_STATE=")) {
            kept.emplace_back(text);
        }
    }
    kept.push_back("QORL_SIM_STATE=" + file_.folder());
    std::vector<char*> environment;
    for (auto& text : kept) {
        environment.push_back(text.data());
    }
    environment.push_back(nullptr);
    std::string program = helper;
    char* arguments[] = {program.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    int error =
        posix_spawn(&child, helper.c_str(), nullptr, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return;
    }
    // The program ends once the card process serves, or could not.
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        // Reaped by someone else: its card process says when it serves.
        for (int wait = 0; wait < 3000 && !card_running(state_->pid); ++wait) {
            sleep_us(1000);
        }
    }
}

int card_client::send_to_card(const void* message, size_t size, int fd) {
    std::lock_guard guard(wake_mutex_);
    // Only to the card's own socket: another user's there would take what is
    // handed to it.
    if (const int refused = check_card_socket(file_); refused != 0) {
        return refused;
    }
    if (wake_socket_ < 0 || wake_pid_ != current_process()) {
        wake_socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_pid_ = current_process();
        if (wake_socket_ < 0) {
            return errno;
        }
    }
    socklen_t length = 0;
    sockaddr_un address = socket_address(file_.folder(), file_.folder_fd(), length);
    iovec part{const_cast<void*>(message), size};
    descriptor_room room;
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        attach_descriptor(header, room, fd);
    }
    // A socket must reach it; a wake that finds its queue full is not needed.
    for (int attempt = 0;; ++attempt) {
        if (sendmsg(wake_socket_, &header, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            return 0;
        }
        if ((errno != EAGAIN && errno != EINTR) || fd < 0 || attempt >= 1000) {
            return errno;
        }
        sleep_us(100);
    }
}

namespace {

// Wakes the sleeper's thread if it sleeps, its caller's store already
// fenced: how, in card_server.h.
void wake_sleeper(card_sleeper& sleeper) {
    if (__atomic_load_n(&sleeper.sleeping, __ATOMIC_RELAXED) == 0 ||
        __atomic_exchange_n(&sleeper.sleeping, 0u, __ATOMIC_SEQ_CST) == 0) {
        return;
    }
    __atomic_fetch_add(&sleeper.word, 1u, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&sleeper.wakes, 1u, __ATOMIC_RELAXED);
    // Not private: the word lies in the state every process maps.
    futex(&sleeper.word, FUTEX_WAKE, 1, nullptr);
}

}  // namespace

void card_client::wake_thread(uint32_t thread) {
    if (!is_card_process_ && card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    full_fence();
    wake_sleeper(state_->sleepers[thread % card_threads_limit]);
}

void card_client::wake_card(uint64_t due_us) {
    if (!is_card_process_ && card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // A thread of groups takes what is due soon itself: it does not sleep
    // while anything is.
    if (is_card_process_ && serving_thread >= 1 && serving_thread != no_thread &&
        due_us <= now_us() + spin_us) {
        return;
    }
    card_sleeper& sleeper = state_->sleepers[0];
    // The new due time is published: a thread that sleeps past it from now
    // on has seen it.
    full_fence();
    if (due_us >= __atomic_load_n(&sleeper.until_us, __ATOMIC_RELAXED)) {
        return;
    }
    wake_sleeper(sleeper);
}

void card_client::wake_group(uint32_t group) {
    if (!is_card_process_ && card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // The message is in its ring before anything of the card process is
    // read: a sleeper then sees it at its last look, or is seen asleep here,
    // and a card process that started since sees it in its first round.
    full_fence();
    const uint32_t threads = __atomic_load_n(&state_->threads, __ATOMIC_RELAXED);
    wake_sleeper(state_->sleepers[thread_of_group(group, threads) % card_threads_limit]);
}

bool card_client::hand_to_card(int core, int slot, int fd, const void* note, size_t size) {
    if (is_card_process_ || size > note_limit || fd < 0) {
        return false;
    }
    card_message message{};
    message.kind = socket_message;
    message.core = static_cast<uint32_t>(core);
    message.slot = static_cast<uint32_t>(slot);
    message.size = static_cast<uint32_t>(size);
    std::memcpy(message.note, note, size);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (card_pid_.load() == 0 || attempt > 0) {
            ensure_card_process(true);
        }
        if (card_pid_.load() != 0 && send_to_card(&message, message_header + size, fd) == 0) {
            __atomic_fetch_add(&state_->sockets_handed, 1u, __ATOMIC_RELAXED);
            return true;
        }
    }
    return false;
}

}  // namespace qorl::sim

// The card process as the programs see it: they count themselves as its
// programs, start it when none serves and watch that it still does, wake its
// threads and hand it their kernel sockets.
#include <dlfcn.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qorl/log/log.h"
#include "sim/card_messages.h"
#include "sim/card_process.h"
#include "sim/card_server.h"
#include "sim/context.h"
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

card_process_state* card::process_state() const {
    return reinterpret_cast<card_process_state*>(at(process_offset_));
}

pid_t card::card_process() const {
    return is_card_process_ ? 0 : card_pid_.load(std::memory_order_relaxed);
}

bool card::card_running(pid_t pid) const {
    uint64_t started = 0;
    return process_running(pid, &started) &&
           started == __atomic_load_n(&process_state()->started, __ATOMIC_ACQUIRE);
}

pid_t card::serving_process() const {
    pid_t pid = __atomic_load_n(&process_state()->pid, __ATOMIC_ACQUIRE);
    return card_running(pid) ? pid : 0;
}

void card::attach_client() {
    const auto me = static_cast<int32_t>(current_process());
    auto* clients = process_state()->clients;
    board_guard guard(*this);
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

void card::detach_client() {
    if (client_slot_ < 0 || base_ == nullptr) {
        return;
    }
    int32_t me = static_cast<int32_t>(current_process());
    __atomic_compare_exchange_n(&process_state()->clients[client_slot_], &me, 0, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    client_slot_ = -1;
}

void card::ensure_card_process(bool start) {
    if (is_card_process_ || base_ == nullptr) {
        return;
    }
    auto* state = process_state();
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

void card::watch_card_process(bool start) {
    if (is_card_process_ || (!start && card_pid_.load(std::memory_order_relaxed) == 0 &&
                             __atomic_load_n(&process_state()->pid, __ATOMIC_RELAXED) == 0)) {
        return;
    }
    const uint64_t now = now_us();
    if (now < next_watch_us_.load(std::memory_order_relaxed)) {
        return;
    }
    next_watch_us_.store(now + watch_interval_us, std::memory_order_relaxed);
    if (client_pid_ != current_process()) {
        attach_client();  // a forked child is a program of its own
        client_pid_ = current_process();
    }
    pid_t pid = card_pid_.load();
    if (pid != 0 && __atomic_load_n(&process_state()->pid, __ATOMIC_ACQUIRE) == pid &&
        card_running(pid)) {
        return;
    }
    // A program that relied on a card process starts the next one.
    ensure_card_process(start || pid != 0);
}

void card::start_card_process() {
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
        for (int wait = 0; wait < 3000 && !card_running(process_state()->pid); ++wait) {
            sleep_us(1000);
        }
    }
}

int card::send_to_card(const void* message, size_t size, int fd) {
    std::lock_guard guard(wake_mutex_);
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
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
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

// Wakes the sleeper's thread if it sleeps: how, in card_server.h.
void wake_sleeper(card_sleeper& sleeper, bool fence) {
    if (fence) {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    } else {
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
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

void card::wake_thread(uint32_t thread, bool fence) {
    if (!is_card_process_ && card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    wake_sleeper(process_state()->sleepers[thread % card_threads_limit], fence);
}

void card::wake_card(uint64_t due_us) {
    if (!is_card_process_ && card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // A thread of groups takes what is due soon itself: it does not sleep
    // while anything is.
    if (is_card_process_ && serving_thread >= 1 && serving_thread != no_thread &&
        due_us <= now_us() + spin_us) {
        return;
    }
    card_sleeper& sleeper = process_state()->sleepers[0];
    // The new due time is published: a thread that sleeps past it from now
    // on has seen it.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (due_us >= __atomic_load_n(&sleeper.until_us, __ATOMIC_RELAXED)) {
        return;
    }
    wake_sleeper(sleeper, true);
}

void card::wake_group(uint32_t group) {
    if (!is_card_process_ && card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // Read after the message is in its ring: a card process that started
    // since sees the message in its first round. Why a registered process
    // needs no fence: card_server.h.
    const bool fence = !barrier_registered();
    if (fence) {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    } else {
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
    const uint32_t threads = __atomic_load_n(&process_state()->threads, __ATOMIC_RELAXED);
    wake_thread(thread_of_group(group, threads), fence);
}

bool card::hand_to_card(int core, int slot, int fd, const void* note, size_t size) {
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
            return true;
        }
    }
    return false;
}

}  // namespace qorl::sim

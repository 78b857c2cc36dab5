// The card process. The first program that opens the card starts it (no
// set-up step); it runs the engines and every model's due work, takes the
// c2a messages, holds the kernel sockets of the bridged sessions, and ends
// by itself a while after the last program has let the card go. Programs
// hand it the sockets their hooks make, and wake it when it sleeps.
#include "sim/card_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "qorl/log/log.h"
#include "sim/context.h"
#include "sim/state.h"

// Finds, starts and wakes the process that does the card's work, and holds the loop that process
// runs. In a program, watch_card_process leads to ensure_card_process, which spawns the helper
// under the state's start mutex and waits for it. The helper enters qorl_sim_card_main, which
// forks, sheds what it inherited and calls serve. Both sides meet in the mapped state: pid and
// started say who serves, clients says who still uses the card, sleeping says whether a wake needs
// a message. Wakes and sockets travel as datagrams, and serve checks the sender of each before
// acting on it.
extern char** environ;

namespace qorl::sim {

namespace {

constexpr uint64_t watch_interval_us = 100000;  // how often a program looks for the card process
constexpr uint64_t spin_us = 200;               // busy after the last work, before sleeping
constexpr uint64_t linger_us = 1000000;         // alive after the last program
constexpr uint64_t housekeeping_us = 100000;
constexpr uint64_t longest_sleep_us = 100000;
constexpr uint64_t message_round_us = 50;  // the card's own socket, while busy
// Time between two tries after a failed start, so that a helper that cannot run does not cost a
// spawn at each look.
constexpr uint64_t failed_start_pause_us = 5000000;
// The longest note: hand_to_card refuses more, and the receiver reads into a whole card_message,
// so an accepted note is not cut.
constexpr size_t note_limit = 256;

enum : uint32_t { wake_message = 0, socket_message = 1 };

// The layout of a datagram, four numbers and then the note. Only the used part is sent: a wake is
// 16 bytes, a socket with a note of 10 bytes is 26.
struct card_message {
    uint32_t kind;
    uint32_t core;
    uint32_t slot;
    uint32_t size;
    uint8_t note[note_limit];
};
constexpr size_t message_header = offsetof(card_message, note);

// A static inside the function is built at its first use, so a source can be added from another
// file's static initializer, in whatever order those run.
std::vector<descriptor_source>& descriptor_sources() {
    static std::vector<descriptor_source> sources;
    return sources;
}

sockaddr_un socket_address(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract: nothing in the file system to clean up after a killed card.
    const size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    // The first byte of sun_path stays 0, which is what marks the name as abstract; the name
    // itself starts at the second.
    std::memcpy(address.sun_path + 1, name.data(), size);
    // An abstract name is the bytes that length covers, with no ending null. The binder and the
    // senders must come to the same length, or they would name different sockets.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// The card process's program: beside the library, in its qorl-hw-c folder.
std::string helper_path() {
    Dl_info info{};
    // The address of a function of this library tells which file it was loaded from, so the helper
    // is found wherever the library lies.
    if (dladdr(reinterpret_cast<void*>(&qorl_sim_card_main), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    // A library at /a/b/lib.so gives /a/b/qorl-hw-c/qorl-sim-card; a name without a slash is
    // looked up from the current folder.
    std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
    return folder + "/qorl-hw-c/qorl-sim-card";
}

// Splits the time into seconds and nanoseconds: 2500000 us is 2 s and 500000000 ns. When a signal
// interrupts it, nanosleep leaves the rest in pause, so the next round sleeps only what remains.
void sleep_us(uint64_t time) {
    timespec pause{static_cast<time_t>(time / 1000000), static_cast<long>(time % 1000000 * 1000)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool add_descriptor_source(descriptor_source source) {
    descriptor_sources().push_back(source);
    return true;
}

card_process_state* card::process_state() const {
    return reinterpret_cast<card_process_state*>(at(process_offset_));
}

// The card process gets 0 for itself: it relies on nobody else for the card's work.
pid_t card::card_process() const {
    return is_card_process_ ? 0 : card_pid_.load(std::memory_order_relaxed);
}

// The system reuses process numbers, so a running pid is not enough: its start time must also be
// the one that serve recorded.
bool card::card_running(pid_t pid) const {
    uint64_t started = 0;
    return process_running(pid, &started) &&
           started == __atomic_load_n(&process_state()->started, __ATOMIC_ACQUIRE);
}

pid_t card::serving_process() const {
    pid_t pid = __atomic_load_n(&process_state()->pid, __ATOMIC_ACQUIRE);
    return card_running(pid) ? pid : 0;
}

// The name comes from the state file's device and inode, so programs that map the same file reach
// the same socket, and a file made anew gets another. Device 0x2a and inode 0x1f3 give
// qorl-sim-card-2a-1f3; the longest name has 47 characters and fits.
std::string card::card_socket_name() const {
    char name[64];
    std::snprintf(name, sizeof name, "qorl-sim-card-%llx-%llx",
                  static_cast<unsigned long long>(state_device_),
                  static_cast<unsigned long long>(state_inode_));
    return name;
}

void card::attach_client() {
    const auto me = static_cast<int32_t>(current_process());
    auto* clients = process_state()->clients;
    board_guard guard(*this);
    if (!guard) {
        return;
    }
    // The whole list is searched for this process first, so that attaching twice does not take a
    // second slot.
    for (int slot = 0; slot < client_slots; ++slot) {
        int32_t pid = clients[slot];
        if (pid == me) {
            client_slot_ = slot;
            return;
        }
    }
    // Then a free slot is taken, or that of a process that no longer runs. When live processes
    // hold all of them, this program stays uncounted.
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
    // The slot is cleared only if it still holds this process's pid: a forked child that copied
    // client_slot_ must not take its parent off the list, nor may a program remove whoever took
    // the slot since.
    __atomic_compare_exchange_n(&process_state()->clients[client_slot_], &me, 0, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    client_slot_ = -1;
}

// Settles card_pid_: the live card process if there is one, else one started here, else 0. With
// card_pid_ at 0 the callers do the card's work themselves.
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
    // Without start this only looks. After a failed start, further tries wait until the pause is
    // over.
    if (!start || now_us() < no_spawn_until_us_) {
        return;
    }
    {
        mutex_guard guard(&state->start);
        if (!guard) {
            return;
        }
        // Another program may have started the card process while this one waited for the mutex,
        // so pid is read again before spawning a second.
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
        // Being static, the flag covers every card this process opens: the message is logged once,
        // however many starts fail.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            qorl_log_log(1, __FILE__, __LINE__, __func__,
                         "the card process %s did not start: this program does the card's work",
                         helper_path().c_str());
        }
    }
}

void card::watch_card_process(bool start) {
    // With nothing asked for, nothing relied on and no pid in the state, there is nothing to
    // watch, and the call ends before it reads the clock.
    if (is_card_process_ || (!start && card_pid_.load(std::memory_order_relaxed) == 0 &&
                             __atomic_load_n(&process_state()->pid, __ATOMIC_RELAXED) == 0)) {
        return;
    }
    const uint64_t now = now_us();
    // The limit holds for start as well: a call 40 ms after the last look returns here, whatever
    // it asks.
    if (now < next_watch_us_.load(std::memory_order_relaxed)) {
        return;
    }
    next_watch_us_.store(now + watch_interval_us, std::memory_order_relaxed);
    if (client_pid_ != current_process()) {
        attach_client();  // a forked child is a program of its own
        client_pid_ = current_process();
    }
    pid_t pid = card_pid_.load();
    // The pid in the state must still be the one this program relies on: another card process may
    // have taken over, and ensure_card_process then picks it up.
    if (pid != 0 && __atomic_load_n(&process_state()->pid, __ATOMIC_ACQUIRE) == pid &&
        card_running(pid)) {
        return;
    }
    // A program that relied on a card process starts the next one.
    ensure_card_process(start || pid != 0);
}

// Spawns the helper and waits until it ends. It returns no result: the caller learns the outcome
// by reading the state's pid again.
void card::start_card_process() {
    const std::string helper = helper_path();
    if (helper.empty() || access(helper.c_str(), X_OK) != 0) {
        return;
    }
    // The card process serves this state folder; it writes no trace and
    // takes no program's faults.
    std::vector<std::string> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (!text.starts_with("QORL_SIM_TRACE=") && !text.starts_with("QORL_SIM_API_FAULTS=") &&
            !text.starts_with("QORL_SIM_STATE=")) {
            kept.emplace_back(text);
        }
    }
    // The inherited entry was left out above, so this folder is the only QORL_SIM_STATE the helper
    // sees, even when the program opened the card by other means.
    kept.push_back("QORL_SIM_STATE=" + folder_);
    // The pointers are taken once kept has all its strings: a later push_back could move them and
    // leave these pointers dangling.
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
    // A blocked signal stays blocked and an ignored one stays ignored across a spawn. The empty
    // mask and the default actions keep the program's own signal settings from reaching the card
    // process.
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
    // This waits for the helper only, which exits soon after its fork. The card process is the
    // helper's child, so it can outlive this program and is not reaped here.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        // Reaped by someone else: its card process says when it serves.
        for (int wait = 0; wait < 3000 && !card_running(process_state()->pid); ++wait) {
            sleep_us(1000);
        }
    }
}

// Sends one datagram and returns 0 or the errno. The mutex covers the making of the socket as well
// as the send. The socket is never connected: each message carries the address, so a later card
// process under the same name is reached through the same socket.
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
    sockaddr_un address = socket_address(card_socket_name(), length);
    iovec part{const_cast<void*>(message), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // A wake passes -1 and goes without control data.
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
        // With a descriptor, a full queue is tried again every 100 us up to 1000 times, so the
        // caller can be held for about a tenth of a second. A wake gives up at the first error.
        if ((errno != EAGAIN && errno != EINTR) || fd < 0 || attempt >= 1000) {
            return errno;
        }
        sleep_us(100);
    }
}

void card::wake_card() {
    if (is_card_process_ || card_pid_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    auto* state = process_state();
    // The caller must have published its work before this call. The fence puts that before the
    // read of sleeping, while serve sets sleeping and then looks for work: either this sees the
    // card asleep, or the card sees the work. Without it both could miss, and the work would wait
    // out the sleep.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // The plain read spares a busy card the write to shared memory. Of several threads that see it
    // asleep, the exchange lets just one send the message.
    if (__atomic_load_n(&state->sleeping, __ATOMIC_RELAXED) == 0 ||
        __atomic_exchange_n(&state->sleeping, 0u, __ATOMIC_SEQ_CST) == 0) {
        return;
    }
    card_message message{};
    message.kind = wake_message;
    send_to_card(&message, message_header, -1);
}

bool card::hand_to_card(int core, int slot, int fd, const void* note, size_t size) {
    // The size is checked before the copy into message.note, which holds note_limit bytes.
    if (is_card_process_ || size > note_limit || fd < 0) {
        return false;
    }
    card_message message{};
    message.kind = socket_message;
    message.core = static_cast<uint32_t>(core);
    message.slot = static_cast<uint32_t>(slot);
    message.size = static_cast<uint32_t>(size);
    std::memcpy(message.note, note, size);
    // The first try uses the card process already known, looking for one only when there is none.
    // If that fails, the second looks again and may start one, as the known one may have ended
    // since the last look.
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

// Judges a datagram only after walking all its control data: the kernel has already opened the
// descriptors in this process, so they must be found even when the message is refused.
std::optional<card_request> read_card_message(const msghdr& header, size_t size, uid_t owner,
                                              ucred* sender) {
    ucred from{0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    bool credited = false;
    int fd = -1;
    size_t descriptors = 0;
    const auto* control = static_cast<const uint8_t*>(header.msg_control);
    auto& walked = const_cast<msghdr&>(header);
    for (cmsghdr* c = CMSG_FIRSTHDR(&walked); c != nullptr; c = CMSG_NXTHDR(&walked, c)) {
        // What of the entry lies inside the control data.
        const auto at = static_cast<size_t>(reinterpret_cast<const uint8_t*>(c) - control);
        // An entry that claims 32 bytes where 24 are left counts as 24. Less its 16-byte header,
        // on a 64-bit build, that leaves 8 bytes, two descriptors, and nothing is read past the
        // buffer.
        const size_t whole = std::min<size_t>(c->cmsg_len, header.msg_controllen - at);
        if (c->cmsg_level != SOL_SOCKET || whole < CMSG_LEN(0)) {
            continue;
        }
        const uint8_t* data = CMSG_DATA(c);
        const size_t length = whole - CMSG_LEN(0);
        if (c->cmsg_type == SCM_CREDENTIALS && length >= sizeof from) {
            std::memcpy(&from, data, sizeof from);
            credited = true;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            // Data of 12 bytes holds three descriptors: the first is kept, two are closed and the
            // count is 3, which no kind of message accepts.
            for (size_t offset = 0; offset + sizeof(int) <= length;
                 offset += sizeof(int), ++descriptors) {
                int received = -1;
                std::memcpy(&received, data + offset, sizeof received);
                if (fd < 0) {
                    fd = received;
                } else {
                    close(received);
                }
            }
        }
    }
    if (sender != nullptr) {
        *sender = from;
    }
    const auto refuse = [fd] {
        if (fd >= 0) {
            close(fd);
        }
        return std::nullopt;
    };
    // An abstract name has no permissions: anyone may send, so the kernel's
    // word on the sender decides.
    if (!credited || from.uid != owner || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
        header.msg_iovlen < 1 || size > header.msg_iov[0].iov_len || size < message_header) {
        return refuse();
    }
    const auto* bytes = static_cast<const uint8_t*>(header.msg_iov[0].iov_base);
    card_message message{};
    // Only the header is copied; the note stays in the receive buffer, where request.note will
    // point.
    std::memcpy(&message, bytes, message_header);
    card_request request;
    // A wake is the default request, with socket false and no descriptor.
    if (message.kind == wake_message && descriptors == 0) {
        return request;
    }
    if (message.kind != socket_message || descriptors != 1 ||
        message.size > size - message_header) {
        return refuse();
    }
    request.socket = true;
    request.core = message.core;
    request.slot = message.slot;
    request.fd = fd;
    request.note = bytes + message_header;
    request.note_size = message.size;
    return request;
}

// Empties the socket's queue, up to the first recvmsg that fails, and tells whether an accepted
// message was among them. Refused ones do not count as work, so they cannot keep the loop in serve
// busy.
bool card::receive_from_card_socket() {
    static const uid_t owner = getuid();
    static bool stranger_told = false;
    bool received = false;
    for (;;) {
        // The request's note points into this variable, so it is valid only until the end of the
        // round: on_socket must take what it needs before it returns.
        card_message message{};
        iovec part{&message, sizeof message};
        alignas(cmsghdr) char control[card_control_room] = {};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t n = recvmsg(card_socket_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            return received;
        }
        ucred sender{};
        const std::optional<card_request> request =
            read_card_message(header, static_cast<size_t>(n), owner, &sender);
        if (!request) {
            if (sender.uid != owner && sender.uid != static_cast<uid_t>(-1) && !stranger_told) {
                stranger_told = true;
                std::fprintf(stderr,
                             "qorl-sim-card: dropped a message of user %u (process %d): only "
                             "user %u's are taken\n",
                             static_cast<unsigned>(sender.uid), static_cast<int>(sender.pid),
                             static_cast<unsigned>(owner));
            }
            continue;
        }
        received = true;
        if (!request->socket) {
            continue;  // a wake
        }
        // Both numbers come from another process, so they are checked against the card's own
        // tables before they index anything.
        if (request->core >= cores_.size() || request->slot >= cores_[request->core].slots.size()) {
            close(request->fd);
            continue;
        }
        // The model's hook runs under the lock of its core's group. Without the lock nobody takes
        // the descriptor, so it is closed here.
        group_guard guard(*this, static_cast<int>(request->core));
        auto& slot = cores_[request->core].slots[request->slot];
        if (guard) {
            slot.m->on_socket(*slot.context, request->fd, request->note, request->note_size);
        } else {
            close(request->fd);
        }
    }
}

// Folds every ring's head and tail into one number, in a fixed order, to show whether a ring moved
// since the last look. From 0, positions 3 and 5 give 3 and then 3 * 31 + 5 = 98; a tail at 6
// gives 99. Different positions can give the same number, so it is a hint of activity, not a proof
// of rest.
uint64_t card::rings_fingerprint() const {
    uint64_t print = 0;
    for (const auto* offsets : {&a2c_offsets_, &c2a_offsets_}) {
        for (const auto& list : *offsets) {
            for (uint64_t offset : list) {
                const auto* ring = reinterpret_cast<const ring_state*>(at(offset));
                print = print * 31 + __atomic_load_n(&ring->head.position, __ATOMIC_RELAXED);
                print = print * 31 + __atomic_load_n(&ring->tail.position, __ATOMIC_RELAXED);
            }
        }
    }
    return print;
}

std::shared_ptr<card> card::open_as_card_process() {
    return open_card(true);
}

// Claims the card by binding its socket, publishes itself in the state, then loops: messages,
// rings, due work, housekeeping, and a sleep when nothing moved. Returns 0 after a normal end and
// 2 when it could not take the socket.
int card::serve(int ready_fd) {
    auto* state = process_state();
    card_socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = 0;
    sockaddr_un address = socket_address(card_socket_name(), length);
    // Each message then carries its sender's credentials.
    const int on = 1;
    if (card_socket_ < 0 ||
        setsockopt(card_socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(card_socket_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        std::fprintf(stderr, "qorl-sim-card: cannot serve the card in %s: %s\n", folder_.c_str(),
                     std::strerror(errno));
        return 2;  // another card process serves it
    }
    const auto me = static_cast<int32_t>(getpid());
    uint64_t started = 0;
    process_running(me, &started);
    // started goes in before pid: a program that reads this pid then finds the start time that
    // belongs to it, and card_running does not reject a card process that has just begun.
    __atomic_store_n(&state->started, started, __ATOMIC_RELEASE);
    __atomic_store_n(&state->pid, me, __ATOMIC_RELEASE);
    // The byte goes out after pid is stored, so a program released by it finds the card process in
    // the state.
    if (ready_fd >= 0) {
        (void)!::write(ready_fd, "1", 1);
        close(ready_fd);
    }
    auto* header = reinterpret_cast<state_header*>(base_);
    uint64_t last_work = now_us();
    uint64_t last_client = last_work;
    uint64_t next_housekeeping = 0;
    uint64_t print = rings_fingerprint();
    bool skip_sockets = false;
    bool woke_by_socket = false;
    std::vector<pollfd> descriptors;
    uint64_t last_messages = 0;
    for (;;) {
        uint64_t now = now_us();
        // Sockets and wakes come seldom: looked for now and then while busy.
        bool worked = false;
        if (now - last_messages >= message_round_us) {
            last_messages = now;
            worked = receive_from_card_socket();
        }
        for (uint32_t group : c2a_groups_) {
            // The rings are looked at without the lock, so a group with nothing to take costs no
            // locking.
            if (c2a_waiting(group)) {
                group_guard guard(*this, static_cast<int>(group));
                // The draining stands before worked in the expression: the other way round,
                // earlier work in the same round would skip it.
                worked = (guard && drain_group(group)) || worked;
            }
        }
        tick();
        now = now_us();
        // Ring positions moved by the programs count as work too, which keeps the loop awake while
        // traffic flows.
        if (uint64_t next = rings_fingerprint(); next != print) {
            print = next;
            worked = true;
        }
        if (worked) {
            last_work = now;
            skip_sockets = false;
        } else if (woke_by_socket) {
            // A socket is readable but its session cannot take more yet: the
            // next sleep waits for the time instead.
            skip_sockets = true;
        }
        woke_by_socket = false;
        if (now >= next_housekeeping) {
            next_housekeeping = now + housekeeping_us;
            for (int32_t& client : state->clients) {
                int32_t pid = __atomic_load_n(&client, __ATOMIC_ACQUIRE);
                if (pid != 0 && process_running(pid)) {
                    last_client = now;
                } else if (pid != 0) {
                    // The slot is freed only if it still holds the dead pid, as a new program may
                    // have taken it since the read.
                    __atomic_compare_exchange_n(&client, &pid, 0, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_RELAXED);
                }
            }
            struct stat info {};
            // When the path is gone or leads to another file, programs that open the card no
            // longer reach the state mapped here.
            const bool replaced = stat(state_path_.c_str(), &info) != 0 ||
                                  info.st_dev != state_device_ || info.st_ino != state_inode_;
            // The other ways out are a second without a live program and a pid that is no longer
            // this process's. All are checked at housekeeping only: with the last program seen at
            // 5.0 s, the end comes at the first round after 6.0 s.
            if (replaced || now - last_client > linger_us ||
                __atomic_load_n(&state->pid, __ATOMIC_ACQUIRE) != me) {
                break;
            }
        }
        // Stays awake for 200 us after the last work, so that a quick exchange does not pay for a
        // sleep and a wake each time.
        if (now - last_work < spin_us) {
            for (int i = 0; i < 16; ++i) {
                __builtin_ia32_pause();
            }
            continue;
        }
        // sleeping is set before the last look for work, the counterpart of the order in
        // wake_card. Work published before the look is found below; a program that comes after it
        // sees sleeping and sends a wake.
        __atomic_store_n(&state->sleeping, 1u, __ATOMIC_SEQ_CST);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        bool waiting = __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now;
        for (uint32_t group : c2a_groups_) {
            waiting = waiting || c2a_waiting(group);
        }
        if (waiting) {
            __atomic_store_n(&state->sleeping, 0u, __ATOMIC_SEQ_CST);
            continue;
        }
        uint64_t due = __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED);
        // The nearest of three times wins: work due in 30 ms with housekeeping in 70 ms gives a
        // sleep of 30 ms, as the longest allowed is 100.
        uint64_t sleep = std::min({due - now, longest_sleep_us, next_housekeeping - now});
        descriptors.assign(1, pollfd{card_socket_, POLLIN, 0});
        // A socket that stays readable would end each poll at once and make the loop spin. The
        // sources are left out instead, and the sleep is held to 1 ms so that the session is tried
        // again soon.
        if (skip_sockets) {
            sleep = std::min<uint64_t>(sleep, 1000);
        } else {
            for (descriptor_source source : descriptor_sources()) {
                source(descriptors);
            }
        }
        timespec timeout{static_cast<time_t>(sleep / 1000000),
                         static_cast<long>(sleep % 1000000 * 1000)};
        int ready = ppoll(descriptors.data(), descriptors.size(), &timeout, nullptr);
        __atomic_store_n(&state->sleeping, 0u, __ATOMIC_SEQ_CST);
        // Makes the next round read the card's socket at once, without waiting for
        // message_round_us.
        last_messages = 0;
        // Entry 0 is the card's own socket; only the sources' descriptors, from 1 on, count as
        // woken by a socket.
        for (size_t i = 1; ready > 0 && i < descriptors.size(); ++i) {
            woke_by_socket = woke_by_socket || descriptors[i].revents != 0;
        }
    }
    // pid is cleared only if it is still this process's, so that a successor's entry survives.
    int32_t expected = me;
    __atomic_compare_exchange_n(&state->pid, &expected, 0, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_RELAXED);
    close(card_socket_);
    card_socket_ = -1;
    return 0;
}

}  // namespace qorl::sim

extern "C" int qorl_sim_card_main(void) {
    using namespace qorl::sim;
    // The forked child reports through this pipe that it serves.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return 1;
    }
    pid_t served = fork();
    if (served < 0) {
        return 1;
    }
    if (served > 0) {
        // The program that started it waits for this one, which ends once
        // the card process serves (0) or has given up (1).
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        // With the write end closed here, a child that dies early ends the pipe: poll returns,
        // read gives 0 bytes and the result is 1 at once. A child that stays silent is given 10
        // seconds.
        bool serving = poll(&wait, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
        return serving ? 0 : 1;
    }
    close(ready[0]);
    // A session of its own keeps the signals of the starter's terminal, such as an interrupt key,
    // away from the card process.
    setsid();
    // Nothing of the program that started it stays open here (its pipes
    // would never see their end).
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != ready[1]) {
            close(fd);
        }
    }
    int null = open("/dev/null", O_RDWR);
    if (null != 0) {
        dup2(null, 0);
    }
    const char* folder = std::getenv("QORL_SIM_STATE");
    std::string log = std::string(folder != nullptr ? folder : ".") + "/card.log";
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Without a log file, output goes to descriptor 0, which is /dev/null by now, so that later
    // prints still have somewhere to go.
    dup2(out >= 0 ? out : 0, 1);
    dup2(out >= 0 ? out : 0, 2);
    if (out > 2) {
        close(out);
    }
    // The card is not the program that started it: a latency test pins
    // itself to one processor, and the card must not wait for its turn there.
    // QORL_SIM_CARD_CPUS, a CPU list ("0,1", "0-3,6"), keeps it to those (as
    // on a machine of that many) instead.
    bool kept = false;
    if (const char* wanted = std::getenv("QORL_SIM_CARD_CPUS"); wanted != nullptr && *wanted) {
        // Items of a CPU or a range FIRST-LAST, split by commas; no space,
        // sign or empty item.
        auto parse = [](const char* text, cpu_set_t& set) {
            // Reads one number and moves text past its digits, as text is taken by reference. A
            // first character that is no digit fails, which rules out empty items, signs and
            // spaces.
            auto number = [&text](unsigned& value) {
                if (*text < '0' || *text > '9') {
                    return false;
                }
                value = 0;
                while (*text >= '0' && *text <= '9') {
                    value = value * 10 + static_cast<unsigned>(*text++ - '0');
                    // The limit is tested after each digit, so a long run of digits stops before
                    // value can overflow, and CPU_SET gets no index outside the set.
                    if (value >= CPU_SETSIZE) {
                        return false;
                    }
                }
                return true;
            };
            CPU_ZERO(&set);
            for (;;) {
                unsigned first = 0;
                if (!number(first)) {
                    return false;
                }
                unsigned last = first;
                // The comma steps over the dash and then reads the end of the range; 3-1 is
                // refused, 3-3 is one CPU.
                if (*text == '-' && (++text, !number(last) || last < first)) {
                    return false;
                }
                // For 0-3,6 the first item sets 0, 1, 2 and 3, and after the comma the second sets
                // 6.
                for (unsigned cpu = first; cpu <= last; ++cpu) {
                    CPU_SET(cpu, &set);
                }
                if (*text == '\0') {
                    return true;
                }
                if (*text++ != ',') {
                    return false;
                }
            }
        };
        cpu_set_t listed;
        if (!parse(wanted, listed)) {
            std::fprintf(stderr,
                         "qorl-sim-card: QORL_SIM_CARD_CPUS \"%s\" is not a CPU list (such as 0,1 "
                         "or 0-3): every CPU\n",
                         wanted);
        } else if (sched_setaffinity(0, sizeof listed, &listed) != 0) {
            std::fprintf(
                stderr,
                "qorl-sim-card: cannot keep to the CPUs %s of QORL_SIM_CARD_CPUS: %s: every CPU\n",
                wanted, std::strerror(errno));
        } else {
            kept = true;
        }
    }
    // With no usable list the mask names every CPU, which undoes the affinity inherited from the
    // starting program; Linux narrows it to the CPUs this process may use.
    if (!kept) {
        cpu_set_t every;
        CPU_ZERO(&every);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            CPU_SET(cpu, &every);
        }
        sched_setaffinity(0, sizeof every, &every);
    }
    // Writing to a socket whose peer has gone then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    std::shared_ptr<card> serving;
    try {
        // A state that cannot be opened ends the process with 3 before the byte is written; its
        // end of the pipe closes with it, and the waiting parent returns 1.
        serving = card::open_as_card_process();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorl-sim-card: %s\n", error.what());
        return 3;
    }
    int status = serving->serve(ready[1]);
    // _exit runs no destructors, so the card is let go here by hand.
    serving.reset();
    // Nothing of a program is left to check or flush: no exit handlers.
    _exit(status);
}

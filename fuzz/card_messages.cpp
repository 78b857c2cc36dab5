// The simulated card process's socket messages, through the kernel: each
// input is one datagram (its bytes, the descriptors and credentials it
// carries, the room the receiver gives it) sent on a socket pair and read
// back as the card reads its own. A request comes only from the card's own
// user and from a whole message; every descriptor that came is closed but
// the one a request hands over.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common.h"
#include "sim/card_messages.h"

namespace {

// Two pairs: the card's (credentials passed) and one without them.
int pairs[2][2] = {{-1, -1}, {-1, -1}};
int spare = -1;  // duplicated for each descriptor a message carries

bool open_fd(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    for (auto& pair : pairs) {
        QORL_FUZZ_CHECK(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) == 0,
                        "socketpair: %s", std::strerror(errno));
        for (int fd : pair) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
    const int on = 1;
    QORL_FUZZ_CHECK(setsockopt(pairs[0][1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0,
                    "SO_PASSCRED: %s", std::strerror(errno));
    spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    QORL_FUZZ_CHECK(spare >= 0, "/dev/null: %s", std::strerror(errno));
    return 0;
}

// Input: a mode byte (bits 0-1 the credentials: the kernel's own, the card's
// user, user 65534, user 1000; bit 2 the receiver without credentials; bits
// 3-5 the descriptors, 0 to 7; bit 6 the descriptors in two entries, bit 7
// a receive buffer cut to the next byte's size), that byte, then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    const size_t room = (mode & 0x80) != 0 ? data[1] : 512;
    const std::vector<uint8_t> payload(data + 2, data + size);
    const uid_t owner = getuid();
    const uid_t uids[] = {owner, owner, 65534, 1000};
    const bool passed = (mode & 0x04) == 0;
    const bool explicit_credentials = (mode & 0x03) != 0;
    const uid_t sent_uid = uids[mode & 0x03];
    const size_t descriptors = (mode >> 3) & 0x07;
    const bool two_entries = (mode & 0x40) != 0 && descriptors >= 2;
    const int* pair = pairs[passed ? 0 : 1];

    std::vector<int> fds;
    for (size_t i = 0; i < descriptors; ++i) {
        fds.push_back(fcntl(spare, F_DUPFD_CLOEXEC, 0));
        QORL_FUZZ_CHECK(fds.back() >= 0, "dup: %s", std::strerror(errno));
    }
    alignas(cmsghdr)
        uint8_t control[CMSG_SPACE(sizeof(ucred)) + 2 * CMSG_SPACE(8 * sizeof(int))] = {};
    msghdr header{};
    iovec part{const_cast<uint8_t*>(payload.data()), payload.size()};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    size_t used = 0;
    cmsghdr* entry = CMSG_FIRSTHDR(&header);
    if (explicit_credentials) {
        const ucred credentials{getpid(), sent_uid, sent_uid};
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_CREDENTIALS;
        entry->cmsg_len = CMSG_LEN(sizeof credentials);
        std::memcpy(CMSG_DATA(entry), &credentials, sizeof credentials);
        used += CMSG_SPACE(sizeof credentials);
        entry = reinterpret_cast<cmsghdr*>(control + used);
    }
    const size_t first = two_entries ? descriptors / 2 : descriptors;
    for (auto [begin, count] :
         {std::pair{size_t{0}, first}, std::pair{first, descriptors - first}}) {
        if (count == 0) {
            continue;
        }
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(entry), fds.data() + begin, count * sizeof(int));
        used += CMSG_SPACE(count * sizeof(int));
        entry = reinterpret_cast<cmsghdr*>(control + used);
    }
    header.msg_controllen = used;
    if (used == 0) {
        header.msg_control = nullptr;
    }
    const ssize_t sent = sendmsg(pair[0], &header, MSG_DONTWAIT | MSG_NOSIGNAL);
    for (int fd : fds) {
        close(fd);
    }
    if (sent < 0) {
        // Credentials of another user need privileges; a datagram too large.
        QORL_FUZZ_CHECK(errno == EPERM || errno == EMSGSIZE || errno == ENOBUFS, "sendmsg: %s",
                        std::strerror(errno));
        return 0;
    }

    // Received as the card process receives.
    std::vector<uint8_t> buffer(room);
    alignas(cmsghdr) uint8_t room_for[qorl::sim::card_control_room] = {};
    msghdr in{};
    iovec into{buffer.data(), buffer.size()};
    in.msg_iov = &into;
    in.msg_iovlen = 1;
    in.msg_control = room_for;
    in.msg_controllen = sizeof room_for;
    const ssize_t n = recvmsg(pair[1], &in, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    QORL_FUZZ_CHECK(n >= 0, "recvmsg: %s", std::strerror(errno));
    // What came, read here on its own.
    std::vector<int> arrived;
    for (cmsghdr* c = CMSG_FIRSTHDR(&in); c != nullptr; c = CMSG_NXTHDR(&in, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                arrived.push_back(fd);
            }
        }
    }
    ucred sender{};
    const std::optional<qorl::sim::card_request> request =
        qorl::sim::read_card_message(in, static_cast<size_t>(n), owner, &sender);

    const bool stranger = !passed || sent_uid != owner;
    QORL_FUZZ_CHECK(!request || !stranger, "a request from user %u (credentials %s)",
                    static_cast<unsigned>(sent_uid), passed ? "passed" : "not passed");
    QORL_FUZZ_CHECK(!passed || sender.uid == sent_uid, "sender %u, sent as %u",
                    static_cast<unsigned>(sender.uid), static_cast<unsigned>(sent_uid));
    QORL_FUZZ_CHECK(!request || (in.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0,
                    "a request from a message cut short");
    int kept = -1;
    if (request && request->socket) {
        QORL_FUZZ_CHECK(arrived.size() == 1 && request->fd == arrived[0],
                        "a socket request of %zu descriptors", arrived.size());
        QORL_FUZZ_CHECK(request->note >= buffer.data() &&
                            request->note + request->note_size <= buffer.data() + n,
                        "a note outside the message");
        kept = request->fd;
    } else if (request) {
        QORL_FUZZ_CHECK(arrived.empty(), "a wake of %zu descriptors", arrived.size());
        QORL_FUZZ_CHECK(request->fd == -1, "a wake with a descriptor");
    }
    for (int fd : arrived) {
        QORL_FUZZ_CHECK(open_fd(fd) == (fd == kept), "descriptor %d %s", fd,
                        fd == kept ? "of the request closed" : "left open");
    }
    if (kept >= 0) {
        close(kept);
    }
    // A whole wake of the card's own user is taken.
    uint32_t kind = 1;
    if (n >= 16) {
        std::memcpy(&kind, buffer.data(), sizeof kind);
    }
    if (!stranger && n >= 16 && kind == 0 && arrived.empty() &&
        (in.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) {
        QORL_FUZZ_CHECK(request && !request->socket, "a wake of the card's user refused");
    }
    return 0;
}

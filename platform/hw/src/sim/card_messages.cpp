// The card process's socket messages: its socket's address, and a message
// read from a datagram (the card's ticks receive them: card_ticks.cpp).
#include "sim/card_messages.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace qorl::sim {

// Names the card's socket, packs a descriptor into a message's control data, and turns a received
// datagram into a request. Reading walks the control data first, so the descriptors that came are
// collected before any check can refuse the message, and a refusal can still close the kept one.
// Sender, flags and sizes are judged after that. An accepted request's note points into the
// caller's receive buffer, which must outlive it. Nothing is kept between calls.
sockaddr_un socket_address(const std::string& folder, int folder_fd, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder + "/" + socket_file;
    // On Linux sun_path holds 108 bytes: a path of 107 characters still fits with its ending null,
    // one of 108 goes through /proc/self/fd. That form resolves only while folder_fd is open in
    // the calling process.
    if (path.size() >= sizeof address.sun_path) {
        path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + socket_file;
    }
    const size_t size = std::min(path.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path, path.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
    return address;
}

void attach_descriptor(msghdr& header, descriptor_room& room, int fd) {
    header.msg_control = room.bytes;
    // CMSG_FIRSTHDR gives null when the control length is too small, so it is set first. room must
    // live until the message is sent.
    header.msg_controllen = sizeof room.bytes;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
}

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
            for (size_t offset = 0; offset + sizeof(int) <= length;
                 offset += sizeof(int), ++descriptors) {
                int received = -1;
                std::memcpy(&received, data + offset, sizeof received);
                // The first descriptor is kept; later ones are closed at once but still counted,
                // so that the check of the count refuses the message.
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
    // Only the card's user reaches its socket, but a socket of theirs may
    // have reached another user: the kernel's word on the sender decides.
    if (!credited || from.uid != owner || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
        header.msg_iovlen < 1 || size > header.msg_iov[0].iov_len || size < message_header) {
        return refuse();
    }
    const auto* bytes = static_cast<const uint8_t*>(header.msg_iov[0].iov_base);
    card_message message{};
    std::memcpy(&message, bytes, message_header);
    card_request request;
    // A wake that brings a descriptor fails here and in the next test, which closes it.
    if (message.kind == wake_message && descriptors == 0) {
        return request;
    }
    // The subtraction cannot wrap, as size is at least message_header by now: 26 bytes received
    // leave room for a note of 10.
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

}  // namespace qorl::sim

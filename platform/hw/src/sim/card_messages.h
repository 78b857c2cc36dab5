// The card process's socket: where it lies, and the messages the programs
// send on it (a wake, or a kernel socket handed to a model with its note).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qorl::sim {

inline constexpr size_t note_limit = 256;

enum : uint32_t { wake_message = 0, socket_message = 1 };

struct card_message {
    uint32_t kind;
    uint32_t core;
    uint32_t slot;
    uint32_t size;
    uint8_t note[note_limit];
};
inline constexpr size_t message_header = offsetof(card_message, note);

inline constexpr const char* socket_file = "card.sock";

// The card's socket, a file of its folder: only who can enter the folder
// (its user, the folder being checked) reaches it or can take its name. A
// path too long for an address goes through the folder's descriptor.
sockaddr_un socket_address(const std::string& folder, int folder_fd, socklen_t& length);

// A message on the card process's socket, once read: a wake, or a socket
// handed over to a model of a core with the model's note.
struct card_request {
    bool socket = false;
    uint32_t core = 0;
    uint32_t slot = 0;
    int fd = -1;                    // the socket handed over: the caller's from now on
    const uint8_t* note = nullptr;  // inside the message
    size_t note_size = 0;
};

// Room for the control data of one message: the sender's credentials and a
// few descriptors (a message brings one at most, but the card must see, and
// close, every one that came).
constexpr size_t card_control_room = CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int));

// Room for the control data of a message that brings one descriptor.
struct descriptor_room {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))] = {};
};
// Makes fd the one descriptor that header's message brings (SCM_RIGHTS), its
// control data in room.
void attach_descriptor(msghdr& header, descriptor_room& room, int fd);

// The request of a datagram as recvmsg left it in header (size bytes in its
// first part), when its sender is of user owner and the message is whole:
// nothing otherwise. Every descriptor that came with it is closed, but the
// one of the request. sender, when given, gets the sender's credentials
// (uid -1 when none came).
std::optional<card_request> read_card_message(const msghdr& header, size_t size, uid_t owner,
                                              ucred* sender = nullptr);

}  // namespace qorl::sim

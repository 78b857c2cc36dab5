// The card process: what its program and the models that hold kernel
// descriptors need of it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorl::sim {

// Kernel descriptors the card process sleeps on, given by the models that
// hold them (registered at load time), with the kinds of core whose models
// hold them: they are watched while a thread serving such a core sleeps,
// so that a busy thread's sockets wake no one.
using descriptor_source = void (*)(std::vector<pollfd>&);
using core_kind_test = bool (*)(uint16_t hardware_id);
bool add_descriptor_source(descriptor_source source, core_kind_test held_by);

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

// The request of a datagram as recvmsg left it in header (size bytes in its
// first part), when its sender is of user owner and the message is whole:
// nothing otherwise. Every descriptor that came with it is closed, but the
// one of the request. sender, when given, gets the sender's credentials
// (uid -1 when none came).
std::optional<card_request> read_card_message(const msghdr& header, size_t size, uid_t owner,
                                              ucred* sender = nullptr);

}  // namespace qorl::sim

// The program of the card process (qorl-sim-card), started by the library
// itself: 0 once the card process serves the card of QORL_SIM_STATE.
extern "C" int qorl_sim_card_main(void);

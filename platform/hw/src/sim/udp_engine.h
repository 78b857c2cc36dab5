// The UDP session engine of the simulated card, shared by the ULL UDP
// sub-core (523) and the STD UDP stack (60): the receive and transmit session
// commands of their register maps, the DATA streams with their 8-byte
// transmit and 16-byte receive headers, and one network of every configured
// interface of every simulated UDP stack of the card.
//
// A datagram sent on an open transmit session reaches every open receive
// session of the card that matches its destination: for a unicast peer the
// sessions listening on the interface that owns the address and on the peer
// port, for a multicast group (224.0.0.0/4) the sessions joined to the group
// on that port. A destination stream without room refuses the whole send
// (EAGAIN) before any copy is made.
//
// Interfaces whose address lies in 127.0.0.0/8 are on the host's loopback
// network: their receive sessions listen with a kernel socket, and a transmit
// session sends there with one when no simulated session takes the datagram
// (and always for a multicast group, when it sends from such an interface).
// From such an interface to a unicast peer on that network, the datagram
// always crosses the kernel, and the receiving session's socket takes it back
// (the card hands it over itself only when no live process holds that
// socket). Kernel sockets are this process's own; what they receive is
// delivered on this process's ticks, and at once when this process sent it
// (the card process: in the round after its drain). A datagram crossing to
// a socket of the card goes only while that socket's buffer takes it
// beside the card's datagrams unread there, so the card's own wire drops
// none: the holder reads first, or the datagram waits in its c2a ring.
//
// Everything lives in the stack's model area and its registers; the engine
// runs, as every model hook, with its group locked. The UDP stacks of a card
// reach each other and are one group, so what the engine keeps per process
// (its kernel sockets, its pumping works) is used under that group's lock
// only; the card process reads the sockets' descriptors to sleep on only
// while no group's work runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/model.h"

namespace qorl::sim::udp {

// Where the engine finds its registers and area on a kind of stack core.
struct layout {
    bool ull = false;        // the 523's register map, else the 60's
    size_t area_offset = 0;  // the engine's part of the model's area
    size_t rx_block = 0;     // index of the receive-session block in the model's blocks
    size_t tx_block = 0;     // index of the transmit-session block
};

// Sessions of each direction the engine keeps: the 8-bit page selects reach
// 256 at most.
inline constexpr uint32_t most_sessions = 256;

// The engine's part of the model area of a stack core with these session
// counts.
size_t area_size(uint32_t rx_sessions, uint32_t tx_sessions);

// Model hooks of a stack core (523 or 60) with the engine behind its session
// pages.
void init(core_context& stack, const layout& where, uint32_t rx_sessions, uint32_t tx_sessions);
void on_write(core_context& stack, const layout& where, const qorl_hw_register_description& field);
// A message of a c2a DATA stream of the stack: 0 or EAGAIN.
int on_c2a(core_context& stack, const layout& where, const stream_ref& stream, const void* data,
           size_t size);
// Due work: the receive sessions whose kernel socket died with its holder.
void tick(core_context& stack, const layout& where);
// The end of a drain of the stack's c2a streams: the datagrams it left in
// the kernel sockets' batches go.
void after_c2a(core_context& stack, const layout& where);
// In the card process: a receive socket a program handed over.
void on_socket(core_context& stack, const layout& where, int fd, const void* note, size_t size);
// Its control requests (sessions, faults).
std::vector<control_request> requests(const layout& where);

// The hooks above, for the models that forward theirs (models/engine_model.h).
struct hooks {
    using layout = udp::layout;
    static void on_write(core_context& stack, const layout& where,
                         const qorl_hw_register_description& field) {
        udp::on_write(stack, where, field);
    }
    static int on_c2a(core_context& stack, const layout& where, const stream_ref& stream,
                      const void* data, size_t size) {
        return udp::on_c2a(stack, where, stream, data, size);
    }
    static void after_c2a(core_context& stack, const layout& where) {
        udp::after_c2a(stack, where);
    }
    static void tick(core_context& stack, const layout& where) { udp::tick(stack, where); }
    static void on_socket(core_context& stack, const layout& where, int fd, const void* note,
                          size_t size) {
        udp::on_socket(stack, where, fd, note, size);
    }
    static std::vector<control_request> requests(const layout& where) {
        return udp::requests(where);
    }
};

}  // namespace qorl::sim::udp

// The TCP session engine of the simulated card, shared by the ULL TCP
// sub-core (506) and the STD TCP stack (59): the session commands behind the
// session window of their register maps, the EMI event stream, the DATA
// streams with their 8-byte header, credit and windows, and one network of
// every configured interface of every simulated TCP stack of the card.
//
// Interfaces whose address lies in 127.0.0.0/8 are on the host's loopback
// network: sessions there are carried by real kernel sockets (tcp_bridge.h).
//
// Everything lives in the stack's model area and its registers; the engine
// runs, as every model hook, with its group locked. The TCP stacks of a card
// reach each other and are one group, so what the engine keeps per process
// (the kernel sockets of tcp_bridge.h, its pumping works) is used under that
// group's lock only; the card process reads the sockets' descriptors to sleep
// on only while no group's work runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/model.h"

namespace qorl::sim::tcp {

// Where the engine finds its registers and area on a kind of stack core.
struct layout {
    size_t area_offset = 0;    // the engine's part of the model's area
    size_t session_block = 0;  // index of the session block in the model's blocks
};

// The engine's part of the model area of a stack core of this configuration.
size_t area_size(const core_config& config);
// Its bytes before the sessions' queues, which stay sparse until used.
size_t area_reserved(const core_config& config);

// Model hooks of a stack core (506 or 59) with the engine behind its
// session window.
void init(core_context& stack, const layout& where);
void on_write(core_context& stack, const layout& where, const qorl_hw_register_description& field);
// A message of a c2a stream of the stack ("..._DATA" or "..._EMI"): 0 or EAGAIN.
int on_c2a(core_context& stack, const layout& where, const stream_ref& stream, const void* data,
           size_t size);
void tick(core_context& stack, const layout& where);
// In the card process: a kernel socket a program handed over.
void on_socket(core_context& stack, const layout& where, int fd, const void* note, size_t size);
// Its control requests (sessions, window, dwell, faults).
std::vector<control_request> requests(const layout& where);

// The hooks above, for the models that forward theirs (models/engine_model.h).
struct hooks {
    using layout = tcp::layout;
    static void on_write(core_context& stack, const layout& where,
                         const qorl_hw_register_description& field) {
        tcp::on_write(stack, where, field);
    }
    static int on_c2a(core_context& stack, const layout& where, const stream_ref& stream,
                      const void* data, size_t size) {
        return tcp::on_c2a(stack, where, stream, data, size);
    }
    static void after_c2a(core_context&, const layout&) {}  // each message is taken whole
    static void tick(core_context& stack, const layout& where) { tcp::tick(stack, where); }
    static void on_socket(core_context& stack, const layout& where, int fd, const void* note,
                          size_t size) {
        tcp::on_socket(stack, where, fd, note, size);
    }
    static std::vector<control_request> requests(const layout& where) {
        return tcp::requests(where);
    }
};

// A model that a stack is tied to (the stack's "tied_to" parameter names its
// core) takes the stack's status and credit events and its sessions' received
// bytes instead of the EMI and DATA a2c streams. It must be the first model
// of its core; it also derives from its model class.
class tied_user {
  public:
    virtual ~tied_user() = default;
    // An event as it would be queued on the EMI stream: the 8-byte header
    // (opcode 4 on a closed-by-reset event) and the event body. false: lost
    // (counted as an overflow of the stack).
    virtual bool on_tcp_event(core_context& self, core_context& stack, const void* message,
                              size_t size) = 0;
    // Received bytes of a session: how many it took (the rest stays queued
    // and is offered again at a later tick).
    virtual size_t on_tcp_data(core_context& self, core_context& stack, uint32_t session,
                               const void* data, size_t size) = 0;
};

// Bytes sent on a session of a stack (its 506 sub-core, its 507 stack core or
// its 59 core), as a DATA message of the session would send them: 0, ENOTCONN
// when the session cannot send, EAGAIN when its transmit buffer is full,
// ESRCH when the core is no TCP stack.
int send(core_context& stack, uint32_t session, const void* data, size_t size);
// The credit of a session: the bytes it may queue now.
uint32_t credit(core_context& stack, uint32_t session);

}  // namespace qorl::sim::tcp

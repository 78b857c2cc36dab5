// The FIX engine core on its TCP connections: the bytes a session of the
// tied TCP stack receives go to the FIX session whose connection id names
// that TCP session (text.h checks and numbers them, the events go up the
// core's a2c stream), and each binary message of the core's c2a stream goes
// out as text on the TCP session of its FIX session's connection id.
//
// Per TCP session the core holds the bytes of a frame not yet whole and the
// SenderCompID it last received (the TargetCompID of what it sends while the
// peer CompID is empty, so that a refused Logon's Logout is addressed). A
// SenderCompID that the acceptor would refuse as a CompID (empty, longer than
// 255 bytes, or with a control byte) addresses nothing: what is sent then has
// no TargetCompID. A new connection starts with neither.
//
// Parameter of the core: "begin_string" (FIX.4.4), the BeginString it takes
// and sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/fix_wire/text.h"
#include "sim/model.h"

namespace qorl::sim::fix_wire {

// What the wire reads and writes of the core's tables and session pages.
class core_access {
  public:
    virtual ~core_access() = default;
    virtual dictionary programmed() = 0;
    virtual uint32_t sessions() = 0;
    virtual uint32_t connection(uint32_t fix_session) = 0;
    virtual session state(uint32_t fix_session) = 0;
    virtual void set_next_rx(uint32_t fix_session, uint64_t value) = 0;
    virtual void set_next_tx(uint32_t fix_session, uint64_t value) = 0;
};

std::string begin_string(const core_config& config);
inline constexpr const char* begin_string_parameter = "begin_string";

// The wire's part of the core's area, and its reset.
size_t area_size(const core_config& config);
void init(void* area, const core_config& config);

// Bytes received on a TCP session of the tied stack: how many the core took
// (0 while its a2c stream has no room for what they may raise).
size_t on_tcp_data(core_context& self, core_access& core, void* area, uint32_t tcp_session,
                   const void* data, size_t size);
// A status event of the tied stack: a connection that begins or ends
// forgets what the last one left.
void on_tcp_event(void* area, const void* message, size_t size);
// A message of the core's c2a stream: {1, 0, 32-bit FIX session}, then the
// binary message.
void on_c2a(core_context& self, core_access& core, void* area, const void* data, size_t size);

}  // namespace qorl::sim::fix_wire

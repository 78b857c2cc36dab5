// What the programs that open sessions on a stack share around the open: a
// session slot left open by a program that is gone is taken over, and an
// open the stack refuses says what the user has to set up first.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "qorl/hw/v5/hw.h"
#include "qorl/v6/tcp.h"
#include "qorl/v6/udp.h"

namespace qorl::v6 {

// Whether a TCP slot was found open with no other program on the card (and
// so reset), or left alone because another program may own it.
enum class slot_claim { free, taken_over, held };

// Looks at a slot before its open. A slot that is not closed while no other
// program has the accelerator open belongs to a run that is gone: it is
// reset. Throws std::system_error when the card cannot be read.
slot_claim claim_tcp_slot(tcp::tcp const& stack, std::uint16_t slot);
// The same for the receive and transmit sessions of a UDP slot (closed).
slot_claim claim_udp_slot(udp::udp const& stack, std::uint16_t slot);

// Where a session opens, for the words of a refusal.
struct open_place {
    std::string session;  // "TCP session 16 (line 2 of the session file)"
    std::string stack;    // "TCP stack 0"
    std::uint16_t interface_id = 0;
    std::uint16_t listen_port = 0;  // 0 for an active open
    bool held = false;              // the slot was found open, owned by another program
};

// Why the stack refused the open, in words for the user; empty when the
// interface looks ready and nothing else explains it.
std::string refusal_reason(hw::v5::core const& stack, open_place const& place);

// The failure of an open: its own text, and for a refusal whose reason is
// found, that reason on the next line (after `joint`, which ends the first
// line as the program ends its messages).
class open_failure : public std::system_error {
  public:
    open_failure(std::system_error const& error, std::string const& reason,
                 std::string const& joint);
    char const* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

// Called while error is being handled: rethrows it as it is, or as an
// open_failure with the refusal's reason.
[[noreturn]] void throw_open_failure(std::system_error const& error, hw::v5::core const& stack,
                                     open_place const& place, std::string const& joint);

}  // namespace qorl::v6

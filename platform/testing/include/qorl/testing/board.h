// Board descriptions of the simulated card for tests, built from values
// rather than written as JSON text by hand. A member left unset is left out of
// the description, so that the card's own default applies. Every member has
// an initializer, so that designated initializers may leave any out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorl::testing {

struct core_description {
    std::string id{};  // empty: none
    uint16_t hardware_id = 0;
    std::optional<unsigned> major{};
    std::optional<unsigned> minor{};
    std::optional<uint64_t> base{};
    std::optional<uint64_t> size{};
    std::string params{};   // the members of its "params" object; empty: none
    std::string members{};  // further members of the core, as JSON text
    std::vector<core_description> children{};
};

struct stream_description {
    std::string name{};
    std::string direction{};  // "a2c" or "c2a"
    std::string core{};       // empty: none
    std::optional<unsigned> mtu{};
    std::optional<uint64_t> size{};
};

struct accelerator_description {
    std::string name = "sim0";  // empty: none, and likewise below
    std::string uid{};          // empty: none
    std::string members{};      // further members of the accelerator, as JSON text
    std::string mmio_name = "bar0";
    std::string mmio_uid{};  // empty: none
    std::optional<uint64_t> mmio_size{};
    core_description root{};
    std::vector<stream_description> streams{};
};

// The JSON object of one core and its children.
std::string core_json(const core_description& core);

// A board of these accelerators, in order.
std::string board_json(const std::vector<accelerator_description>& accelerators);
std::string board_json(const accelerator_description& accelerator);

// The event stream pair that the card demands of a standard TCP stack:
// "TCP<index>_CHAN0_EMI" in both directions.
std::vector<stream_description> tcp_event_streams(const std::string& core, int index,
                                                  std::optional<unsigned> mtu = 64,
                                                  std::optional<uint64_t> size = std::nullopt);

// The default board with the ULL TCP stack of a card without memory for its
// sessions' buffers: 64 KiB of transmit buffer a session (the core's reset
// value), retransmission-memory registers reading 0 and c2a rings of the
// card's default size. For the tests that fill a session's buffer or its
// stream's ring.
std::string default_board_with_small_tcp_buffers();

}  // namespace qorl::testing

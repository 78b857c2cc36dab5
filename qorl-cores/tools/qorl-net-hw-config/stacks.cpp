/*
 * Maps a requested stack type and a discovered core onto the same set of bits, so that
 * select_stack can match them with a single AND. The type gives a mask of one or more bits, the
 * core gives at most one, and 0 on either side matches nothing. Hardware ids are compared here
 * alone and kept out of the selection itself.
 */
#include "stacks.h"

#include "qorl/cores_c/hardware_id.h"

namespace qorl::v6 {

namespace {

// Copied once at program start from the library's constants.
std::uint16_t const tcp_std_id = QORL_HARDWARE_ID_TCP_STD;
std::uint16_t const udp_std_id = QORL_HARDWARE_ID_UDP_STD;
std::uint16_t const tcp_ull_id = QORL_HARDWARE_ID_TCP_ULL;
std::uint16_t const udp_ull_id = QORL_HARDWARE_ID_UDP_ULL;

}  // namespace

unsigned accepted_kinds(Application::StackType type) {
    switch (type) {
        case Application::StackType::all:
            return any_stack;
        case Application::StackType::tcp_std:
            return tcp_std_stack;
        case Application::StackType::udp_std:
            return udp_std_stack;
        case Application::StackType::tcp_ull:
            return tcp_ull_stack;
        case Application::StackType::udp_ull:
            return udp_ull_stack;
        case Application::StackType::tcp:
            return tcp_std_stack | tcp_ull_stack;
        case Application::StackType::udp:
            return udp_std_stack | udp_ull_stack;
    }
    // Reached only by a value outside the enumerators; with no kinds accepted, select_stack builds
    // no wrapper and keep_stack throws.
    return 0;
}

unsigned kind_of(hw::v5::core const& core) {
    qorl_hw_core_descriptor const* descriptor = core.descriptor();
    // A core without a descriptor counts as no stack, so a walk over the tree passes it by.
    if (descriptor == nullptr) {
        return 0;
    }
    std::uint16_t const id = descriptor->hardware_id;
    if (id == tcp_std_id) {
        return tcp_std_stack;
    }
    if (id == udp_std_id) {
        return udp_std_stack;
    }
    if (id == tcp_ull_id) {
        return tcp_ull_stack;
    }
    if (id == udp_ull_id) {
        return udp_ull_stack;
    }
    return 0;
}

std::uint16_t hardware_id_of(stack_kind kind) {
    switch (kind) {
        case tcp_std_stack:
            return tcp_std_id;
        case udp_std_stack:
            return udp_std_id;
        case tcp_ull_stack:
            return tcp_ull_id;
        case udp_ull_stack:
            return udp_ull_id;
        // any_stack and other combined masks have no single id, so they give 0.
        default:
            return 0;
    }
}

}  // namespace qorl::v6

// The ULL backend: a UDP ULL stack (524) driven through its UDP sub-core
// (523). The sub-core's register map lives here: no other component uses it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cores/register_field.h"
#include "hardware_ids.h"
#include "udp/udp_object.h"
#include "utils/utils.h"

using namespace qorl::cores;

namespace {

using field = register_field;

// The sub-core's descriptor must report exactly this major number, otherwise creation fails with
// EINVAL.
constexpr uint8_t required_major = 0;
// Upper bound, in milliseconds, on the wait for one open or close command; it applies to each
// command separately.
constexpr uint32_t command_timeout_ms = 1000;

// ---- Stack-wide registers ----
constexpr field mtu{0x10, 0, 16};
// The count is 16 bits wide while the select register further down has 8, so the two ranges differ
// and select_session checks the index against the select field.
constexpr field rx_session_count{0x20, 0, 16};
constexpr field rx_fifo_maximum_packet_count{0x24, 0, 8};
constexpr field safe_mode{0x28, 0, 1};
constexpr field tx_session_count{0x30, 0, 16};
constexpr field checksum_verification{0x38, 0, 1};
constexpr field name_index{0x40, 0, 16};
constexpr field name_data{0x42, 0, 16};
constexpr field rx_udp_checksum_errors{0x44, 0, 32};
constexpr field rx_session_select{0x50, 0, 8};
constexpr field rx_session_flag{0x54, 0, 1};
constexpr field tx_session_select{0xa0, 0, 8};
constexpr field tx_session_flag{0xa4, 0, 1};

// ---- Receive-session page ----
constexpr field rx_close{0x58, 0, 1};
constexpr field rx_open{0x58, 1, 1};
constexpr field rx_refused{0x5a, 0, 1};
constexpr field rx_multicast{0x5c, 0, 1};
// Written by open_rx_session and read back through the get_rx_source_port slot, so the getter
// reports what the register of the session in view holds.
constexpr field rx_port{0x5e, 0, 16};
constexpr field rx_interface_id{0x60, 0, 16};
constexpr field rx_group_address{0x64, 0, 32};
constexpr field rx_session_open{0x78, 0, 1};
constexpr field rx_session_joined{0x7c, 0, 1};
constexpr field rx_user_packet_count{0x80, 0, 32};
constexpr field rx_user_byte_count{0x84, 0, 32};
constexpr field rx_user_drop_count{0x88, 0, 32};

// ---- Transmit-session page ----
constexpr field tx_close{0xa8, 0, 1};
constexpr field tx_open{0xa8, 1, 1};
constexpr field tx_refused{0xaa, 0, 1};
constexpr field tx_interface_id{0xac, 0, 16};
constexpr field tx_peer_address{0xb0, 0, 32};
constexpr field tx_peer_port{0xb4, 0, 16};
constexpr field tx_source_port{0xb6, 0, 16};
constexpr field tx_session_open{0xc4, 0, 1};
constexpr field tx_user_packet_count{0xc8, 0, 32};
constexpr field tx_user_byte_count{0xcc, 0, 32};
constexpr field tx_user_error_count{0xd0, 0, 32};

// Does not test udp: every caller has to reject a null object before it gets here.
qorl_hw_core* core_of(const qorl_udp* udp) {
    return udp->core;
}

// The register is a template argument, so each field yields its own plain function that can sit in
// a slot. T is deduced from the slot's pointer type: get<mtu> becomes a uint16_t reader,
// get<rx_user_packet_count> a uint32_t one.
template <const field& f, typename T>
int get(qorl_udp* udp, T* out) {
    if (udp == nullptr || out == nullptr) {
        return fail(EINVAL);
    }
    return read_field(core_of(udp), f, out);
}

// The value is fixed at compile time as well, which is how one template gives both the enable slot
// (1) and the disable slot (0) without an extra parameter.
template <const field& f, uint64_t value>
int set(qorl_udp* udp) {
    if (udp == nullptr) {
        return fail(EINVAL);
    }
    return write_field(core_of(udp), f, value);
}

// The slot returns the count itself and has no room for an error code, so a null object counts as
// zero sessions.
template <const field& f>
uint16_t count(qorl_udp* udp) {
    return udp == nullptr ? 0 : read_count(core_of(udp), f);
}

// The select registers hold 8 bits: an index above 255 would bring another
// session's page into view, so it is refused.
template <const field& count_field, const field& select, const field& flag>
int select_session(qorl_udp* udp, uint16_t index) {
    if (udp == nullptr) {
        return fail(EINVAL);
    }
    // With a 16-bit index, 255 still passes and 256 ends here with ERANGE, before any register is
    // touched.
    if (!fits(select, index)) {
        return fail(ERANGE);
    }
    return qorl_hw_change_page(core_of(udp), &count_field, &select, &flag, index);
}

// Returns the length including the terminator, so "abc" gives 4, or -1 on failure. The result
// never exceeds size.
int64_t get_name(qorl_udp* udp, char* buffer, size_t size) {
    if (udp == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    if (qorl_hw_read_str(core_of(udp), &name_index, &name_data, buffer, size) < 0) {
        return -1;
    }
    // Terminates the text even when the name fills the whole buffer; strlen on the next line
    // depends on it.
    buffer[size - 1] = '\0';
    return static_cast<int64_t>(std::strlen(buffer)) + 1;
}

bool is_safe_mode_enabled(qorl_udp* udp) {
    return udp != nullptr && bit_set(core_of(udp), safe_mode, false);
}

// Reads into a local byte because the slot hands out a bool; *enabled is written only after a
// successful read.
int is_checksum_verification_enabled(qorl_udp* udp, bool* enabled) {
    uint8_t value = 0;
    if (get<checksum_verification>(udp, &value) != 0) {
        return -1;
    }
    *enabled = value != 0;
    return 0;
}

// Folds two registers into one state: 0 is closed, 1 is open but not joined, 2 is open and joined.
// A failed read returns -1 and leaves *state as it was.
int get_rx_session_status(qorl_udp* udp, uint32_t* state) {
    uint8_t open = 0;
    if (get<rx_session_open>(udp, &open) != 0) {
        return -1;
    }
    // A closed session is reported at once, so the joined bit is consulted only for an open one.
    if (open == 0) {
        *state = 0;
        return 0;
    }
    uint8_t joined = 0;
    if (get<rx_session_joined>(udp, &joined) != 0) {
        return -1;
    }
    *state = joined != 0 ? 2 : 1;
    return 0;
}

// The field is one bit wide, so the state is 0 or 1; there is no joined state as on the receive
// side.
int get_tx_session_status(qorl_udp* udp, uint32_t* state) {
    return get<tx_session_open>(udp, state);
}

// Writes the parameters in order, sets the command bit, waits for the core to
// clear it and reads the refusal (EHOSTUNREACH). The first failure ends it.
// Nothing reaches the core unless every value fits its field.
int command(qorl_udp* udp, const field_value* parameters, size_t n, const field& start,
            const field* refused) {
    qorl_hw_core* core = core_of(udp);
    // Checking is a pass of its own so that a bad last value cannot leave the earlier ones already
    // written. A close passes n = 0 and skips both loops.
    for (size_t i = 0; i < n; ++i) {
        if (!fits(parameters[i].field, parameters[i].value)) {
            return fail(ERANGE);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        // A failure here leaves the parameters written so far in their registers, but the command
        // bit is not set.
        if (write_field(core, parameters[i].field, parameters[i].value) != 0) {
            return -1;
        }
    }
    if (start_and_wait(core, start, command_timeout_ms) != 0) {
        return -1;
    }
    if (refused == nullptr) {
        return 0;
    }
    // The refusal is read only after the wait has succeeded, since it belongs to the command that
    // has just finished.
    uint8_t value = 0;
    if (read_field(core, *refused, &value) != 0) {
        return -1;
    }
    return value != 0 ? fail(EHOSTUNREACH) : 0;
}

// Acts on the receive page in view, so the session must have been selected first. The group
// address is written for unicast sessions too, next to a multicast flag of 0.
int open_rx_session(qorl_udp* udp, bool multicast, uint32_t group,
                    const qorl_udp_session_parameters* p) {
    if (udp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    const field_value parameters[] = {
        {rx_multicast, multicast ? 1u : 0u},
        {rx_port, p->port},
        {rx_interface_id, p->interface_id},
        {rx_group_address, group},
    };
    return command(udp, parameters, std::size(parameters), rx_open, &rx_refused);
}

// p->port is the local source port and peer_port the remote one. Both are 16-bit values, so
// swapping them would compile without complaint.
int open_tx_session(qorl_udp* udp, uint32_t peer_address, uint16_t peer_port,
                    const qorl_udp_session_parameters* p) {
    if (udp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    const field_value parameters[] = {
        {tx_interface_id, p->interface_id},
        {tx_peer_address, peer_address},
        {tx_peer_port, peer_port},
        {tx_source_port, p->port},
    };
    return command(udp, parameters, std::size(parameters), tx_open, &tx_refused);
}

// A close reads no result: one that completes in time succeeds.
template <const field& start>
int close_session(qorl_udp* udp) {
    if (udp == nullptr) {
        return fail(EINVAL);
    }
    return command(udp, nullptr, 0, start, nullptr);
}

// Frees the object alone: the sub-core belongs to the core tree and must outlive it.
void destroy(qorl_udp* udp) {
    std::free(udp);
}

// Template object that creation copies whole. Its core pointer stays null here and is filled in
// per object; driver remains null because this backend works on the registers directly. Designated
// initializers must follow the declaration order of qorl_udp.
constexpr qorl_udp ull_slots{
    .lock = udp::lock,
    .unlock = udp::unlock,
    .get_name = get_name,
    .get_mtu = get<mtu>,
    .get_rx_udp_checksum_errors = get<rx_udp_checksum_errors>,
    .is_safe_mode_enabled = is_safe_mode_enabled,
    .enable_safe_mode = set<safe_mode, 1>,
    .disable_safe_mode = set<safe_mode, 0>,
    .is_checksum_verification_enabled = is_checksum_verification_enabled,
    .enable_checksum_verification = set<checksum_verification, 1>,
    .disable_checksum_verification = set<checksum_verification, 0>,
    .get_rx_fifo_maximum_packet_count = get<rx_fifo_maximum_packet_count>,
    .get_rx_session_count = count<rx_session_count>,
    .select_rx_session = select_session<rx_session_count, rx_session_select, rx_session_flag>,
    .get_rx_session_status = get_rx_session_status,
    .open_rx_session = open_rx_session,
    .close_rx_session = close_session<rx_close>,
    .get_rx_source_port = get<rx_port>,
    .get_rx_user_packet_count = get<rx_user_packet_count>,
    .get_rx_user_byte_count = get<rx_user_byte_count>,
    .get_rx_user_drop_count = get<rx_user_drop_count>,
    .get_tx_session_count = count<tx_session_count>,
    .select_tx_session = select_session<tx_session_count, tx_session_select, tx_session_flag>,
    .get_tx_session_status = get_tx_session_status,
    .open_tx_session = open_tx_session,
    .close_tx_session = close_session<tx_close>,
    .get_tx_source_port = get<tx_source_port>,
    .get_tx_peer_address = get<tx_peer_address>,
    .get_tx_peer_port = get<tx_peer_port>,
    .get_tx_user_packet_count = get<tx_user_packet_count>,
    .get_tx_user_byte_count = get<tx_user_byte_count>,
    .get_tx_user_error_count = get<tx_user_error_count>,
    .destroy = destroy,
    .core = nullptr,
    .driver = nullptr,
};

}  // namespace

qorl_udp* qorl_udp_create_from_qrudp_ip_10g_ull(qorl_hw_core* stack) {
    // Returns null with errno already set when the stack has no such sub-core or more than one.
    qorl_hw_core* sub_core = only_sub_core(stack, hardware_ids::ull_udp);
    if (sub_core == nullptr) {
        return nullptr;
    }
    auto* udp = static_cast<qorl_udp*>(std::calloc(1, sizeof(qorl_udp)));
    if (udp == nullptr) {
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor =
        sub_core != nullptr ? qorl_hw_core_get_descriptor(sub_core) : nullptr;
    if (descriptor == nullptr || descriptor->hardware_id != hardware_ids::ull_udp ||
        descriptor->major != required_major) {
        // Freed before errno is assigned, so that the call to free cannot disturb the reported
        // error.
        std::free(udp);
        errno = EINVAL;
        return nullptr;
    }
    *udp = ull_slots;
    // Has to follow the copy of the slots, which resets core to null.
    udp->core = sub_core;
    return udp;
}

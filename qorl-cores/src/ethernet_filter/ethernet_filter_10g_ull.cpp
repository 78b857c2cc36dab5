// The filter sub-core of a ULL stack, driven through its registers directly.
#include <cerrno>
#include <cstdlib>

#include "cores/register_field.h"
#include "ethernet_filter/ethernet_filter_object.h"
#include "hardware_ids.h"
#include "utils/utils.h"

using namespace qorl::cores;

namespace {

// The last number of each field fits the type its value is read into: 32 for the uint32_t
// counters, 8 for the uint8_t width, 1 for the flags.
constexpr register_field enabled_field{0x10, 0, 1};
constexpr register_field promiscuous_field{0x14, 0, 1};
constexpr register_field fifo_out_count{0x18, 0, 32};
constexpr register_field drop_count{0x1c, 0, 32};
constexpr register_field out_count{0x20, 0, 32};
constexpr register_field data_width{0x24, 0, 8};
// This field and the next two are not accessed directly; they are handed to qorl_hw_change_page,
// which uses them to bring up a session's page.
constexpr register_field session_page_count{0x2c, 0, 16};
constexpr register_field session_page_select{0x30, 0, 16};
constexpr register_field session_page_flag{0x32, 0, 1};
// One field serves every session: what it refers to depends on the page selected last, so it is
// reached through on_session_page.
constexpr register_field session_copy_field{0x34, 0, 1};

// Answered true when the read fails, as the component's queries promise.
bool ask(qorl_hw_core* core, const register_field& field) {
    // The third argument is the answer for a failed read.
    return bit_set(core, field, true);
}

// Releases the object alone; the sub-core it refers to is not freed here.
void destroy(qorl_ethernet_filter* filter) {
    std::free(filter);
}

// The slots use f and f->core without a test: the core is set at creation, and the public
// functions go through the shared helpers first.
bool is_enabled(qorl_ethernet_filter* f) {
    return ask(f->core, enabled_field);
}
int enable(qorl_ethernet_filter* f) {
    return write_field(f->core, enabled_field, 1);
}
int disable(qorl_ethernet_filter* f) {
    return write_field(f->core, enabled_field, 0);
}

bool unicast_promiscuous_enabled(qorl_ethernet_filter* f) {
    return ask(f->core, promiscuous_field);
}
int enable_unicast_promiscuous(qorl_ethernet_filter* f) {
    return write_field(f->core, promiscuous_field, 1);
}
int disable_unicast_promiscuous(qorl_ethernet_filter* f) {
    return write_field(f->core, promiscuous_field, 0);
}

// Page selection and access under the sub-core's lock. A failed page change
// or access leaves its own errno, so the caller learns why.
template <typename Access>
int on_session_page(qorl_ethernet_filter* f, uint16_t session_id, Access&& access) {
    // NULL on a minor-0 filter, whose three session copy slots are empty, so no call through the
    // slots arrives here with it.
    qorl_hw_core* core = f->session_copy_core;
    // Selecting the page and using it are separate register steps. Without one lock around both,
    // another user could select a different page in between and the access would hit the wrong
    // session.
    return qorl::cores::locked_core(core, "Failed to unlock core: %s", [&] {
        // The session id is the page number itself, so session 5 works on page 5. When the change
        // fails, access is not run, as the page of another session may still be selected.
        if (qorl_hw_change_page(core, &session_page_count, &session_page_select, &session_page_flag,
                                session_id) < 0) {
            return -1;
        }
        return access(core);
    });
}

// Reads the flag on the session's page. On any failure *enabled keeps the caller's value, so it is
// meaningful just after a result of 0.
int udp_session_copy_enabled(qorl_ethernet_filter* f, uint16_t session_id, bool* enabled) {
    return on_session_page(f, session_id, [&](qorl_hw_core* core) {
        uint64_t value = 0;
        if (read_field(core, session_copy_field, &value) != 0) {
            return -1;
        }
        *enabled = value != 0;
        return 0;
    });
}

// Writes the flag of this one session; the filter's own enabled and promiscuous bits are separate
// fields and stay as they are.
int enable_udp_session_copy(qorl_ethernet_filter* f, uint16_t session_id) {
    return on_session_page(f, session_id, [&](qorl_hw_core* core) {
        return write_field(core, session_copy_field, 1);
    });
}

int disable_udp_session_copy(qorl_ethernet_filter* f, uint16_t session_id) {
    return on_session_page(f, session_id, [&](qorl_hw_core* core) {
        return write_field(core, session_copy_field, 0);
    });
}

// Reads f->core without the page lock, since the counters do not depend on the selected session
// page.
int get_packet_fifo_out_count(qorl_ethernet_filter* f, uint32_t* count) {
    return read_field(f->core, fifo_out_count, count);
}
int get_packet_filter_drop_count(qorl_ethernet_filter* f, uint32_t* count) {
    return read_field(f->core, drop_count, count);
}
int get_packet_filter_out_count(qorl_ethernet_filter* f, uint32_t* count) {
    return read_field(f->core, out_count, count);
}
int get_filtered_data_width(qorl_ethernet_filter* f, uint8_t* width) {
    return read_field(f->core, data_width, width);
}

// Accepts major 0 with any minor: 0.3 passes and 1.0 does not. The minor is looked at later, to
// choose the slots.
bool is_filter(const qorl_hw_core* core) {
    if (core == nullptr) {
        return false;
    }
    const qorl_hw_core_descriptor* d = qorl_hw_core_get_descriptor(core);
    return d->hardware_id == hardware_ids::ull_ethernet_filter && d->major == 0;
}

// Minor 0: no UDP session copy.
constexpr qorl_ethernet_filter filter_slots{
    .destroy = destroy,
    .is_enabled = is_enabled,
    .enable = enable,
    .disable = disable,
    .unicast_promiscuous_enabled = unicast_promiscuous_enabled,
    .enable_unicast_promiscuous = enable_unicast_promiscuous,
    .disable_unicast_promiscuous = disable_unicast_promiscuous,
    .udp_session_copy_enabled = nullptr,  // minor 1 and later
    .enable_udp_session_copy = nullptr,
    .disable_udp_session_copy = nullptr,
    .get_packet_fifo_out_count = get_packet_fifo_out_count,
    .get_packet_filter_drop_count = get_packet_filter_drop_count,
    .get_packet_filter_out_count = get_packet_filter_out_count,
    .get_filtered_data_width = get_filtered_data_width,
    .core = nullptr,               // set at creation
    .session_copy_core = nullptr,  // set at creation on minor 1 and later
};

// Minor 1 and later: the UDP session copy too.
constexpr qorl_ethernet_filter filter_minor_1_slots = [] {
    // Starts from the minor-0 table and replaces just the three session copy slots, so a slot
    // changed in filter_slots changes for both versions.
    qorl_ethernet_filter slots = filter_slots;
    slots.udp_session_copy_enabled = udp_session_copy_enabled;
    slots.enable_udp_session_copy = enable_udp_session_copy;
    slots.disable_udp_session_copy = disable_udp_session_copy;
    return slots;
}();

}  // namespace

// Finds the sub-core before allocating, so a stack without a usable one leaves nothing to release.
qorl_ethernet_filter* qorl_ethernet_filter_create_from_qrfilter_10g_ull(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = only_sub_core(stack, hardware_ids::ull_ethernet_filter);
    if (sub_core == nullptr) {
        return nullptr;
    }
    auto* f = static_cast<qorl_ethernet_filter*>(std::calloc(1, sizeof(qorl_ethernet_filter)));
    if (f == nullptr) {
        return nullptr;
    }
    // free comes before the errno assignment because free may itself change errno.
    if (!is_filter(sub_core)) {
        std::free(f);
        errno = EINVAL;
        return nullptr;
    }
    // Minor 0 gives false and minor 1 or 2 gives true. The table copied next overwrites the whole
    // object, both core pointers included, so these must be set after it.
    const bool has_session_copy = qorl_hw_core_get_descriptor(sub_core)->minor >= 1;
    *f = has_session_copy ? filter_minor_1_slots : filter_slots;
    f->core = sub_core;
    // Kept in step with the slots: the pointer is set exactly when the session copy operations are
    // present.
    f->session_copy_core = has_session_copy ? sub_core : nullptr;
    return f;
}

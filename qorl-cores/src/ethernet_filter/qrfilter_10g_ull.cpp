// The filter sub-core of a ULL stack, driven through its registers directly.
#include <cerrno>
#include <cstdlib>

#include "ethernet_filter/ethernet_filter_object.h"
#include "frame.h"

namespace {

// Used twice: to search the stack for the sub-core and to check the descriptor of the one found.
constexpr uint16_t filter_id = 514;

// The flags are 1 bit wide, the counters 32 and the data width 8, which matches the types that
// read_into narrows to.
constexpr qorl_hw_register_description enabled_field{0x10, 0, 1};
constexpr qorl_hw_register_description promiscuous_field{0x14, 0, 1};
constexpr qorl_hw_register_description fifo_out_count{0x18, 0, 32};
constexpr qorl_hw_register_description drop_count{0x1c, 0, 32};
constexpr qorl_hw_register_description out_count{0x20, 0, 32};
constexpr qorl_hw_register_description data_width{0x24, 0, 8};
// The three page fields belong together as arguments of qorl_hw_change_page; session_copy_field
// then refers to the page that was selected.
constexpr qorl_hw_register_description session_page_count{0x2c, 0, 16};
constexpr qorl_hw_register_description session_page_select{0x30, 0, 16};
constexpr qorl_hw_register_description session_page_flag{0x32, 0, 1};
constexpr qorl_hw_register_description session_copy_field{0x34, 0, 1};

// Answered true when the read fails, as the component's queries promise.
bool query(qorl_hw_core* core, const qorl_hw_register_description& field) {
    // Reads are delivered as 64-bit values whatever the width of the field, so a flag is tested
    // against 0.
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return true;
    }
    return value != 0;
}

// Folds any non-zero driver result into -1, so the slots report failure in one form.
int write(qorl_hw_core* core, const qorl_hw_register_description& field, uint64_t value) {
    return qorl_hw_write(core, &field, value) != 0 ? -1 : 0;
}

// Reads into a 64-bit local first and narrows to T after success, so *out is untouched by a failed
// read. T must be at least as wide as the field: a 32-bit count of 0x12345 would shrink to 0x45 in
// a uint8_t.
template <typename T>
int read_into(qorl_hw_core* core, const qorl_hw_register_description& field, T* out) {
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return -1;
    }
    *out = static_cast<T>(value);
    return 0;
}

// The object is one allocation, so a single free ends it; the sub-core stays as it is.
void destroy(qorl_ethernet_filter* filter) {
    std::free(filter);
}

// True means either enabled or unreadable; false is given just for a read that succeeded with 0.
bool is_enabled(qorl_ethernet_filter* f) {
    return query(f->core, enabled_field);
}
int enable(qorl_ethernet_filter* f) {
    return write(f->core, enabled_field, 1);
}
int disable(qorl_ethernet_filter* f) {
    return write(f->core, enabled_field, 0);
}

bool unicast_promiscuous_enabled(qorl_ethernet_filter* f) {
    return query(f->core, promiscuous_field);
}
int enable_unicast_promiscuous(qorl_ethernet_filter* f) {
    return write(f->core, promiscuous_field, 1);
}
int disable_unicast_promiscuous(qorl_ethernet_filter* f) {
    return write(f->core, promiscuous_field, 0);
}

// Page selection and access under the sub-core's lock. A failed page change
// or access leaves its own errno, so the caller learns why.
template <typename Access>
int on_session_page(qorl_ethernet_filter* f, uint16_t session_id, Access&& access) {
    // Set when the minor is 1 or more, the same condition that fills the three slots leading here.
    qorl_hw_core* core = f->session_copy_core;
    // The arguments are the unlock message, the lock step, the unlock step and the work. The first
    // two lambdas turn negative driver results into -1, the failure form used throughout these
    // functions.
    return qorl::cores::locked(
        "Failed to unlock core: %s", [&] { return qorl_hw_core_lock(core) < 0 ? -1 : 0; },
        [&] { return qorl_hw_core_unlock(core) < 0 ? -1 : 0; },
        [&] {
            // The page must be up before access runs: session_copy_field is the same register for
            // each session, and with the wrong page a write would change another session's
            // setting. The lock keeps the page in place until access is done.
            if (qorl_hw_change_page(core, &session_page_count, &session_page_select,
                                    &session_page_flag, session_id) < 0) {
                return -1;
            }
            return access(core);
        });
}

// The answer travels through enabled while the return value says whether it was obtained, so a
// disabled session gives 0 with *enabled false, and a failure gives -1 with *enabled unchanged.
int udp_session_copy_enabled(qorl_ethernet_filter* f, uint16_t session_id, bool* enabled) {
    return on_session_page(f, session_id, [&](qorl_hw_core* core) {
        uint64_t value = 0;
        if (qorl_hw_read(core, &session_copy_field, &value) != 0) {
            return -1;
        }
        *enabled = value != 0;
        return 0;
    });
}

// The id is not checked here; one that cannot be selected shows up as a failed page change, before
// anything is written to the flag.
int enable_udp_session_copy(qorl_ethernet_filter* f, uint16_t session_id) {
    return on_session_page(f, session_id,
                           [&](qorl_hw_core* core) { return write(core, session_copy_field, 1); });
}

// Takes the same path as enabling and differs just in the value written, so it too needs the page
// and the lock.
int disable_udp_session_copy(qorl_ethernet_filter* f, uint16_t session_id) {
    return on_session_page(f, session_id,
                           [&](qorl_hw_core* core) { return write(core, session_copy_field, 0); });
}

// The three counters and the width are single reads outside the paged area, so they go straight to
// f->core without the lock. The out-pointer is written without a test and must be valid.
int get_packet_fifo_out_count(qorl_ethernet_filter* f, uint32_t* count) {
    return read_into(f->core, fifo_out_count, count);
}
int get_packet_filter_drop_count(qorl_ethernet_filter* f, uint32_t* count) {
    return read_into(f->core, drop_count, count);
}
int get_packet_filter_out_count(qorl_ethernet_filter* f, uint32_t* count) {
    return read_into(f->core, out_count, count);
}
int get_filtered_data_width(qorl_ethernet_filter* f, uint8_t* width) {
    return read_into(f->core, data_width, width);
}

// Checks identity and major version, leaving the minor to the creation function: 0.0 and 0.4 pass,
// 1.0 is refused.
bool is_filter(const qorl_hw_core* core) {
    if (core == nullptr) {
        return false;
    }
    const qorl_hw_core_descriptor* d = qorl_hw_core_get_descriptor(core);
    return d->hardware_id == filter_id && d->major == 0;
}

}  // namespace

qorl_ethernet_filter* qorl_ethernet_filter_create_from_qrfilter_10g_ull(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = nullptr;
    // A NULL stack is caught before the search runs. The result has room for one sub-core, and any
    // answer other than 1 ends in EINVAL.
    if (stack == nullptr || qorl_hw_core_enumerate(stack, filter_id, &sub_core, 1) != 1) {
        errno = EINVAL;
        return nullptr;
    }
    // Zeroed memory matters: slots not assigned below stay NULL, which is how a missing operation
    // is marked. On failure the errno of calloc is left for the caller.
    auto* f = static_cast<qorl_ethernet_filter*>(std::calloc(1, sizeof(qorl_ethernet_filter)));
    if (f == nullptr) {
        return nullptr;
    }
    // The search matched the id alone, so the major version is still to be checked. errno is set
    // after free, which could otherwise overwrite it.
    if (!is_filter(sub_core)) {
        std::free(f);
        errno = EINVAL;
        return nullptr;
    }
    // One flag decides both the session copy pointer and the three slots below, so they cannot
    // disagree: minor 0 leaves all four NULL, minor 1 sets them.
    const bool has_session_copy = qorl_hw_core_get_descriptor(sub_core)->minor >= 1;
    f->core = sub_core;
    f->session_copy_core = has_session_copy ? sub_core : nullptr;
    f->destroy = destroy;
    f->is_enabled = is_enabled;
    f->enable = enable;
    f->disable = disable;
    f->unicast_promiscuous_enabled = unicast_promiscuous_enabled;
    f->enable_unicast_promiscuous = enable_unicast_promiscuous;
    f->disable_unicast_promiscuous = disable_unicast_promiscuous;
    // Filling these slots on minor 0 would send on_session_page to a NULL core instead of letting
    // callers see an empty slot.
    if (has_session_copy) {
        f->udp_session_copy_enabled = udp_session_copy_enabled;
        f->enable_udp_session_copy = enable_udp_session_copy;
        f->disable_udp_session_copy = disable_udp_session_copy;
    }
    f->get_packet_fifo_out_count = get_packet_fifo_out_count;
    f->get_packet_filter_drop_count = get_packet_filter_drop_count;
    f->get_packet_filter_out_count = get_packet_filter_out_count;
    f->get_filtered_data_width = get_filtered_data_width;
    return f;
}

// IGMP on a UDP ULL stack: two registers of the stack core (524) itself.
#include <cerrno>
#include <cstdlib>

#include "cores/register_field.h"
#include "hardware_ids.h"
#include "igmp/igmp_object.h"

namespace {

constexpr qorl::cores::register_field igmp_available{0x50, 0, 1};
// A separate register from the availability bit: creation reads 0x50 once, and the slots below
// then work on 0x54 alone.
constexpr qorl::cores::register_field igmp_enable{0x54, 0, 1};

qorl_hw_core* core_of(const qorl_igmp* igmp) {
    return static_cast<qorl_hw_core*>(igmp->driver);
}

void destroy(qorl_igmp* igmp) {
    // Only the object is freed: driver points to the caller's stack core, which this backend
    // borrows.
    std::free(igmp);
}

bool enabled(const qorl_igmp* igmp) {
    return qorl::cores::bit_set(core_of(igmp), igmp_enable);
}

int enable(const qorl_igmp* igmp) {
    return qorl::cores::write_field(core_of(igmp), igmp_enable, 1);
}

int disable(const qorl_igmp* igmp) {
    return qorl::cores::write_field(core_of(igmp), igmp_enable, 0);
}

constexpr qorl_igmp ull_slots{
    .destroy = destroy,
    .enabled = enabled,
    .enable = enable,
    .disable = disable,
    .driver = nullptr,  // the stack core, set at creation
};

}  // namespace

qorl_igmp* qorl_igmp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    // Allocating first means that every later failure has to give the object back before it
    // returns.
    auto* igmp = static_cast<qorl_igmp*>(std::calloc(1, sizeof(qorl_igmp)));
    if (igmp == nullptr) {
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor =
        stack != nullptr ? qorl_hw_core_get_descriptor(stack) : nullptr;
    // The null test must stay first, since it guards both reads of the descriptor; a null stack
    // also arrives here as a null descriptor.
    if (descriptor == nullptr || descriptor->hardware_id != qorl::cores::hardware_ids::udp_ull ||
        descriptor->major != 0) {
        // errno is set after the free, so that releasing memory cannot change what the caller
        // sees.
        std::free(igmp);
        errno = EINVAL;
        return nullptr;
    }
    uint64_t available = 0;
    if (qorl_hw_read(stack, &igmp_available, &available) != 0) {
        // The card's error, not a stack without IGMP: the read's errno is kept.
        return qorl::cores::release_failed(igmp);
    }
    if (available == 0) {
        QORL_LOG(1, "Attempted to create an IGMP subsystem from a core that does not support IGMP");
        std::free(igmp);
        errno = EINVAL;
        return nullptr;
    }
    *igmp = ull_slots;
    // Must follow the copy of the slots, which sets driver to null.
    igmp->driver = stack;
    return igmp;
}

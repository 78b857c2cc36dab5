/*
 * Turns clock readings into nanoseconds, derives local ports from them, and looks up cores by
 * hardware id. Both lookups go through one counting helper and differ in how they treat several
 * matches: one takes the first, the other refuses. Failures are reported through errno.
 */
#include "utils/utils.h"

#include <cerrno>
#include <ctime>

#include "frame.h"

using qorl::cores::fail;

int qorl_utils_timespec_to_ns(uint64_t seconds, uint64_t nanoseconds, uint64_t* ns) {
    // The upper limit keeps the product near 4.29e18, well within 64 bits.
    if (ns == nullptr || seconds < 1 || seconds > 4294967294u || nanoseconds > 999999999u) {
        return fail(EINVAL);
    }
    *ns = seconds * 1000000000u + nanoseconds;
    return 0;
}

int qorl_utils_generate_source_port(uint16_t count, uint16_t id, uint16_t* port) {
    constexpr unsigned ports = 64511;  // 1024 to 65534
    if (port == nullptr || count == 0 || count > ports || id >= count) {
        return fail(EINVAL);
    }
    const int saved = errno;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return -1;
    }
    uint64_t ns;
    if (qorl_utils_timespec_to_ns(static_cast<uint64_t>(now.tv_sec),
                                  static_cast<uint64_t>(now.tv_nsec), &ns) != 0) {
        return -1;
    }
    // With count = 4 the step is 16127, so id 3 gets ports 49405 to 65531. The limit on count
    // keeps step at 1 or more, which the modulo needs.
    const unsigned step = ports / count;
    *port = static_cast<uint16_t>(1024 + id * step + ns % step);
    errno = saved;
    return 0;
}

namespace {

// How many cores of hardware_id lie below parent, the first of them in
// first; -1 with EINVAL for no parent, or with the card's errno.
int count_below(qorl_hw_core* parent, uint16_t hardware_id, qorl_hw_core** first) {
    *first = nullptr;
    // Room for one core is enough, since callers need only the first match and the total.
    return parent == nullptr ? fail(EINVAL) : qorl_hw_core_enumerate(parent, hardware_id, first, 1);
}

}  // namespace

qorl_hw_core* get_first_core_type(qorl_hw_core* parent, uint16_t hardware_id, const char* name) {
    qorl_hw_core* found = nullptr;
    const int count = count_below(parent, hardware_id, &found);
    if (count < 0) {
        return nullptr;
    }
    if (count == 0) {
        errno = ESRCH;
        return nullptr;
    }
    if (count > 1) {
        const int saved = errno;  // a log handler may touch it
        QORL_LOG(2, "Found more than one `%s` core.", name != nullptr ? name : "(unnamed)");
        errno = saved;
    }
    return found;
}

qorl_hw_core* only_sub_core(qorl_hw_core* stack, uint16_t hardware_id) {
    qorl_hw_core* found = nullptr;
    const int count = count_below(stack, hardware_id, &found);
    if (count < 0) {
        return nullptr;  // the card's error, not a stack without the sub-core
    }
    if (count != 1) {
        errno = EINVAL;
        return nullptr;
    }
    return found;
}

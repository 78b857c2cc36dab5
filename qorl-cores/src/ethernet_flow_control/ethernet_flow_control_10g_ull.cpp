// Flow control of a ULL stack's Ethernet sub-core. The hardware counts the
// buffer and thresholds in words; callers speak bytes.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ethernet_flow_control/ethernet_flow_control_object.h"
#include "frame.h"
#include "hardware_ids.h"
#include "utils/utils.h"

using qorl::cores::fail;

namespace {

// The threshold registers are 16 bits wide.
constexpr uint32_t threshold_words_max = 0xffff;

void destroy(qorl_ethernet_flow_control* fc) {
    if (fc == nullptr) {
        return;
    }
    // The driver belongs to the object and its pointer is stored there, so it has to be released
    // before the object's memory.
    qreth_10g_ull_destroy(fc->eth);
    std::free(fc);
}

bool is_enabled(qorl_ethernet_flow_control* fc) {
    return qreth_10g_ull_is_flow_control_enabled(fc->eth);
}

int enable(qorl_ethernet_flow_control* fc) {
    return qreth_10g_ull_enable_flow_control(fc->eth);
}

int disable(qorl_ethernet_flow_control* fc) {
    return qreth_10g_ull_disable_flow_control(fc->eth);
}

// Answered from the sizes kept at creation, without asking the driver: 16384 words of 8 bytes give
// 131072.
int get_buffer_size(qorl_ethernet_flow_control* fc, uint32_t* bytes) {
    *bytes = fc->buffer_words * fc->word_size;
    return 0;
}

int get_internal_word_size(qorl_ethernet_flow_control* fc, uint32_t* bytes) {
    *bytes = fc->word_size;
    return 0;
}

int get_used_buffer(qorl_ethernet_flow_control* fc, uint32_t* bytes) {
    uint32_t words = 0;
    // The count goes into a local first, so the caller's value stays untouched when the read
    // fails.
    if (qreth_10g_ull_get_flow_control_used_buffer(fc->eth, &words) != 0) {
        return -1;
    }
    *bytes = words * fc->word_size;
    return 0;
}

// Shared by both thresholds, with the driver function passed in as getter. The register value is
// 16 bits, but the result in bytes needs 32: 65535 words of 8 bytes are 524280.
template <typename Getter>
int get_threshold(qorl_ethernet_flow_control* fc, Getter getter, uint32_t* bytes) {
    uint16_t words = 0;
    if (getter(fc->eth, &words) != 0) {
        return -1;
    }
    *bytes = uint32_t{words} * fc->word_size;
    return 0;
}

// Accepted from one word up to, not including, the buffer size, and no more
// words than the register holds: a cut value would pause at another level.
// A word size of 0 leaves no valid threshold at all (and nothing to divide by).
template <typename Setter>
int set_threshold(qorl_ethernet_flow_control* fc, Setter setter, uint32_t bytes) {
    // The division rounds down, so a request smaller than one word becomes 0 and is refused below
    // together with a word size of 0.
    const uint32_t words = fc->word_size == 0 ? 0 : bytes / fc->word_size;
    // The limit is exclusive, hence the + 1: a buffer of 100000 words gives 65536, which still
    // lets 65535 through, while a buffer of 4096 words stops at 4095.
    const uint32_t limit_words = std::min(fc->buffer_words, threshold_words_max + 1);
    if (words == 0 || words >= limit_words) {
        // Needed for the message alone. The product is taken in 64 bits because 65536 words of
        // 65536 bytes would wrap to 0 in 32, and it is then capped to suit the %u format.
        const uint64_t limit_bytes = uint64_t{limit_words} * fc->word_size;
        QORL_LOG(0, "Ethernet flow control threshold must be in range [%u;%u[",
                 static_cast<unsigned>(fc->word_size),
                 static_cast<unsigned>(std::min<uint64_t>(limit_bytes, UINT32_MAX)));
        return fail(ERANGE);
    }
    // The cast loses nothing, as the check above leaves at most 65535 words.
    return setter(fc->eth, static_cast<uint16_t>(words));
}

int get_pause_threshold(qorl_ethernet_flow_control* fc, uint32_t* bytes) {
    return get_threshold(fc, qreth_10g_ull_get_flow_control_start_pause_threshold, bytes);
}

int set_pause_threshold(qorl_ethernet_flow_control* fc, uint32_t bytes) {
    return set_threshold(fc, qreth_10g_ull_set_flow_control_start_pause_threshold, bytes);
}

int get_resume_threshold(qorl_ethernet_flow_control* fc, uint32_t* bytes) {
    return get_threshold(fc, qreth_10g_ull_get_flow_control_stop_pause_threshold, bytes);
}

int set_resume_threshold(qorl_ethernet_flow_control* fc, uint32_t bytes) {
    return set_threshold(fc, qreth_10g_ull_set_flow_control_stop_pause_threshold, bytes);
}

int get_source_interface(qorl_ethernet_flow_control* fc, uint16_t* id) {
    return qreth_10g_ull_get_flow_control_mac_id(fc->eth, id);
}

int set_source_interface(qorl_ethernet_flow_control* fc, uint16_t id) {
    return qreth_10g_ull_set_flow_control_mac_id(fc->eth, id);
}

int get_pause_time(qorl_ethernet_flow_control* fc, uint16_t* quanta) {
    return qreth_10g_ull_get_flow_control_pause_time(fc->eth, quanta);
}

// Quanta are not buffer words, so the value goes to the driver without the conversion that
// thresholds need.
int set_pause_time(qorl_ethernet_flow_control* fc, uint16_t quanta) {
    return qreth_10g_ull_set_flow_control_pause_time(fc->eth, quanta);
}

int get_pause_frame_count(qorl_ethernet_flow_control* fc, uint32_t* count) {
    return qreth_10g_ull_get_flow_control_pause_frame_count(fc->eth, count);
}

// Template copied whole into each new object. The initializers must follow the order of the
// struct's members, and a slot left out would be a null function pointer.
constexpr qorl_ethernet_flow_control flow_control_slots{
    .destroy = destroy,
    .is_enabled = is_enabled,
    .enable = enable,
    .disable = disable,
    .get_buffer_size = get_buffer_size,
    .get_internal_word_size = get_internal_word_size,
    .get_used_buffer = get_used_buffer,
    .get_pause_threshold = get_pause_threshold,
    .set_pause_threshold = set_pause_threshold,
    .get_resume_threshold = get_resume_threshold,
    .set_resume_threshold = set_resume_threshold,
    .get_source_interface = get_source_interface,
    .set_source_interface = set_source_interface,
    .get_pause_time = get_pause_time,
    .set_pause_time = set_pause_time,
    .get_pause_frame_count = get_pause_frame_count,
    .eth = nullptr,     // set at creation
    .buffer_words = 0,  // read at creation
    .word_size = 0,     // read at creation
};

// A creation that fails at a step: error is the step's errno, EINVAL for a
// board without flow control.
qorl_ethernet_flow_control* refuse(qorl_ethernet_flow_control* fc, const char* message, int error) {
    QORL_LOG(0, "%s", message);
    destroy(fc);
    // Set last, because logging and releasing can change errno. The caller's errno arrives by
    // value in error, so it survives both.
    errno = error;
    return nullptr;
}

}  // namespace

// Builds the object in stages and returns it only once the driver exists, flow control is
// confirmed and both sizes are read. The size and threshold slots rely on those stored sizes and
// never read them again.
qorl_ethernet_flow_control* qorl_ethernet_flow_control_create_from_qr_10g_ull_stack(
    qorl_hw_core* stack) {
    qorl_hw_core* sub_core = only_sub_core(stack, qorl::cores::hardware_ids::ull_ethernet);
    if (sub_core == nullptr) {
        return nullptr;
    }
    auto* fc = static_cast<qorl_ethernet_flow_control*>(
        std::calloc(1, sizeof(qorl_ethernet_flow_control)));
    if (fc == nullptr) {
        return nullptr;
    }
    *fc = flow_control_slots;
    // Has to come after the slots are copied in, since that assignment sets eth to null.
    fc->eth = qreth_10g_ull_create(sub_core);
    if (fc->eth == nullptr) {
        return qorl::cores::release_failed(fc);
    }
    // A read that fails is the card's error, not a board without flow
    // control: its errno is kept.
    const int entry_errno = errno;
    // The two queries below return plain values that cannot signal a failed read, so errno is
    // cleared to make a later nonzero value meaningful.
    errno = 0;
    // Availability is asked only from minor version 1 on. A minor version of 0 with errno still 0
    // ends in EINVAL, while a read that set EIO is reported as EIO.
    if (qreth_10g_ull_get_minor_version(fc->eth) < 1 ||
        !qreth_10g_ull_is_flow_control_available(fc->eth)) {
        if (errno != 0) {
            return refuse(fc, "Unable to get ethernet flow control availability", errno);
        }
        return refuse(fc, "Ethernet flow control unavailable on this board", EINVAL);
    }
    if (qreth_10g_ull_get_flow_control_buffer_size(fc->eth, &fc->buffer_words) != 0) {
        return refuse(fc, "Unable to get ethernet flow control buffer size", errno);
    }
    if (qreth_10g_ull_get_flow_control_word_size(fc->eth, &fc->word_size) != 0) {
        return refuse(fc, "Unable to get ethernet flow control word size", errno);
    }
    // Undoes the clearing above, so a successful creation does not leave errno changed by these
    // queries.
    errno = entry_errno;
    return fc;
}

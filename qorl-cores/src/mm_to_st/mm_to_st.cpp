// The to-stream bridge (123): one packet a size, a start bit and a run of
// 32-bit data words, the first packet byte in the lowest byte of a word.
#include "qorl/cores_c/mm_to_st.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/register_field.h"
#include "frame.h"
#include "hardware_ids.h"

using namespace qorl::cores;

struct qorl_mm_to_st {
    qorl_hw_core* core;
};

namespace {

// ---- Bridge registers ----
constexpr register_field mtu{0x10, 0, 16};
constexpr register_field data_width{0x12, 0, 9};
constexpr register_field id_width{0x13, 1, 7};
constexpr register_field start{0x14, 0, 1};
constexpr register_field packet_size{0x18, 0, 16};
constexpr register_field data{0x1c, 0, 32};

constexpr uint32_t take_timeout_ms = 1000;
constexpr const char* unlock_message = "Cannot unlock avl_mm_to_st core: %s";

int64_t read_width(const qorl_mm_to_st* writer, const register_field& field) {
    if (writer == nullptr) {
        return fail(EINVAL);
    }
    uint64_t value = 0;
    if (qorl_hw_read(writer->core, &field, &value) != 0) {
        return -1;  // the read's errno
    }
    return static_cast<int64_t>(value);
}

}  // namespace

extern "C" {

qorl_mm_to_st* qorl_mm_to_st_create(qorl_hw_core* core) {
    return create_driver<qorl_mm_to_st>(core, hardware_ids::mm_to_st, 0);
}

void qorl_mm_to_st_destroy(qorl_mm_to_st* writer) {
    std::free(writer);
}

int qorl_mm_to_st_lock(const qorl_mm_to_st* writer) {
    return qorl::cores::lock_handle(writer);
}

int qorl_mm_to_st_unlock(const qorl_mm_to_st* writer) {
    return qorl::cores::unlock_handle(writer);
}

int qorl_mm_to_st_write_nolock(const qorl_mm_to_st* writer, const uint8_t* bytes, size_t size) {
    if (writer == nullptr || (bytes == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    // The size register holds 16 bits: a cut size would send another packet.
    if (!fits(packet_size, size)) {
        return fail(EMSGSIZE);
    }
    uint8_t busy = 0;
    if (read_field(writer->core, start, &busy) != 0) {
        return -1;
    }
    if (busy != 0) {
        return fail(EIO);  // still busy with an earlier packet
    }
    if (write_field(writer->core, packet_size, size) != 0 ||
        write_field(writer->core, start, 1) != 0) {
        return -1;
    }
    for (size_t at = 0; at < size; at += 4) {
        uint32_t word = 0;
        const size_t count = size - at < 4 ? size - at : 4;
        for (size_t i = 0; i < count; ++i) {
            word |= uint32_t{bytes[at + i]} << (8 * i);
        }
        if (write_field(writer->core, data, word) != 0) {
            // The bridge would wait for the rest of the packet for ever, busy
            // to every later writer: a reset empties it (best effort).
            const int error = errno;
            qorl_hw_core_reset(writer->core);
            errno = error;
            return -1;
        }
    }
    return qorl_hw_poll_until_equal_to(writer->core, &start, 0, take_timeout_ms) == 0 ? 0 : -1;
}

int qorl_mm_to_st_write(const qorl_mm_to_st* writer, const uint8_t* bytes, size_t size) {
    if (writer == nullptr) {
        return fail(EINVAL);
    }
    return locked(
        unlock_message, [writer] { return qorl_mm_to_st_lock(writer); },
        [writer] { return qorl_mm_to_st_unlock(writer); },
        [&] { return qorl_mm_to_st_write_nolock(writer, bytes, size); });
}

int64_t qorl_mm_to_st_get_mtu(const qorl_mm_to_st* writer) {
    return read_width(writer, mtu);
}

int64_t qorl_mm_to_st_get_data_width(const qorl_mm_to_st* writer) {
    return read_width(writer, data_width);
}

int64_t qorl_mm_to_st_get_id_width(const qorl_mm_to_st* writer) {
    return read_width(writer, id_width);
}

}  // extern "C"

// The from-stream bridge (124): the size of the next packet, then its bytes
// a 32-bit data word at a time, the first byte in the lowest byte of a word.
#include "qorl/cores_c/mm_from_st.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/register_field.h"
#include "frame.h"
#include "hardware_ids.h"

using namespace qorl::cores;

struct qorl_mm_from_st {
    // Borrowed: destroying the reader frees the handle and leaves the core alone.
    qorl_hw_core* core;
};

namespace {

// ---- Bridge registers ----
constexpr register_field mtu{0x10, 0, 16};
constexpr register_field data_width{0x12, 0, 9};
constexpr register_field id_width{0x13, 1, 7};
constexpr register_field packet_size{0x14, 0, 16};
constexpr register_field packet_open{0x18, 0, 16};
// Reading has a side effect: each read takes the next word off the current packet, so both copying
// and dropping go through this one field.
constexpr register_field data{0x1c, 0, 32};

constexpr const char* unlock_message = "Cannot unlock avl_mm_from_st core: %s";
// The words of the largest packet the size register can give, and one more:
// a half-read packet that is still open after that many never ends, and the
// caller may hold other locks.
constexpr unsigned drain_limit = 65535 / 4 + 2;

int64_t read_width(const qorl_mm_from_st* reader, const register_field& field) {
    if (reader == nullptr) {
        return fail(EINVAL);
    }
    uint64_t value = 0;
    if (qorl_hw_read(reader->core, &field, &value) != 0) {
        return -1;  // the read's errno
    }
    // The fields read here are at most 16 bits wide, so the value cannot turn negative and be
    // taken for a failure.
    return static_cast<int64_t>(value);
}

// Drops the rest of a packet left half-read.
int discard_open_packet(qorl_hw_core* core) {
    uint16_t open = 0;
    if (read_field(core, packet_open, &open) != 0) {
        return -1;
    }
    if (open == 0) {
        return 0;
    }
    QORL_LOG(2, "Current packet is incomplete, discarding it");
    // The limit comes to 65535 / 4 + 2 = 16385 reads, one more than the 16384 words of a
    // 65535-byte packet. packet_open is read again after each word, so the loop stops as soon as
    // the packet ends.
    for (unsigned words = 0; words < drain_limit; ++words) {
        uint32_t dropped = 0;
        if (read_field(core, data, &dropped) != 0 || read_field(core, packet_open, &open) != 0) {
            return -1;
        }
        if (open == 0) {
            return 0;
        }
    }
    return fail(EIO);
}

}  // namespace

extern "C" {

qorl_mm_from_st* qorl_mm_from_st_create(qorl_hw_core* core) {
    return create_driver<qorl_mm_from_st>(core, hardware_ids::mm_from_st, 0);
}

void qorl_mm_from_st_destroy(qorl_mm_from_st* reader) {
    std::free(reader);
}

int qorl_mm_from_st_lock(const qorl_mm_from_st* reader) {
    return qorl::cores::lock_handle(reader);
}

int qorl_mm_from_st_unlock(const qorl_mm_from_st* reader) {
    return qorl::cores::unlock_handle(reader);
}

// The caller must hold the core's lock. The result is the full packet size even when the buffer is
// smaller, so a result above a nonzero capacity means the tail was dropped.
int64_t qorl_mm_from_st_read_nolock(const qorl_mm_from_st* reader, uint8_t* buffer,
                                    size_t capacity) {
    if (reader == nullptr || (buffer == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    if (discard_open_packet(reader->core) != 0) {
        return -1;
    }
    uint16_t size = 0;
    if (read_field(reader->core, packet_size, &size) != 0) {
        return -1;
    }
    // Asking with no room only reports the size: no data word is read, so the packet stays for the
    // next call.
    if (capacity == 0) {
        return size;
    }
    const size_t kept = capacity < size ? capacity : size;
    size_t words = 0;
    // With a size of 10 and a capacity of 6, this loop reads two words and keeps 4 + 2 bytes; the
    // loop after it reads the third word and drops it, so the next packet starts at its own first
    // word.
    for (size_t at = 0; at < kept; at += 4, ++words) {
        uint32_t word = 0;
        if (read_field(reader->core, data, &word) != 0) {
            // A packet left half-read here is dropped by discard_open_packet on the next call.
            return -1;
        }
        const size_t count = kept - at < 4 ? kept - at : 4;
        for (size_t i = 0; i < count; ++i) {
            buffer[at + i] = static_cast<uint8_t>(word >> (8 * i));
        }
    }
    for (; words * 4 < size; ++words) {
        uint32_t dropped = 0;
        if (read_field(reader->core, data, &dropped) != 0) {
            return -1;
        }
    }
    return size;
}

int64_t qorl_mm_from_st_read(const qorl_mm_from_st* reader, uint8_t* buffer, size_t capacity) {
    if (reader == nullptr) {
        return fail(EINVAL);
    }
    // The size travels through this variable because the test below takes any nonzero result of
    // locked for a failure, and a packet size would look like one.
    int64_t size = -1;
    if (locked(
            unlock_message, [reader] { return qorl_mm_from_st_lock(reader); },
            [reader] { return qorl_mm_from_st_unlock(reader); },
            [&] {
                size = qorl_mm_from_st_read_nolock(reader, buffer, capacity);
                return size < 0 ? -1 : 0;
            }) != 0) {
        return -1;
    }
    return size;
}

int64_t qorl_mm_from_st_get_mtu(const qorl_mm_from_st* reader) {
    return read_width(reader, mtu);
}

int64_t qorl_mm_from_st_get_data_width(const qorl_mm_from_st* reader) {
    return read_width(reader, data_width);
}

int64_t qorl_mm_from_st_get_id_width(const qorl_mm_from_st* reader) {
    return read_width(reader, id_width);
}

}  // extern "C"

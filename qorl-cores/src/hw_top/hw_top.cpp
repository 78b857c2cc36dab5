// Public top-level core functions: argument checks, the call forms, the
// values read at creation and the serial id text.
#include "qorl/cores_c/hw_top.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "frame.h"
#include "hardware_ids.h"
#include "hw_top/hw_top_object.h"
#include "utils/utils.h"

using qorl::cores::fail;
namespace top_frame = qorl::cores::hw_top;

extern "C" {
uint16_t QORL_HW_TOP_STRLEN_MAX = 2049;
}

namespace qorl::cores::hw_top {

// Length excludes the terminator, and text itself need not be terminated, since memcpy takes
// exactly the bytes counted. A text over text_max is cut silently. NULL means malloc failed;
// otherwise the copy belongs to the caller and, once stored in a text field, is released by
// free_texts().
char* copy_text(const char* text, size_t length) {
    if (length > text_max) {
        length = text_max;
    }
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Each field must be NULL or a malloc'd block. Setting it to NULL afterwards makes a second call
// harmless, because free() ignores NULL.
void free_texts(qorl_hw_top* top) {
    for (char** text : {&top->top_name, &top->product_id, &top->build_host, &top->build_tool,
                        &top->device_id, &top->board_name}) {
        std::free(*text);
        *text = nullptr;
    }
}

// Stores the least significant byte first, whatever the host's byte order: word 1 with value
// 0x11223344 puts 0x44 in bytes[4] and 0x11 in bytes[7]. The caller keeps word in range; nothing
// here checks it.
void store_serial_word(qorl_hw_top* top, unsigned word, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        top->serial.bytes[word * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace qorl::cores::hw_top

namespace {

// Backends by the major version of the top-level core.
struct backend {
    uint8_t major;
    qorl_hw_top* (*create)(qorl_hw_core*);
};
// A major without a row makes qorl_hw_top_create() fail with EINVAL, so a new generation needs an
// entry here. Keep the majors distinct: the search does not stop at its first match, and a later
// duplicate would win.
constexpr backend backends[] = {
    {1, hw_top_1_create},
    {2, hw_top_2_create},
};

// Creation locks the core directly because no object with lock and unlock slots exists yet; this
// is the matching unlock.
void unlock_or_abort(qorl_hw_core* core) {
    qorl::cores::unlock_or_abort(qorl_hw_core_unlock(core), top_frame::unlock_message);
}

// A multi-step operation of one slot.
template <typename Slot, typename... Arguments>
int locked_slot(qorl_hw_top* top, Slot slot, Arguments... arguments) {
    // Slot is passed twice: inside the lambda to be called, and as the last argument so that
    // multi_step() tests it before locking. A NULL top thus gives EINVAL and an empty slot ENOSYS,
    // both without touching the lock.
    return qorl::cores::multi_step(
        top, top_frame::unlock_message, [&] { return (top->*slot)(top, arguments...); }, slot);
}

// A value read at creation.
template <typename T>
int copy_value(const qorl_hw_top* top, const T& value, T* out) {
    // Needs no lock, as it copies from the object and not from the card. T is deduced from both
    // value and out, so a field and an out-parameter of different types do not compile.
    if (top == nullptr || out == nullptr) {
        return fail(EINVAL);
    }
    *out = value;
    return 0;
}

// A text read at creation, into buffer with the rest of it filled with NULs;
// always terminated, so a text as long as the buffer is cut by one character.
// A text the firmware does not give is an empty text.
int copy_text_out(const qorl_hw_top* top, char* const qorl_hw_top::*text, char* buffer,
                  size_t size) {
    if (top == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    // Must precede the copy: size - 1 would wrap around to the largest size_t. A NULL buffer is
    // therefore accepted when size is 0.
    if (size == 0) {
        return 0;
    }
    const char* value = top->*text == nullptr ? "" : top->*text;
    // With size 5 and the text "ab", strncpy writes 'a', 'b' and two NULs, and the next line sets
    // the fifth byte. With size 4 and "abcd" it writes "abc" and no terminator, which is why that
    // line is needed.
    std::strncpy(buffer, value, size - 1);
    buffer[size - 1] = '\0';
    return 0;
}

}  // namespace

extern "C" {

qorl_hw_top* qorl_hw_top_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Kept so that a successful creation leaves errno unchanged, whatever the calls in between did
    // to it.
    const int entry_errno = errno;
    // The core tree's root is often the top-level core itself, and callers
    // hand the root: searching only below it would never find it.
    qorl_hw_core* top_core =
        qorl_hw_core_get_descriptor(core)->hardware_id == qorl::cores::hardware_ids::hw_top
            ? core
            : get_first_core_type(core, qorl::cores::hardware_ids::hw_top, "hw_top");
    if (top_core == nullptr) {
        return nullptr;
    }
    const uint8_t major = qorl_hw_core_get_descriptor(top_core)->major;
    // The lock is taken on the top-level core found, not on the core passed in, and each later
    // path out of this function must release it.
    if (qorl_hw_core_lock(top_core) != 0) {
        return nullptr;
    }
    const backend* chosen = nullptr;
    for (const backend& candidate : backends) {
        if (candidate.major == major) {
            chosen = &candidate;
        }
    }
    if (chosen == nullptr) {
        // Unlock first, then log, then set errno: either call could overwrite the EINVAL if it
        // were set earlier.
        unlock_or_abort(top_core);
        QORL_LOG(0, top_frame::mismatch_message);
        errno = EINVAL;
        return nullptr;
    }
    qorl_hw_top* top = chosen->create(top_core);
    // A backend that failed on the card says why (a failed read), the
    // others with EINVAL themselves.
    const int backend_errno = errno;
    // The unlock may change errno, so the backend's value was saved just before it and is put back
    // only if creation failed.
    unlock_or_abort(top_core);
    if (top == nullptr) {
        errno = backend_errno;
        return nullptr;
    }
    errno = entry_errno;
    return top;
}

void qorl_hw_top_destroy(qorl_hw_top* top) {
    if (top != nullptr) {
        // The texts go first because the destroy slot releases the object that holds their
        // pointers.
        top_frame::free_texts(top);
        top->destroy(top);
    }
}

int qorl_hw_top_get_build_date(const qorl_hw_top* top, uint64_t* date) {
    // The NULL test cannot be left to copy_value() alone: its value argument is a reference to a
    // member of top, which must not be formed from a NULL pointer. The same holds for the getters
    // below.
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->build_date, date);
}

int qorl_hw_top_get_seed(const qorl_hw_top* top, uint32_t* seed) {
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->seed, seed);
}

int qorl_hw_top_get_fpga_serial_id(const qorl_hw_top* top, qorl_hw_top_fpga_serial_id* serial) {
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->serial, serial);
}

int qorl_hw_top_get_stream_count(const qorl_hw_top* top, uint8_t* count) {
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->stream_count, count);
}

int qorl_hw_top_get_memory_count(const qorl_hw_top* top, uint8_t* count) {
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->memory_count, count);
}

int qorl_hw_top_get_clock_count(const qorl_hw_top* top, uint8_t* count) {
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->clock_count, count);
}

int qorl_hw_top_get_clock_frequency(const qorl_hw_top* top, uint32_t* frequency) {
    return top == nullptr ? fail(EINVAL) : copy_value(top, top->clock_frequency, frequency);
}

int qorl_hw_top_get_top_name(const qorl_hw_top* top, char* buffer, size_t size) {
    // Passes a pointer to the member, not the text itself, so top is dereferenced only after
    // copy_text_out() has checked it.
    return copy_text_out(top, &qorl_hw_top::top_name, buffer, size);
}

int qorl_hw_top_get_product_id(const qorl_hw_top* top, char* buffer, size_t size) {
    return copy_text_out(top, &qorl_hw_top::product_id, buffer, size);
}

int qorl_hw_top_get_build_host(const qorl_hw_top* top, char* buffer, size_t size) {
    return copy_text_out(top, &qorl_hw_top::build_host, buffer, size);
}

int qorl_hw_top_get_build_tool(const qorl_hw_top* top, char* buffer, size_t size) {
    return copy_text_out(top, &qorl_hw_top::build_tool, buffer, size);
}

int qorl_hw_top_get_device_id(const qorl_hw_top* top, char* buffer, size_t size) {
    return copy_text_out(top, &qorl_hw_top::device_id, buffer, size);
}

int qorl_hw_top_get_board_name(const qorl_hw_top* top, char* buffer, size_t size) {
    return copy_text_out(top, &qorl_hw_top::board_name, buffer, size);
}

int qorl_hw_top_print_fpga_serial_id(const qorl_hw_top_fpga_serial_id* serial, char* buffer,
                                     size_t size) {
    if (serial == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    const uint8_t* b = serial->bytes;
    // Highest byte first, the reverse of the storage order. Words 0, 1 and 2 stored as 1, 2 and 3
    // print as "000000030000000200000001". A short buffer keeps the leading digits: size 9 holds
    // b[11] to b[8] and the terminator.
    std::snprintf(buffer, size, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", b[11], b[10],
                  b[9], b[8], b[7], b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
    // The full length without the terminator, even when the output was cut or size is 0. A caller
    // needs 25 bytes for the whole text.
    return 24;
}

int qorl_hw_top_get_fpga_uptime(const qorl_hw_top* top, uint32_t* seconds) {
    // The slot is tested before the out-parameter, so an empty slot gives ENOSYS even with a NULL
    // out. No lock is taken here, nor in the other single-step getters below.
    return qorl::cores::single_step_into(top, &qorl_hw_top::get_fpga_uptime, seconds);
}

int qorl_hw_top_get_temperature(const qorl_hw_top* top, double* degrees) {
    return qorl::cores::single_step_into(top, &qorl_hw_top::get_temperature, degrees);
}

int qorl_hw_top_get_memories_init_status(const qorl_hw_top* top, uint32_t* mask) {
    return qorl::cores::single_step_into(top, &qorl_hw_top::get_memories_init_status, mask);
}

int qorl_hw_top_get_board_serial_id(const qorl_hw_top* top, uint32_t* serial) {
    return qorl::cores::single_step_into(top, &qorl_hw_top::get_board_serial_id, serial);
}

int qorl_hw_top_get_unique_identifier(const qorl_hw_top* top, uint64_t* identifier) {
    return qorl::cores::single_step_into(top, &qorl_hw_top::get_identifier, identifier);
}

int qorl_hw_top_get_firmware_identifier(const qorl_hw_top* top, char* buffer, size_t size) {
    // Checked by hand because a NULL buffer is valid with size 0, which single_step_given() would
    // refuse. Bad arguments are reported before a missing slot.
    if (top == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    if (top->get_firmware_identifier == nullptr) {
        return fail(ENOSYS);
    }
    return top->get_firmware_identifier(top, buffer, size);
}

int64_t qorl_hw_top_get_mac_addresses(const qorl_hw_top* top, qorl_mac_address* addresses,
                                      size_t capacity) {
    if (top == nullptr || (addresses == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    // The count leaves through this captured variable, since multi_step() itself gives only 0 or
    // -1.
    int64_t count = -1;
    if (qorl::cores::multi_step(
            top, top_frame::unlock_message,
            [&] {
                count = top->get_mac_addresses(top, addresses, capacity);
                // Any negative count becomes a failed step, so the slot's errno survives the
                // unlock and the caller gets -1.
                return count < 0 ? -1 : 0;
            },
            &qorl_hw_top::get_mac_addresses) != 0) {
        return -1;
    }
    return count;
}

int qorl_hw_top_reset_global(qorl_hw_top* top) {
    // The resets and the parameter update run under the object's own lock slots, so a thread that
    // already holds this lock must not assume it can call them.
    return locked_slot(top, &qorl_hw_top::reset_global);
}

int qorl_hw_top_reset_module(qorl_hw_top* top) {
    return locked_slot(top, &qorl_hw_top::reset_module);
}

int qorl_hw_top_reset_phy(qorl_hw_top* top, uint64_t selection) {
    // The selection reaches the backend unchanged; no bit of it is checked here.
    return locked_slot(top, &qorl_hw_top::reset_phy, selection);
}

int qorl_hw_top_update_params(qorl_hw_top* top) {
    return locked_slot(top, &qorl_hw_top::update_params);
}

}  // extern "C"

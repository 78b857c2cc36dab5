// Register access: fields, polls, pages and texts.
#include <time.h>

#include "api/api.h"

using namespace qorl::hw;

namespace {

// Milliseconds of a clock that setting the system time does not move, so differences between two
// calls measure elapsed time. Fractions are cut off: 2 s and 1999999 ns give 2001.
uint64_t raw_ms() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000u +
           static_cast<uint64_t>(time.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

int qorl_hw_read(qorl_hw_core* core, const qorl_hw_register_description* description,
                 uint64_t* value) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || description == nullptr || value == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return core->backend->read(core->index, *description, *value); });
}

int qorl_hw_write(qorl_hw_core* core, const qorl_hw_register_description* description,
                  uint64_t value) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || description == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return core->backend->write(core->index, *description, value); });
}

// Reads the register until it holds the value or the time is up. The comparison comes before the
// time check, so the register is read at least once even with a timeout of 0, and a match seen
// late still counts as success.
int qorl_hw_poll_until_equal_to(qorl_hw_core* core, const qorl_hw_register_description* description,
                                uint64_t value, uint32_t timeout_ms) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || description == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        uint64_t start = raw_ms();
        for (;;) {
            uint64_t current = 0;
            // A failed read ends the poll at once, with the errno of the backend, and is not
            // retried until the timeout.
            if (core->backend->read(core->index, *description, current) != 0) {
                return -1;
            }
            if (current == value) {
                return 0;
            }
            // With a start of 100 and a timeout of 5, the poll gives up at the first mismatch seen
            // when raw_ms() is 105 or more.
            if (raw_ms() - start >= timeout_ms) {
                return fail(ETIMEDOUT);
            }
            // Waits 20 microseconds between reads so as not to spin. A signal may cut the sleep
            // short, which merely brings the next read forward.
            timespec pause{0, 20000};
            nanosleep(&pause, nullptr);
        }
    });
}

int qorl_hw_change_page(qorl_hw_core* core, const qorl_hw_register_description* page_count,
                        const qorl_hw_register_description* page_select,
                        const qorl_hw_register_description* page_flag, uint16_t page) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || page_count == nullptr || page_select == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        uint64_t count = 0;
        if (core->backend->read(core->index, *page_count, count) != 0) {
            return -1;
        }
        // Pages count from 0: a count of 4 allows 0 to 3, and a count of 0 refuses every page. The
        // check precedes the first write, so a refused page leaves the selection as it was.
        if (page >= count) {
            return fail(ERANGE);
        }
        if (core->backend->write(core->index, *page_select, page) != 0) {
            return -1;
        }
        // The flag is optional and is written after the page number. If this write fails, the call
        // gives -1 although the page number has already been written.
        if (page_flag != nullptr && core->backend->write(core->index, *page_flag, 1) != 0) {
            return -1;
        }
        return 0;
    });
}

// Reads a text through a pair of registers: each round writes the chunk number to index, then
// reads that chunk from data, until a NUL byte ends the text or the buffer is full. The two
// accesses are separate, so another user of the same registers in between could change which chunk
// is read.
int qorl_hw_read_str(qorl_hw_core* core, const qorl_hw_register_description* index,
                     const qorl_hw_register_description* data, char* buffer, size_t size) {
    bool unterminated = false;
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    // The width must be a multiple of 8 because each word is unpacked as width / 8 whole bytes. A
    // size of 0 is refused as there would be no room even for the NUL.
    if (!valid_core(core) || index == nullptr || data == nullptr || buffer == nullptr ||
        size == 0 || data->width % 8 != 0) {
        return fail(EINVAL);
    }
    buffer[0] = '\0';
    return guarded(-1, [&] {
        size_t length = 0;
        for (uint64_t chunk = 0;; ++chunk) {
            uint64_t word = 0;
            if (core->backend->write(core->index, *index, chunk) != 0 ||
                core->backend->read(core->index, *data, word) != 0) {
                // What was read before the failure stays in the buffer, terminated.
                buffer[length] = '\0';
                return -1;
            }
            // The lowest byte comes first: with a width of 32, the word 0x00636261 gives a, b, c
            // and then the NUL that ends the text.
            for (unsigned b = 0; b < data->width / 8u; ++b) {
                char c = static_cast<char>((word >> (8 * b)) & 0xff);
                if (c == '\0') {
                    buffer[length] = '\0';
                    return 0;
                }
                // The last place is kept for the NUL. With a size of 4, a text of three characters
                // fits, because its NUL returns above before this check; a fourth character gives
                // ERANGE with the first three kept.
                if (length + 1 == size) {
                    // When api_fault has set this flag, the last place takes a character instead
                    // of the NUL and the call still gives 0, so the caller receives a full buffer
                    // without an end.
                    if (unterminated) {
                        buffer[length] = c;
                        return 0;
                    }
                    buffer[length] = '\0';
                    return fail(ERANGE);  // the text goes on beyond the buffer
                }
                buffer[length++] = c;
            }
        }
    });
}

}  // extern "C"

// Accelerators, filters and properties.
#include <memory>

#include "api/api.h"

using namespace qorl::hw;

extern "C" {

// Gives C callers the list of accelerators and the handles to describe, reset and open them. An
// enumeration hands out descriptors that share ownership of the backend they came from and hold a
// position in its accelerator list. Version, user count, reset and open all work through that
// pair, so a descriptor stays usable after the process drops its current backend. Work that may
// throw runs inside guarded, and a failure is told by the return value together with errno.
uint64_t qorl_hw_count_accelerators(void) {
    QORL_API_FAULT(0);
    return guarded<uint64_t>(0, [] {
        // 0 is also an answer: errno changes only on failure.
        int saved = errno;
        auto backend = current_backend();
        if (!backend) {
            return uint64_t{0};
        }
        // Loading the backend on first use can disturb errno even when it succeeds. The failure
        // path above returns before this line, so the error set by current_backend() survives.
        errno = saved;
        return uint64_t{backend->accelerators().size()};
    });
}

namespace {

// Writes up to capacity new descriptors, each owned by the caller until
// qorl_hw_accelerator_put_descriptor. The result is the number written, not the number that match:
// four matches with a capacity of 2 give 2, and a capacity of 0 gives 0.
ssize_t enumerate_accelerators(const qorl_hw_filter* filter,
                               const qorl_hw_accelerator_descriptor** buffer, size_t capacity) {
    if (buffer == nullptr && capacity != 0) {
        return fail(EINVAL);
    }
    return guarded<ssize_t>(-1, [&]() -> ssize_t {
        auto backend = current_backend();
        if (!backend) {
            return -1;
        }
        const auto& list = backend->accelerators();
        size_t filled = 0;
        for (size_t a = 0; a < list.size() && filled < capacity; ++a) {
            if (!matches(filter, list[a].index, list[a].name)) {
                continue;
            }
            auto descriptor = std::make_unique<qorl_hw_accelerator_descriptor>();
            descriptor->backend = backend;
            // This is the position in the list, which later calls use for the lookup. The
            // accelerator's own index, the one a filter compares, goes into the properties;
            // nothing here assumes that the two are equal.
            descriptor->index = static_cast<int>(a);
            descriptor->properties = {list[a].name, list[a].index, list[a].uid};
            // Ownership passes to the caller only once the fields are filled; until then an
            // exception frees this descriptor.
            buffer[filled++] = descriptor.release();
        }
        return static_cast<ssize_t>(filled);
    });
}

}  // namespace

ssize_t qorl_hw_enumerate_accelerators(const qorl_hw_filter* filter,
                                       const qorl_hw_accelerator_descriptor** buffer,
                                       size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_accelerators(filter, buffer, capacity);
}

ssize_t qorl_hw_enumerate_all_accelerators(const qorl_hw_accelerator_descriptor** buffer,
                                           size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_accelerators(nullptr, buffer, capacity);
}

// Also ends the properties pointer that was handed out for this descriptor. Null is accepted, as
// delete ignores it.
void qorl_hw_accelerator_put_descriptor(const qorl_hw_accelerator_descriptor* descriptor) {
    delete descriptor;
}

qorl_hw_filter* qorl_hw_filter_create(void) {
    QORL_API_FAULT(nullptr);
    return guarded<qorl_hw_filter*>(nullptr, [] { return new qorl_hw_filter(); });
}

// Whether an index is set is kept apart from its value, so 0 is a real condition. An index and a
// name set on one filter must both match.
int qorl_hw_filter_set_index(qorl_hw_filter* filter, uint32_t index) {
    QORL_API_FAULT(-1);
    if (filter == nullptr) {
        return fail(EINVAL);
    }
    filter->index = index;
    return 0;
}

int qorl_hw_filter_set_name(qorl_hw_filter* filter, const char* name) {
    QORL_API_FAULT(-1);
    if (filter == nullptr || name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        // The copy is made before the assignment, so running out of memory leaves the previous
        // name in place.
        filter->name = std::string(name);
        return 0;
    });
}

void qorl_hw_filter_destroy(qorl_hw_filter* filter) {
    delete filter;
}

const qorl_hw_properties* qorl_hw_accelerator_get_properties(
    const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (descriptor == nullptr) {
        return fail_null<const qorl_hw_properties>(EINVAL);
    }
    // Points into the descriptor, so it must not be used after the descriptor is put.
    return &descriptor->properties;
}

int qorl_hw_prop_get_name(const qorl_hw_properties* properties, char* buffer, size_t size) {
    bool unterminated = false;
    // Text getters pass a flag instead of using QORL_API_FAULT: the unterminated fault returns no
    // error but sets the flag, and copy_text then fills the buffer without a terminator.
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (properties == nullptr) {
        return fail(EINVAL);
    }
    // The size must leave room for the terminator: "abcd" needs 5 bytes, and with 4 the buffer
    // holds "abc" and the call fails with ERANGE.
    return copy_text(properties->name, buffer, size, unterminated);
}

int qorl_hw_prop_get_index(const qorl_hw_properties* properties, uint32_t* index) {
    QORL_API_FAULT(-1);
    if (properties == nullptr || index == nullptr) {
        return fail(EINVAL);
    }
    *index = properties->index;
    return 0;
}

int qorl_hw_prop_get_uid(const qorl_hw_properties* properties, char* buffer, size_t size) {
    bool unterminated = false;
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (properties == nullptr) {
        return fail(EINVAL);
    }
    return copy_text(properties->uid, buffer, size, unterminated);
}

int qorl_hw_accelerator_get_version(const qorl_hw_accelerator_descriptor* descriptor,
                                    qorl_hw_product_version* version) {
    QORL_API_FAULT(-1);
    if (descriptor == nullptr || version == nullptr) {
        return fail(EINVAL);
    }
    *version = descriptor->backend->accelerators()[descriptor->index].version;
    return 0;
}

int qorl_hw_accelerator_count_users(const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(-1);
    if (descriptor == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return descriptor->backend->count_users(descriptor->index); });
}

int qorl_hw_accelerator_reset(const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(-1);
    if (descriptor == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        const int result = descriptor->backend->reset_accelerator(descriptor->index);
        if (result == 0) {
            // Only a reset that succeeded arms the after-reset faults. This call has already
            // passed its own fault check, so they apply from the next call on.
            qorl::hw::accelerator_was_reset();
        }
        return result;
    });
}

qorl_hw_accelerator* qorl_hw_accelerator_get(const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (descriptor == nullptr) {
        return fail_null<qorl_hw_accelerator>(EINVAL);
    }
    return guarded<qorl_hw_accelerator*>(nullptr, [&]() -> qorl_hw_accelerator* {
        auto accelerator = std::make_unique<qorl_hw_accelerator>();
        accelerator->backend = descriptor->backend;
        accelerator->index = descriptor->index;
        // When opening fails, the unique_ptr frees the handle and no close is made, so each handle
        // given out stands for one successful open.
        if (accelerator->backend->open_accelerator(accelerator->index) != 0) {
            return nullptr;
        }
        return accelerator.release();
    });
}

void qorl_hw_accelerator_put(qorl_hw_accelerator* accelerator) {
    if (accelerator == nullptr) {
        return;
    }
    // Closing may change errno; restoring it lets a caller clean up after a failure and still read
    // the first error.
    int saved = errno;
    // Must come before the delete, as the handle holds the reference to the backend that does the
    // closing.
    accelerator->backend->close_accelerator(accelerator->index);
    delete accelerator;
    errno = saved;
}

}  // extern "C"

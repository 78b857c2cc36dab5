// The frame every component is built on: argument checks, the three call
// forms (query, single step, locked multi-step), the lock discipline of
// multi-step operations and the choice of backend by stack kind.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qorl/hw/hw.h"
#include "qorl/log/log.h"

#define QORL_LOG(level, ...) qorl_log_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Checks a precondition whose violation is a programming error: the process
// ends with the message, in every build type (assert() vanishes with NDEBUG).
#define QORL_REQUIRE(condition, message) \
    ((condition) ? static_cast<void>(0)  \
                 : ::qorl::cores::precondition_failed((message), __FILE__, __LINE__, __func__))

namespace qorl::cores {

[[noreturn]] inline void precondition_failed(const char* message, const char* file, unsigned line,
                                             const char* function) {
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, message);
    std::abort();
}

// Fails a call: sets errno and gives -1.
inline int fail(int error) {
    errno = error;
    return -1;
}

// A text the handle keeps, handed out; NULL with EINVAL for no handle.
template <typename Handle, size_t size>
const char* text_of(const Handle* handle, const char (Handle::*text)[size]) {
    if (handle == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return handle->*text;
}

// A failed unlock is not recoverable: a result other than 0 is logged with
// unlock_message (a format taking the errno text) and the process aborts. The
// record is never dropped, whatever the log level: the user must learn why.
inline void unlock_or_abort(int result, const char* unlock_message) {
    if (result != 0) {
        qorl_log_fatal(__FILE__, __LINE__, __func__, unlock_message, std::strerror(errno));
    }
}

// A multi-step operation: lock, steps, unlock. steps() returns 0 or -1 with
// errno. A successful call leaves errno as it was on entry; a failed one the
// errno of the failing step, never one made by the unlock. A failed unlock is
// not recoverable: it is logged with unlock_message (a format taking the
// errno text) and the process aborts.
template <typename Lock, typename Unlock, typename Steps>
int locked(const char* unlock_message, Lock&& lock, Unlock&& unlock, Steps&& steps) {
    if (lock() != 0) {
        return -1;
    }
    int saved = errno;
    if (steps() != 0) {
        saved = errno;
        unlock_or_abort(unlock(), unlock_message);
        errno = saved;
        return -1;
    }
    unlock_or_abort(unlock(), unlock_message);
    errno = saved;
    return 0;
}

// steps() under the lock of core, as locked() runs them.
template <typename Steps>
int locked_core(qorl_hw_core* core, const char* unlock_message, Steps&& steps) {
    return locked(
        unlock_message, [core] { return qorl_hw_core_lock(core) != 0 ? -1 : 0; },
        [core] { return qorl_hw_core_unlock(core) != 0 ? -1 : 0; }, steps);
}

// The lock and unlock slots of a component on one core; a failed unlock is
// not recoverable: it is logged with unlock_message and the process aborts.
inline int lock_core(qorl_hw_core* core) {
    return qorl_hw_core_lock(core) != 0 ? -1 : 0;
}

inline int unlock_core(qorl_hw_core* core, const char* unlock_message) {
    unlock_or_abort(qorl_hw_core_unlock(core), unlock_message);
    return 0;
}

// The lock and unlock of a handle on one core, for its caller to hold:
// EINVAL for no handle.
template <typename Handle>
int lock_handle(const Handle* handle) {
    return handle == nullptr ? fail(EINVAL) : lock_core(handle->core);
}

template <typename Handle>
int unlock_handle(const Handle* handle) {
    return handle == nullptr ? fail(EINVAL) : (qorl_hw_core_unlock(handle->core) != 0 ? -1 : 0);
}

// Frees what a creation allocated before one of its steps failed, the step's
// errno kept: NULL, for the creation to give.
inline std::nullptr_t release_failed(void* allocated) {
    const int error = errno;
    std::free(allocated);
    errno = error;
    return nullptr;
}

// A zeroed T for a call whose argument is given: NULL with EINVAL without it,
// NULL with the allocation's errno when memory runs out.
template <typename T, typename Argument>
T* allocate_for(const Argument* argument) {
    if (argument == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// A zeroed Component whose driver member open(&driver, core) accepts; NULL
// with EINVAL for no core or one that open refuses, NULL with the
// allocation's errno when memory runs out. errno as on entry on success.
template <typename Component, typename Open>
Component* create_opened(qorl_hw_core* core, Open open) {
    const int entry_errno = errno;
    auto* component = allocate_for<Component>(core);
    if (component == nullptr) {
        return nullptr;
    }
    if (!open(&component->driver, core)) {
        std::free(component);
        errno = EINVAL;
        return nullptr;
    }
    errno = entry_errno;
    return component;
}

// A stack handle's name, read under the handle's lock: its length with the
// terminator, or -1 with the read's errno (never the unlock's).
template <typename Handle>
int64_t read_name_locked(Handle* handle, char* buffer, size_t size) {
    if (handle->lock(handle) != 0) {
        return -1;
    }
    const int64_t length = handle->get_name(handle, buffer, size);
    const int error = errno;
    handle->unlock(handle);
    errno = error;
    return length;
}

// A value that getter reads through the handle's driver record, into out
// only on success; EINVAL for no handle or no out.
template <typename Handle, typename Driver, typename T>
int read_from_driver(const Handle* handle, int (*getter)(const Driver*, T*), T* out) {
    if (handle == nullptr || out == nullptr) {
        return fail(EINVAL);
    }
    T value = 0;
    if (getter(&handle->driver, &value) != 0) {
        return -1;
    }
    *out = value;
    return 0;
}

// ---- Call forms of the public functions ----------------------------------
// A handle is a record of operation slots; Slot is a pointer to one of them
// (&qorl_arp::enable_server). An empty slot: the variant lacks the operation.
// Slots take the handle writable or const; the forms hand it on as the slot
// wants (the hardware state behind a handle is not the handle's).

template <typename Handle, typename Slot, typename... Arguments>
decltype(auto) call_slot(const Handle* handle, Slot slot, Arguments... arguments) {
    return (handle->*slot)(const_cast<Handle*>(handle), arguments...);
}

// Query: the slot's answer, no lock; absent for a NULL handle or an empty
// slot, errno untouched.
template <typename Handle, typename Slot, typename Answer, typename... Arguments>
Answer query(const Handle* handle, Slot slot, Answer absent, Arguments... arguments) {
    if (handle == nullptr || handle->*slot == nullptr) {
        return absent;
    }
    return call_slot(handle, slot, arguments...);
}

// A count through a query whose answer is 0 when its read fails: -1 with the
// read's errno then (not a count of 0), else 0 with errno as on entry.
template <typename Handle, typename Slot>
int read_count(const Handle* handle, Slot slot, uint16_t* count) {
    const int entry_errno = errno;
    errno = 0;
    *count = query(handle, slot, uint16_t{0});
    if (*count == 0 && errno != 0) {
        return -1;
    }
    errno = entry_errno;
    return 0;
}

// A query whose absent answer also says why in errno: EINVAL for a NULL
// handle, ENOSYS for an empty slot.
template <typename Handle, typename Slot, typename Answer, typename... Arguments>
Answer query_saying_why(const Handle* handle, Slot slot, Answer absent, Arguments... arguments) {
    if (handle == nullptr) {
        errno = EINVAL;
        return absent;
    }
    if (handle->*slot == nullptr) {
        errno = ENOSYS;
        return absent;
    }
    return call_slot(handle, slot, arguments...);
}

// 0 when every pointer is given, else -1 with EINVAL: the argument check of a
// call (a handle may be among them).
template <typename... Pointers>
int given(const Pointers*... pointers) {
    return ((pointers != nullptr) && ...) ? 0 : fail(EINVAL);
}

// 0 when handle is given and every slot named is filled; else -1 with EINVAL
// or ENOSYS. A multi-step operation tests all it needs before locking.
template <typename Handle, typename... Slots>
int has_slots(const Handle* handle, Slots... slots) {
    if (handle == nullptr) {
        return fail(EINVAL);
    }
    return ((handle->*slots != nullptr) && ...) ? 0 : fail(ENOSYS);
}

// Single step: -1 with EINVAL for a NULL handle, -1 with ENOSYS for an empty
// slot, else the slot's result, no lock.
template <typename Handle, typename Slot, typename... Arguments>
int single_step(const Handle* handle, Slot slot, Arguments... arguments) {
    if (has_slots(handle, slot) != 0) {
        return -1;
    }
    return call_slot(handle, slot, arguments...);
}

// A single step with an out-parameter, tested after the slot: -1 with EINVAL
// for a NULL out.
template <typename Handle, typename Slot, typename Out, typename... Arguments>
int single_step_into(const Handle* handle, Slot slot, Out* out, Arguments... arguments) {
    if (has_slots(handle, slot) != 0 || given(out) != 0) {
        return -1;
    }
    return call_slot(handle, slot, arguments..., out);
}

// A single step whose pointer arguments are tested first: -1 with EINVAL when
// one is NULL, then as single_step().
template <typename Handle, typename Slot, typename... Arguments>
int single_step_given(const Handle* handle, Slot slot, Arguments... arguments) {
    const bool all_given = ([&] {
        if constexpr (std::is_pointer_v<Arguments>) {
            return arguments != nullptr;
        } else {
            return true;
        }
    }() && ...);
    if (!all_given) {
        return fail(EINVAL);
    }
    return single_step(handle, slot, arguments...);
}

// The multi-step form over the handle's own lock and unlock slots: steps()
// runs with the lock held (see locked() above for errno and the unlock
// failure). The caller has tested the slots with has_slots().
template <typename Handle, typename Steps>
int locked(const Handle* handle, const char* unlock_message, Steps&& steps) {
    Handle* self = const_cast<Handle*>(handle);
    return locked(
        unlock_message, [self] { return self->lock(self); }, [self] { return self->unlock(self); },
        steps);
}

// has_slots() on the lock, unlock and the slots named, then locked().
template <typename Handle, typename Steps, typename... Slots>
int multi_step(const Handle* handle, const char* unlock_message, Steps&& steps, Slots... slots) {
    if (has_slots(handle, &Handle::lock, &Handle::unlock, slots...) != 0) {
        return -1;
    }
    return locked(handle, unlock_message, steps);
}

// ---- Choice of backend ---------------------------------------------------

// One row of a component's backends: the stack kind and the backend made on it.
template <typename Handle>
struct backend_row {
    uint16_t hardware_id;
    Handle* (*create)(qorl_hw_core* stack);
};

// The backend of the row whose kind is the stack's; NULL with EINVAL for a
// NULL stack or a kind that has no row.
template <typename Handle, size_t rows>
Handle* create_backend(qorl_hw_core* stack, const backend_row<Handle> (&backends)[rows]) {
    if (stack == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const uint16_t kind = qorl_hw_core_get_descriptor(stack)->hardware_id;
    for (const backend_row<Handle>& row : backends) {
        if (row.hardware_id == kind) {
            return row.create(stack);
        }
    }
    errno = EINVAL;
    return nullptr;
}

// The destroy form: NULL accepted.
template <typename Handle>
void destroy(Handle* handle) {
    if (handle != nullptr) {
        handle->destroy(handle);
    }
}

}  // namespace qorl::cores

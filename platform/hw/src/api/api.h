// What the public functions share: the per-function test faults, texts
// copied out, filters, core handles.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

#include "errors.h"
#include "handles.h"

namespace qorl::hw {

int set_api_fault(const char* function, int error, int count);
void clear_api_faults();
// Arms the faults that a program under test was given for after a reset.
void accelerator_was_reset();

// Copies a text getter's answer: truncated and terminated when too long.
inline int copy_text(const std::string& text, char* buffer, size_t size, bool unterminated) {
    if (buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    if (unterminated) {
        for (size_t i = 0; i < size; ++i) {
            buffer[i] = i < text.size() ? text[i] : '?';
        }
        return 0;
    }
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return text.size() < size ? 0 : fail(ERANGE);
}

inline bool matches(const qorl_hw_filter* filter, uint32_t index, const std::string& name) {
    if (filter == nullptr) {
        return true;
    }
    return (!filter->index || *filter->index == index) && (!filter->name || *filter->name == name);
}

inline bool valid_core(const qorl_hw_core* core) {
    return core != nullptr && core->backend != nullptr;
}

// What an entry point answers when it fails: null where it hands out a
// pointer, -1 where a status or a count.
template <typename T>
constexpr T failure_of() {
    if constexpr (std::is_pointer_v<T>) {
        return nullptr;
    } else {
        return T(-1);
    }
}

// The start every entry point on a handle shares: the fault a test set on
// function, then EINVAL for no handle or for arguments it does not take;
// then its work, guarded, so that no exception crosses into C. The
// arguments are asked only once the fault and the handle have passed, as
// the checks written out would be, so that it inlines to the same code.
template <typename Handle, typename Taken, typename Work>
inline auto on_handle(const char* function, Handle* handle, Taken&& arguments_taken, Work&& work) {
    using result = decltype(work());
    if (int error = api_fault(function)) {
        errno = error;
        return failure_of<result>();
    }
    if (handle == nullptr || !arguments_taken()) {
        errno = EINVAL;
        return failure_of<result>();
    }
    return guarded(failure_of<result>(), work);
}

template <typename Handle, typename Work>
inline auto on_handle(const char* function, Handle* handle, Work&& work) {
    return on_handle(
        function, handle, [] { return true; }, work);
}

}  // namespace qorl::hw

// Fails a public function as a test asked (qorl_sim_fault_function).
#define QORL_API_FAULT(failure)                             \
    if (int fault_error_ = qorl::hw::api_fault(__func__)) { \
        errno = fault_error_;                               \
        return failure;                                     \
    }

// Common ground of the configuration core wrappers: a move-only owner of one
// component handle made from a stack core, and the forms of their results.
#pragma once

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::v6::detail {

template <auto Destroy>
struct destroy_with {
    template <typename Handle>
    void operator()(Handle* handle) const noexcept {
        Destroy(handle);
    }
};

// Holds a copy of the stack core so that the tree, MMIO and accelerator stay
// open as long as the handle does; the handle goes first.
template <typename Handle, Handle* (*Create)(qorl_hw_core*), void (*Destroy)(Handle*)>
class config_core {
  public:
    config_core(hw::v5::core const& stack, char const* failure)
        : core_(stack), handle_(Create(core_.get())) {
        if (handle_ == nullptr) {
            throw std::system_error(errno, std::generic_category(), failure);
        }
    }
    config_core(config_core&&) noexcept = default;
    config_core& operator=(config_core&&) noexcept = default;

    // Null once moved from.
    Handle* get() const { return handle_.get(); }
    hw::v5::core const& core() const { return core_; }

  protected:
    ~config_core() = default;

  private:
    hw::v5::core core_;
    std::unique_ptr<Handle, destroy_with<Destroy>> handle_;
};

// A command's outcome: 0, or -1 with errno.
inline hw::v5::result<void> command(int outcome) {
    if (outcome < 0) {
        return hw::v5::result<void>::failure();
    }
    return hw::v5::result<void>::success();
}

// A getter's outcome: call fills the out-parameter and gives 0, or -1 with
// errno.
template <typename T, typename Call>
hw::v5::result<T> fetch(Call&& call) {
    T value{};
    if (std::forward<Call>(call)(&value) < 0) {
        return hw::v5::result<T>::failure();
    }
    return hw::v5::result<T>::success(std::move(value));
}

// A count whose C query answers 0 also when its read fails, errno telling
// the two apart: a failed read throws with its errno, as a stack whose count
// was not read has not none.
template <typename Query>
auto count(Query&& query) {
    int const entry_errno = errno;
    errno = 0;
    auto const value = std::forward<Query>(query)();
    if (value == 0 && errno != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    errno = entry_errno;
    return value;
}

}  // namespace qorl::v6::detail

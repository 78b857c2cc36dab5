// Owner of one memory tester handle of the core drivers, and the testers
// below a core in the drivers' order.
#pragma once

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qorl/cores_c/memory_tester.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::v6::memory_tester {

// Sole owner of a driver handle. The handle is non-null after construction from a raw pointer, and
// becomes null only when the object is moved from.
class memory_tester {
  public:
    explicit memory_tester(qorl_memory_tester* handle) : handle_(handle) {
        if (handle_ == nullptr) {
            throw std::runtime_error("Cannot initialize memory tester subsystem from NULL handle");
        }
    }
    memory_tester(memory_tester&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    memory_tester& operator=(memory_tester&& other) noexcept {
        // Without this test a self-move would destroy the handle and then store the same dead
        // pointer again, to be destroyed a second time later.
        if (this != &other) {
            qorl_memory_tester_destroy(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    // A copy would hold the same handle, and both destructors would destroy it.
    memory_tester(memory_tester const&) = delete;
    memory_tester& operator=(memory_tester const&) = delete;
    ~memory_tester() { qorl_memory_tester_destroy(handle_); }

    // Lends the handle; the object keeps ownership, so the caller must not destroy it.
    qorl_memory_tester* get() const { return handle_; }

  private:
    qorl_memory_tester* handle_;
};

// The testers below core. Handles not yet wrapped when something throws are
// destroyed, so that none leaks.
inline qorl::hw::v5::result<std::vector<memory_tester>> enumerate(qorl::hw::v5::core const& core) {
    using result_t = qorl::hw::v5::result<std::vector<memory_tester>>;
    // The first call passes no array and only asks for the count; the second fills an array of
    // that size.
    int64_t const count = qorl_memory_tester_enumerate(core.get(), nullptr, 0);
    if (count < 0) {
        return result_t::failure();
    }
    std::vector<memory_tester> testers;
    if (count == 0) {
        return result_t::success(std::move(testers));
    }
    std::vector<qorl_memory_tester*> handles(static_cast<std::size_t>(count), nullptr);
    if (qorl_memory_tester_enumerate(core.get(), handles.data(), handles.size()) < 0) {
        return result_t::failure();
    }
    testers.reserve(handles.size());
    try {
        // Each slot is emptied before its handle is wrapped, so the two owners never overlap. For
        // A, null, C: A is wrapped, the null makes the constructor throw, the handler destroys C,
        // and A goes with the vector during unwinding.
        for (qorl_memory_tester*& handle : handles) {
            testers.emplace_back(std::exchange(handle, nullptr));
        }
    } catch (...) {
        for (qorl_memory_tester* handle : handles) {
            qorl_memory_tester_destroy(handle);
        }
        throw;
    }
    return result_t::success(std::move(testers));
}

}  // namespace qorl::v6::memory_tester

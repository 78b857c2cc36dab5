// Owner of one named mutex of libqorl-hw-c, shared between processes.
#pragma once

#include <qorl/hw/hw.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace qorl::hw::v5 {

// Move-only, since two copies would destroy the same handle twice. The handle is public because
// bsp::mutex passes it to the library's trylock, which has no wrapper here.
class shared_mutex {
  public:
    explicit shared_mutex(std::string const& name)
        : handle(qorl_hw_shared_mutex_create(name.c_str())) {
        // Throwing here leaves nothing to release: no handle exists and the destructor does not
        // run.
        if (handle == nullptr) {
            throw std::system_error(errno, std::generic_category());
        }
    }
    shared_mutex(shared_mutex&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    shared_mutex& operator=(shared_mutex&& other) noexcept {
        // Without this check, a self-move would destroy the handle and then store the dead pointer
        // again.
        if (this != &other) {
            qorl_hw_shared_mutex_destroy(handle);
            handle = std::exchange(other.handle, nullptr);
        }
        return *this;
    }
    shared_mutex(shared_mutex const&) = delete;
    shared_mutex& operator=(shared_mutex const&) = delete;
    ~shared_mutex() {
        // A moved-from object has given its handle away and owns nothing.
        if (handle != nullptr) {
            qorl_hw_shared_mutex_destroy(handle);
        }
    }

    // Waits while another process holds it.
    void lock() {
        if (qorl_hw_shared_mutex_lock(handle) < 0) {
            throw std::system_error(errno, std::generic_category());
        }
    }
    void unlock() {
        if (qorl_hw_shared_mutex_unlock(handle) < 0) {
            throw std::system_error(errno, std::generic_category());
        }
    }

    // Null only after a move.
    qorl_hw_shared_mutex* handle = nullptr;
};

}  // namespace qorl::hw::v5

// The board-support lock: a named mutex shared between processes, named
// "qorl-bsp-" + purpose + "-" + the unique identifier of the board's MMIO, so
// that processes working on the same board for the same purpose meet on it.
// Take it through mutex_guard around one transaction.
#pragma once

#include <optional>
#include <string>

#include "mutex/shared_mutex.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp {

// std::system_error "Error getting MMIO UID" when the MMIO has no identifier.
std::string get_mutex_name(std::string const& name,
                           qorl::hw::v5::mmio_descriptor const& descriptor);

class mutex {
  public:
    // The lock of the board that holds core.
    mutex(std::string const& name, qorl::hw::v5::core const& core);
    // The lock of the board of that accelerator (its first MMIO).
    mutex(std::string const& name, qorl::hw::v5::accelerator_descriptor const& descriptor);
    mutex(mutex&&) noexcept = default;
    mutex& operator=(mutex&&) noexcept = default;

    // From now on lock tries once and throws std::runtime_error with the
    // message when another process holds the lock.
    void set_fail_on_locked(std::string const& message);

    void lock();
    void unlock();

    qorl::hw::v5::shared_mutex shared_mutex;
    bool fail_on_locked = false;
    std::string locked_message;
    // The errno of an unlock that failed: the lock is still held, and taking
    // it again fails with that error rather than the library's EDEADLK.
    int unlock_error = 0;
};

// Holds a lock for its scope. An unlock that fails cannot be thrown from
// here, where it would end the process: it is kept as the failure of the
// program, which its end reports (the output object's exit).
class mutex_guard {
  public:
    explicit mutex_guard(mutex& lock);
    ~mutex_guard();
    mutex_guard(mutex_guard const&) = delete;
    mutex_guard& operator=(mutex_guard const&) = delete;

  private:
    mutex& lock_;
};

// The text of the first unlock of this process that failed, if any.
std::optional<std::string> const& unlock_failure();

}  // namespace qorl::bsp

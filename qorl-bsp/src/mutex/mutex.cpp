/*
 * Derives a lock's name from the board's MMIO identifier, then takes and releases the library
 * mutex of that name. A mutex_guard drives one lock and unlock pair. An unlock that fails is kept
 * twice: as unlock_error in the mutex, which makes later lock calls throw, and as a process-wide
 * text, which output::exit turns into a failed exit status.
 */
#include "mutex/mutex.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qorl::bsp {

std::string get_mutex_name(std::string const& name,
                           qorl::hw::v5::mmio_descriptor const& descriptor) {
    qorl_hw_properties const* properties = descriptor.properties();
    char buffer[1024] = {};
    // Null properties: their getter's errno, not the EINVAL of a null argument.
    if (properties == nullptr || qorl_hw_prop_get_uid(properties, buffer, sizeof buffer) != 0) {
        throw std::system_error(errno, std::generic_category(), "Error getting MMIO UID");
    }
    // The purpose "flash" and the identifier "ab12" give "qorl-bsp-flash-ab12". strnlen bounds the
    // read even if the buffer holds no terminator.
    return "qorl-bsp-" + name + "-" + std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

namespace {

std::string name_for(std::string const& name, qorl::hw::v5::accelerator_descriptor const& d) {
    qorl::hw::v5::accelerator const accelerator(d);
    auto const mmios = accelerator.enumerate_mmios();
    // Checked first because front() on an empty vector is undefined.
    if (mmios.empty()) {
        throw std::runtime_error("Could not find an MMIO for this accelerator");
    }
    return get_mutex_name(name, mmios.front());
}

}  // namespace

mutex::mutex(std::string const& name, qorl::hw::v5::core const& core)
    : shared_mutex(get_mutex_name(name, qorl::hw::v5::mmio_descriptor(core.mmio()))) {}

mutex::mutex(std::string const& name, qorl::hw::v5::accelerator_descriptor const& descriptor)
    : shared_mutex(name_for(name, descriptor)) {}

void mutex::set_fail_on_locked(std::string const& message) {
    fail_on_locked = true;
    locked_message = message;
}

void mutex::lock() {
    if (unlock_error != 0) {
        throw std::system_error(unlock_error, std::generic_category(),
                                "Could not release a board lock");
    }
    if (!fail_on_locked) {
        shared_mutex.lock();
        return;
    }
    if (qorl_hw_shared_mutex_trylock(shared_mutex.handle) == 0) {
        return;
    }
    // Only a lock held elsewhere gets the caller's message; other failures keep their errno.
    if (errno == EBUSY) {
        throw std::runtime_error(locked_message);
    }
    throw std::system_error(errno, std::generic_category());
}

void mutex::unlock() {
    try {
        shared_mutex.unlock();
    } catch (std::system_error const& error) {
        unlock_error = error.code().value();
        throw;
    }
}

namespace {

std::optional<std::string>& first_unlock_failure() {
    static std::optional<std::string> failure;
    return failure;
}

}  // namespace

mutex_guard::mutex_guard(mutex& lock) : lock_(lock) {
    // If this throws, the destructor does not run, so a lock that was not taken is not released.
    lock_.lock();
}

mutex_guard::~mutex_guard() {
    try {
        lock_.unlock();
    } catch (std::exception const& error) {
        // Later failures are dropped, so the text reported at exit names the first one.
        if (!first_unlock_failure()) {
            first_unlock_failure() = std::string("Could not release a board lock: ") + error.what();
        }
    }
}

std::optional<std::string> const& unlock_failure() {
    return first_unlock_failure();
}

}  // namespace qorl::bsp

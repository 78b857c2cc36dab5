// Owners of a board's I2C bridge object and of the buses taken from it.
// Header-level, so that programs use them without the board-support library.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "qorl/cores_c/i2c.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::v6::i2c {

class bus;

// Copies share the one I2C object; the last owner (an I2C object or a bus)
// destroys it.
class i2c {
  public:
    // The first I2C bridge below core, with its controller and stream bridges.
    explicit i2c(qorl::hw::v5::core const& core) : handle(create(core)) {}

    qorl_i2c* get() const { return handle.get(); }

    // A new bus; a failed result with ERANGE when index is not below the
    // bridge's bus count.
    qorl::hw::v5::result<bus> get_bus(unsigned index) const;

    std::shared_ptr<qorl_i2c> handle;

  private:
    // The object works on cores of the tree: the last share keeps a copy of
    // the core, and so the tree, until the object is destroyed.
    static std::shared_ptr<qorl_i2c> create(qorl::hw::v5::core const& core) {
        qorl_i2c* made = qorl_i2c_create(core.get());
        if (made == nullptr) {
            throw std::system_error(errno, std::generic_category(), "Failed to create i2c object.");
        }
        return std::shared_ptr<qorl_i2c>(made,
                                         [core](qorl_i2c* object) { qorl_i2c_destroy(object); });
    }
};

class bus {
  public:
    static constexpr unsigned unknown_index = ~0u;

    bus(std::shared_ptr<qorl_i2c> owner, qorl_i2c_bus* bus_handle,
        unsigned bus_index = unknown_index)
        : i2c(std::move(owner)), handle(bus_handle, &qorl_i2c_bus_destroy), index(bus_index) {}
    bus(bus&&) noexcept = default;
    bus& operator=(bus&&) noexcept = default;

    qorl_i2c_bus* get() const { return handle.get(); }

    // Released after the bus handle.
    std::shared_ptr<qorl_i2c> i2c;
    std::unique_ptr<qorl_i2c_bus, void (*)(qorl_i2c_bus*)> handle;
    // The bridge's number of this bus, for state kept per device (the page
    // a device was last switched to).
    unsigned index = unknown_index;
};

inline qorl::hw::v5::result<bus> i2c::get_bus(unsigned index) const {
    // The library numbers buses in 8 bits: a larger index would wrap to
    // another bus.
    if (index > UINT8_MAX) {
        return qorl::hw::v5::result<bus>::failure(ERANGE);
    }
    qorl_i2c_bus* bus_handle = qorl_i2c_get_bus(handle.get(), static_cast<std::uint8_t>(index));
    if (bus_handle == nullptr) {
        return qorl::hw::v5::result<bus>::failure();
    }
    return qorl::hw::v5::result<bus>::success(bus(handle, bus_handle, index));
}

}  // namespace qorl::v6::i2c

// Owners of the Ethernet interface descriptor and test point objects, with
// one getter per query, each answering a result.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "qorl/cores_c/eth_if.h"
#include "qorl/cores_c/test_point.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::v6 {

namespace detail {

using qorl::hw::v5::result;

// A count or flag answered directly: negative is a failure.
template <typename T>
result<T> answer(int value) {
    // Must come before the conversion, which would make an error look like a value: -1 becomes 255
    // as std::uint8_t and true as bool.
    if (value < 0) {
        return result<T>::failure();
    }
    // For bool, 0 is false and any positive answer is true. Other types take the number itself, so
    // 12 stays 12.
    if constexpr (std::is_same_v<T, bool>) {
        return result<T>::success(value != 0);
    } else {
        return result<T>::success(static_cast<T>(value));
    }
}

// The value a getter fills, read only after the call.
template <typename T, typename Getter>
result<T> filled(Getter getter) {
    // The getter writes through the pointer and tells success by its return value. The zero set
    // here is not passed on when the call fails.
    T value{};
    if (getter(&value) < 0) {
        return result<T>::failure();
    }
    return result<T>::success(value);
}

// A text read into a 128-byte buffer, up to its first NUL.
template <typename Handle>
result<std::string> text(int (*getter)(Handle const*, char*, std::size_t), Handle const* handle) {
    // The getter is told the full buffer size, and strnlen() stops there too, so a text that fills
    // all 128 bytes without a NUL is not read past the end.
    char buffer[128] = {};
    if (getter(handle, buffer, sizeof buffer) < 0) {
        return result<std::string>::failure();
    }
    return result<std::string>::success(std::string(buffer, ::strnlen(buffer, sizeof buffer)));
}

}  // namespace detail

namespace eth_if {

// Keeps a copy of the core beside the handle made from it, so the core object lasts as long as the
// handle does. Objects can be moved but not copied, as the handle has a single owner. The
// constructor throws when no handle can be made, while the getters return their failures as
// results.
class eth_if {
  public:
    explicit eth_if(qorl::hw::v5::core const& core)
        : core_(core), handle_(qorl_eth_if_create(core.get()), &qorl_eth_if_destroy) {
        // A unique_ptr does not call its deleter for null, so throwing here makes no destroy call
        // on the missing handle.
        if (handle_ == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create eth_if object");
        }
    }
    eth_if(eth_if&&) noexcept = default;
    eth_if& operator=(eth_if&&) noexcept = default;

    // The mask arrives in the return value itself, hence answer() and not filled(). Each bit
    // stands for one rate, which rates_text() turns into names.
    qorl::hw::v5::result<std::uint8_t> get_supported_data_rates() const {
        return detail::answer<std::uint8_t>(qorl_eth_if_get_supported_data_rates(get()));
    }
    qorl::hw::v5::result<std::uint32_t> get_data_width() const {
        return detail::filled<std::uint32_t>(
            [this](std::uint32_t* value) { return qorl_eth_if_get_data_width(get(), value); });
    }
    qorl::hw::v5::result<std::uint32_t> get_clock_frequency() const {
        return detail::filled<std::uint32_t>(
            [this](std::uint32_t* value) { return qorl_eth_if_get_clock_frequency(get(), value); });
    }
    // Ask this before get_netif_id(), as get_eth_if_info() does: it reads the ID just when this is
    // true.
    qorl::hw::v5::result<bool> is_netif_enabled() const {
        return detail::answer<bool>(qorl_eth_if_is_netif_enabled(get()));
    }
    qorl::hw::v5::result<std::uint8_t> get_netif_id() const {
        return detail::filled<std::uint8_t>(
            [this](std::uint8_t* value) { return qorl_eth_if_get_netif_id(get(), value); });
    }
    qorl::hw::v5::result<std::uint32_t> get_physical_id() const {
        return detail::filled<std::uint32_t>(
            [this](std::uint32_t* value) { return qorl_eth_if_get_physical_id(get(), value); });
    }
    qorl::hw::v5::result<std::string> get_physical_name() const {
        return detail::text(&qorl_eth_if_get_physical_name, get());
    }
    qorl::hw::v5::result<std::string> get_usage_name() const {
        return detail::text(&qorl_eth_if_get_usage_name, get());
    }

    // The pointer is lent: this object still owns it, so it must not be destroyed or kept beyond
    // the object's life.
    qorl_eth_if* get() const { return handle_.get(); }

  private:
    // Declared first so that it goes last: the handle uses the core.
    qorl::hw::v5::core core_;
    std::unique_ptr<qorl_eth_if, void (*)(qorl_eth_if*)> handle_;
};

}  // namespace eth_if

namespace test_point {

// Works like eth_if, with a core copy and a single-owner handle. One object covers one test point
// and does not know its direction; the caller decides which is RX and which is TX.
class test_point {
  public:
    explicit test_point(qorl::hw::v5::core const& core)
        : core_(core), handle_(qorl_test_point_create(core.get()), &qorl_test_point_destroy) {
        if (handle_ == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create test_point object");
        }
    }
    test_point(test_point&&) noexcept = default;
    test_point& operator=(test_point&&) noexcept = default;

    // Comes back in the return value, with a negative one as failure, whereas the counters are
    // written through a pointer.
    qorl::hw::v5::result<bool> get_link_status() const {
        return detail::answer<bool>(qorl_test_point_get_link_status(get()));
    }
    qorl::hw::v5::result<std::uint32_t> get_link_loss_count() const {
        return counter(&qorl_test_point_get_link_loss_count);
    }
    qorl::hw::v5::result<std::uint32_t> get_bytes_count() const {
        return counter(&qorl_test_point_get_bytes_count);
    }
    qorl::hw::v5::result<std::uint32_t> get_packet_count() const {
        return counter(&qorl_test_point_get_packet_count);
    }
    qorl::hw::v5::result<std::uint32_t> get_error_count() const {
        return counter(&qorl_test_point_get_error_count);
    }
    qorl::hw::v5::result<std::uint32_t> get_drop_count() const {
        return counter(&qorl_test_point_get_drop_count);
    }

    qorl_test_point* get() const { return handle_.get(); }

  private:
    // The counter getters share one signature, so they differ just in the function passed here.
    // The lambda adds the handle, which filled() knows nothing about.
    qorl::hw::v5::result<std::uint32_t> counter(int (*getter)(qorl_test_point const*,
                                                              std::uint32_t*)) const {
        return detail::filled<std::uint32_t>(
            [this, getter](std::uint32_t* value) { return getter(get(), value); });
    }

    // Members are destroyed in reverse order, so the handle below goes before the core it was made
    // from.
    qorl::hw::v5::core core_;
    std::unique_ptr<qorl_test_point, void (*)(qorl_test_point*)> handle_;
};

}  // namespace test_point

}  // namespace qorl::v6

// Pause-frame flow control of a UDP ULL stack. Sizes are in bytes.
#pragma once

#include <cstdint>

#include "qorl/cores_c/ethernet_flow_control.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::ethernet_flow_control {

// Reads and changes pause-frame settings through a C handle that the base class creates and
// destroys with the functions named here. Getters go through read(), which turns a C getter with
// an out-parameter into a result; setters and switches give their return code to detail::command.
// Values pass through as given and none is kept in the object.
class ethernet_flow_control
    : public detail::config_core<qorl_ethernet_flow_control, &qorl_ethernet_flow_control_create,
                                 &qorl_ethernet_flow_control_destroy> {
  public:
    explicit ethernet_flow_control(hw::v5::core const& stack)
        : config_core(stack, "Failed to create ethernet flow control") {}

    bool is_enabled() const { return qorl_ethernet_flow_control_is_enabled(get()); }
    hw::v5::result<void> enable() {
        return detail::command(qorl_ethernet_flow_control_enable(get()));
    }
    hw::v5::result<void> disable() {
        return detail::command(qorl_ethernet_flow_control_disable(get()));
    }

    hw::v5::result<std::uint32_t> get_buffer_size() const {
        return read(&qorl_ethernet_flow_control_get_buffer_size);
    }
    hw::v5::result<std::uint32_t> get_internal_word_size() const {
        return read(&qorl_ethernet_flow_control_get_internal_word_size);
    }
    hw::v5::result<std::uint32_t> get_used_buffer() const {
        return read(&qorl_ethernet_flow_control_get_used_buffer);
    }
    hw::v5::result<std::uint32_t> get_pause_frame_count() const {
        return read(&qorl_ethernet_flow_control_get_pause_frame_count);
    }

    hw::v5::result<std::uint32_t> get_pause_threshold() const {
        return read(&qorl_ethernet_flow_control_get_pause_threshold);
    }
    // The two thresholds are written by separate calls with separate results, so changing both can
    // succeed for one and fail for the other.
    hw::v5::result<void> set_pause_threshold(std::uint32_t bytes) {
        return detail::command(qorl_ethernet_flow_control_set_pause_threshold(get(), bytes));
    }
    hw::v5::result<std::uint32_t> get_resume_threshold() const {
        return read(&qorl_ethernet_flow_control_get_resume_threshold);
    }
    hw::v5::result<void> set_resume_threshold(std::uint32_t bytes) {
        return detail::command(qorl_ethernet_flow_control_set_resume_threshold(get(), bytes));
    }

    hw::v5::result<std::uint16_t> get_pause_time() const {
        return read(&qorl_ethernet_flow_control_get_pause_time);
    }
    // Counted in pause quanta, not bytes. An Ethernet quantum is 512 bit times, so the largest
    // value, 65535, is about 3.36 ms at 10 Gb/s.
    hw::v5::result<void> set_pause_time(std::uint16_t quanta) {
        return detail::command(qorl_ethernet_flow_control_set_pause_time(get(), quanta));
    }

  private:
    // T is deduced from the getter's out-parameter and fixes the result type: uint16_t for
    // get_pause_time, uint32_t for the sizes. A getter of another width therefore fails to compile
    // instead of writing past the value.
    template <typename T>
    hw::v5::result<T> read(int (*getter)(qorl_ethernet_flow_control const*, T*)) const {
        return detail::fetch<T>([this, getter](T* value) { return getter(get(), value); });
    }
};

}  // namespace qorl::v6::ethernet_flow_control

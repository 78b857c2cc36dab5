/*
 * Opens an accelerator down to its first top-level core and turns driver queries about it into
 * numbers and text. The constructor opens the levels one from another, and the getters then ask
 * either the descriptor or hw_top. A failed query becomes a std::system_error built from errno,
 * except in name(), which falls back to other text.
 */
#include "accelerator_info/accelerator_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qorl::bsp {

namespace {

qorl::hw::v5::mmio first_mmio(qorl::hw::v5::accelerator const& accelerator) {
    auto const mmios = accelerator.enumerate_mmios();
    if (mmios.empty()) {
        throw std::runtime_error("Could not find an MMIO for this accelerator");
    }
    return qorl::hw::v5::mmio(mmios.front());
}

// errno is read here, so call this straight after the failed call, before anything else can change
// it.
[[noreturn]] void fail(char const* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The text up to its NUL within the buffer.
template <typename Getter>
std::string top_text(qorl_hw_top const* top, Getter getter, char const* what) {
    std::vector<char> buffer(QORL_HW_TOP_STRLEN_MAX, '\0');
    if (getter(top, buffer.data(), buffer.size()) < 0) {
        fail(what);
    }
    // strnlen keeps the result inside the buffer even if the getter fills it without a NUL.
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace

// Members are initialised in the order the class declares them, and the later ones are built from
// earlier ones, so reordering the declarations would use objects that do not exist yet.
accelerator_info::accelerator_info(qorl::hw::v5::accelerator_descriptor const& descriptor)
    : accelerator(descriptor),
      mmio(first_mmio(accelerator)),
      core_tree(mmio),
      root(core_tree.root()),
      hw_top(root) {}

std::uint16_t accelerator_info::id() const {
    std::uint32_t index = 0;
    qorl_hw_properties const* properties = accelerator.descriptor().properties();
    // Null properties: their getter's errno, not the EINVAL of a null argument.
    if (properties == nullptr || qorl_hw_prop_get_index(properties, &index) != 0) {
        fail("Could not get accelerator ID");
    }
    return static_cast<std::uint16_t>(index);
}

qorl_hw_product_version accelerator_info::product_version() const {
    qorl_hw_product_version version{};
    if (qorl_hw_accelerator_get_version(accelerator.descriptor().get(), &version) < 0) {
        fail("Failed to get accelerator version");
    }
    return version;
}

std::string accelerator_info::top_name() const {
    return top_text(hw_top.get(), &qorl_hw_top_get_top_name, "Could not get top name for firmware");
}

std::string accelerator_info::board_model() const {
    return top_text(hw_top.get(), &qorl_hw_top_get_board_name, "Could not get accelerator model");
}

std::string accelerator_info::name() const {
    qorl_hw_properties const* properties = accelerator.descriptor().properties();
    char buffer[1024] = {};
    if (qorl_hw_prop_get_name(properties, buffer, sizeof buffer) == 0) {
        return std::string(buffer, ::strnlen(buffer, sizeof buffer));
    }
    std::uint32_t index = 0;
    if (qorl_hw_prop_get_index(properties, &index) == 0) {
        return "board-" + std::to_string(index);
    }
    return "(Unknown)";
}

std::string accelerator_info::fpga_uptime() const {
    std::uint32_t seconds = 0;
    if (qorl_hw_top_get_fpga_uptime(hw_top.get(), &seconds) < 0) {
        fail("Could not get FPGA uptime");
    }
    return format_uptime(seconds);
}

// 90061 seconds give "25:01:01": 90061 / 3600 is 25, and the remaining 61 seconds are one minute
// and one second. The buffer of 8 holds the six characters of ":59:59" and the NUL.
std::string format_uptime(std::uint32_t seconds) {
    char minutes_seconds[8];
    std::snprintf(minutes_seconds, sizeof minutes_seconds, ":%02u:%02u", (seconds / 60) % 60,
                  seconds % 60);
    return std::to_string(seconds / 3600) + minutes_seconds;
}

}  // namespace qorl::bsp

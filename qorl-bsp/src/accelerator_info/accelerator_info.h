// One accelerator opened far enough to say what it is: its name and index,
// its product version and what the firmware's top-level core reports.
#pragma once

#include <cstdint>
#include <string>

#include "cores/hw_top.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp {

class accelerator_info {
  public:
    // The accelerator, its first MMIO, the core tree, its root and the first
    // top-level core below the root.
    explicit accelerator_info(qorl::hw::v5::accelerator_descriptor const& descriptor);
    accelerator_info(accelerator_info&&) noexcept = default;
    accelerator_info& operator=(accelerator_info&&) noexcept = default;

    // The low 16 bits of the index property.
    std::uint16_t id() const;
    qorl_hw_product_version product_version() const;
    std::string top_name() const;
    std::string board_model() const;
    // The name property, else "board-" and the index, else "(Unknown)".
    std::string name() const;
    // Hours:minutes:seconds, the hours without bound.
    std::string fpga_uptime() const;

    qorl::hw::v5::accelerator accelerator;
    qorl::hw::v5::mmio mmio;
    qorl::hw::v5::core_tree core_tree;
    qorl::hw::v5::core root;
    qorl::v6::hw_top::hw_top hw_top;
};

// The uptime text of a number of seconds.
std::string format_uptime(std::uint32_t seconds);

}  // namespace qorl::bsp

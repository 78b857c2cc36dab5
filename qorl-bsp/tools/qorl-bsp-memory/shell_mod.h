// The shell module core (406, major 0): starts, stops and watches every
// memory tester of its firmware at once.
#pragma once

#include "qorl/hw/hw.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::hw {

// The core's registers; the core is kept, and with it its tree and MMIO.
class shell_mod_qorl_memory_tester_v2_0_0 {
  public:
    // std::system_error EINVAL "Invalid Core: ..." for another kind of core.
    explicit shell_mod_qorl_memory_tester_v2_0_0(qorl::hw::v5::core const& core);

    qorl::hw::v5::core core;
    // Written 1, then read until 0 again.
    static constexpr qorl_hw_register_description start{0x10, 0, 1};
    static constexpr qorl_hw_register_description stop{0x10, 1, 1};
    // 1 once every tester's suite has finished.
    static constexpr qorl_hw_register_description done{0x14, 1, 1};
};

}  // namespace qorl::hw

namespace qorl::bsp::memory {

class shell_mod_memory_tester {
  public:
    // The first shell module below core; std::runtime_error when none.
    explicit shell_mod_memory_tester(qorl::hw::v5::core& core);

    // Failures come back as failed results, never as exceptions.
    qorl::hw::v5::result<void> start_test();
    qorl::hw::v5::result<void> stop_test();
    qorl::hw::v5::result<bool> test_done();

  private:
    qorl::hw::v5::result<void> command(qorl_hw_register_description const& bit);

    qorl::hw::shell_mod_qorl_memory_tester_v2_0_0 shell_;
};

}  // namespace qorl::bsp::memory

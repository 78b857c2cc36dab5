// The hardware of one flash tester run: the accelerator down to its flash
// object, released in reverse order.
#pragma once

#include "cores/flash.h"
#include "options.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::flash_tester {

class runner {
  public:
    explicit runner(std::string const& accelerator);

    void run(run_params& params);

  private:
    qorl_flash_section* get_flash_section() const;
    void read_memory() const;
    void write_memory() const;
    void read_register() const;
    void write_register() const;

    qorl::hw::v5::accelerator accelerator_;
    qorl::hw::v5::mmio mmio_;
    qorl::hw::v5::core_tree tree_;
    qorl::hw::v5::core root_;
    qorl::v6::flash::flash flash_;
    run_params params_;
};

}  // namespace qorl::flash_tester

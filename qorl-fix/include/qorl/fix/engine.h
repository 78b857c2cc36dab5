// Programming a FIX model into the FIX engine core of an accelerator.
#pragma once

#include "qorl/fix/export.h"
#include "qorl/fix/fix_model.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::fix {

// Opens an accelerator, its first MMIO and its core tree, and keeps the
// tree's root. The core keeps a loaded model after the engine goes.
class QORL_FIX_API engine {
  public:
    // Throws the binding layer's errors; std::out_of_range for an accelerator
    // without MMIO.
    explicit engine(hw::v5::accelerator_descriptor& descriptor);
    ~engine() = default;
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    // Replaces the core's model with this one. Throws std::system_error
    // naming the failed step; "No fix_engine core found" and the other
    // errors of finding the core pass unchanged. A tag wider than the core's
    // 16 bits fails with ERANGE before anything is written.
    void load_model(const model::fix_model& model);

  private:
    hw::v5::accelerator accelerator;
    hw::v5::mmio mmio;
    hw::v5::core_tree core_tree;
    hw::v5::core root;
};

}  // namespace qorl::fix

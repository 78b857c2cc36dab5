// The card of a test opened as the library's users open it, and the
// simulated card's register trace read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"

namespace qorl::testing {

// Accelerator 0, its first MMIO and its core tree; released in reverse. A
// step that fails is reported as a test failure and leaves the rest unopened.
class card {
  public:
    card();
    ~card();
    card(const card&) = delete;
    card& operator=(const card&) = delete;

    qorl_hw_core* root() const { return root_; }
    qorl_hw_accelerator* accelerator() const { return accelerator_; }

    // The first core of that kind below core (the root by default), or NULL.
    qorl_hw_core* find(uint16_t hardware_id, qorl_hw_core* below = nullptr) const;

    // The child of the root with that description id, or NULL.
    qorl_hw_core* by_id(const std::string& id) const;

  private:
    const qorl_hw_accelerator_descriptor* descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    const qorl_hw_mmio_descriptor* mmio_descriptor_ = nullptr;
    qorl_hw_mmio* mmio_ = nullptr;
    qorl_hw_core_tree* tree_ = nullptr;
    qorl_hw_core* root_ = nullptr;
};

// The description id of a core of the simulated card.
std::string core_id(const qorl_hw_core* core);

// The lines of the register trace captured since the last take.
std::vector<std::string> take_trace_lines();

// One line of the register trace: its kind (R, W, L, T, U, X) and core, and
// for reads and writes the field and value.
struct trace_record {
    char kind = 0;
    std::string core;
    uint64_t address = 0;
    unsigned low = 0;
    unsigned width = 0;
    uint64_t value = 0;
};

std::vector<trace_record> take_trace();

}  // namespace qorl::testing

// Helpers of the card's tests: the handles of one accelerator opened the way
// programs open them, and a small model registered only in this program.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {

// Hardware identifier of the test model (see test_model.cpp).
constexpr uint16_t test_model_id = 4242;

// Register map of the test model.
constexpr qorl_hw_register_description page_count{0x10, 0, 16};
constexpr qorl_hw_register_description page_select{0x14, 0, 16};
constexpr qorl_hw_register_description page_flag{0x16, 0, 1};
constexpr qorl_hw_register_description window{0x20, 0, 32};  // 0x20..0x2f per page
constexpr qorl_hw_register_description command_start{0x30, 0, 1};
constexpr qorl_hw_register_description command_error{0x30, 1, 1};
constexpr qorl_hw_register_description operand{0x34, 0, 32};
// The runs of the test model's quiet-work work, in this process.
extern uint64_t quiet_work_runs;
// While set, what the test model's init runs first in this process: within
// the hold of its core's group by the state's making or an accelerator reset.
extern std::function<void()> test_model_init;
constexpr qorl_hw_register_description result{0x38, 0, 32};
constexpr qorl_hw_register_description text_index{0x40, 0, 8};
constexpr qorl_hw_register_description text_data{0x44, 0, 32};
constexpr uint32_t test_pages = 4;

// A board with one accelerator "acc" holding a test-model core "dev" and a
// plain core "plain" under the root, and a loopback stream pair.
std::string test_board();

// Accelerator 0 (or the named one), its first MMIO and its core tree.
class opened {
  public:
    explicit opened(const char* name = nullptr);
    ~opened();
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;

    qorl_hw_core* root() const { return qorl_hw_core_tree_get_root(tree_); }
    // A core by its description id.
    qorl_hw_core* core(const std::string& id) const;
    qorl_hw_accelerator* accelerator() const { return accelerator_; }
    const qorl_hw_accelerator_descriptor* descriptor() const { return descriptor_; }
    std::vector<qorl_hw_core*> pre_order() const;

  private:
    const qorl_hw_accelerator_descriptor* descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    qorl_hw_mmio* mmio_ = nullptr;
    qorl_hw_core_tree* tree_ = nullptr;
};

// A field of a core read or written, the access expected to succeed.
uint64_t get(qorl_hw_core* core, const qorl_hw_register_description& f);
void put(qorl_hw_core* core, const qorl_hw_register_description& f, uint64_t value);
// A request to the core's model and its reply, the request expected known.
std::string control(qorl_hw_core* core, const std::string& request);

// The whole content of a file.
using qorl::testing::file_text;

// The captured trace lines since the last call.
std::vector<std::string> take_trace();

// A tmpfs of the test's own, and a full one.
using qorl::testing::fill_file_system;
using qorl::testing::in_small_file_system;
using qorl::testing::ran_in_file_system;

// Runs body in a child process of user uid (its group uid, no other
// groups), and gives its exit status; 126 when the child cannot become it.
constexpr uid_t nobody = 65534;
int as_user(uid_t uid, const std::function<int()>& body);

// Runs body in a /tmp of the test's own (a tmpfs of size in a mount
// namespace), as any /tmp (everyone may make folders in it). The test is
// skipped where there can be none (not root: why_root says what for; a build
// in /tmp; no mount namespace), and fails unless body gives 0.
void in_own_tmp(const char* why_root, const std::function<int()>& body,
                const std::string& size = "64m");

}  // namespace qorl::sim::testing

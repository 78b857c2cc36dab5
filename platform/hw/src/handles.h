// The handles behind the opaque types of hw.h, the per-process handle
// counters and the per-process faults of named functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "qorl/hw/hw.h"

namespace qorl::hw {

enum class handle_kind {
    accelerator,
    accelerator_descriptor,
    filter,
    mmio,
    mmio_descriptor,
    tree,
    a2c_stream,
    a2c_stream_descriptor,
    c2a_stream,
    c2a_stream_descriptor,
    shared_mutex,
    core_descriptions,
    core_description,
    count_
};

std::atomic<long>& handle_counter(handle_kind kind);
const char* handle_kind_name(handle_kind kind);

// Counts a live handle for as long as it exists.
template <handle_kind Kind>
struct counted {
    counted() { handle_counter(Kind).fetch_add(1, std::memory_order_relaxed); }
    counted(const counted&) : counted() {}
    counted& operator=(const counted&) { return *this; }
    ~counted() { handle_counter(Kind).fetch_sub(1, std::memory_order_relaxed); }
};

// The faults that tests set on this process's calls, and whether it counts
// its calls (QORL_SIM_API_CALLS): while neither, a call takes no lock.
[[gnu::visibility("hidden")]] extern std::atomic<int> api_fault_total;
[[gnu::visibility("hidden")]] extern std::atomic<bool> api_counting;
int api_fault_or_count(const char* function, bool* unterminated);

// The errno a faulted function must fail with, or 0. unterminated is set
// (and 0 returned) for a text getter asked to leave its buffer unterminated.
inline int api_fault(const char* function, bool* unterminated = nullptr) {
    if (api_fault_total.load(std::memory_order_relaxed) == 0 &&
        !api_counting.load(std::memory_order_relaxed)) {
        return 0;
    }
    return api_fault_or_count(function, unterminated);
}

}  // namespace qorl::hw

struct qorl_hw_properties {
    std::string name;
    uint32_t index = 0;
    std::string uid;
};

struct qorl_hw_filter : qorl::hw::counted<qorl::hw::handle_kind::filter> {
    std::optional<uint32_t> index;
    std::optional<std::string> name;
};

struct qorl_hw_accelerator_descriptor
    : qorl::hw::counted<qorl::hw::handle_kind::accelerator_descriptor> {
    std::shared_ptr<qorl::hw::backend> backend;
    int index = -1;
    qorl_hw_properties properties;
};

struct qorl_hw_accelerator : qorl::hw::counted<qorl::hw::handle_kind::accelerator> {
    std::shared_ptr<qorl::hw::backend> backend;
    int index = -1;
};

struct qorl_hw_mmio_descriptor : qorl::hw::counted<qorl::hw::handle_kind::mmio_descriptor> {
    std::shared_ptr<qorl::hw::backend> backend;
    int accelerator = -1;
    int index = -1;
    qorl_hw_properties properties;
};

struct qorl_hw_mmio : qorl::hw::counted<qorl::hw::handle_kind::mmio> {
    std::shared_ptr<qorl::hw::backend> backend;
    int accelerator = -1;
    int index = -1;
};

struct qorl_hw_core {
    qorl::hw::backend* backend = nullptr;
    qorl_hw_core_tree* tree = nullptr;
    int index = -1;  // in the backend's core list
    qorl_hw_core_descriptor descriptor{};
    qorl_hw_core* parent = nullptr;
    std::vector<qorl_hw_core*> children;
};

struct qorl_hw_core_tree : qorl::hw::counted<qorl::hw::handle_kind::tree> {
    std::shared_ptr<qorl::hw::backend> backend;
    std::vector<std::unique_ptr<qorl_hw_core>> cores;  // pre-order, the root first
};

struct qorl_hw_a2c_stream_descriptor
    : qorl::hw::counted<qorl::hw::handle_kind::a2c_stream_descriptor> {
    std::shared_ptr<qorl::hw::backend> backend;
    int accelerator = -1;
    int index = -1;
    qorl_hw_properties properties;
};

struct qorl_hw_c2a_stream_descriptor
    : qorl::hw::counted<qorl::hw::handle_kind::c2a_stream_descriptor> {
    std::shared_ptr<qorl::hw::backend> backend;
    int accelerator = -1;
    int index = -1;
    qorl_hw_properties properties;
};

struct qorl_hw_a2c_stream : qorl::hw::counted<qorl::hw::handle_kind::a2c_stream> {
    std::shared_ptr<qorl::hw::backend> backend;
    int accelerator = -1;
    int index = -1;
};

struct qorl_hw_c2a_stream : qorl::hw::counted<qorl::hw::handle_kind::c2a_stream> {
    std::shared_ptr<qorl::hw::backend> backend;
    int accelerator = -1;
    int index = -1;
};

struct qorl_hw_shared_mutex : qorl::hw::counted<qorl::hw::handle_kind::shared_mutex> {
    std::shared_ptr<qorl::hw::backend> backend;
    int slot = -1;
};

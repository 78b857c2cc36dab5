/*
 * Opens the first accelerator and its first MMIO for a test, finds cores in the tree below it, and
 * turns the simulator's trace text into records. The constructor takes each handle from the one
 * before it, and the destructor gives them back in the opposite order. The lookups give null when
 * no root was reached.
 */
#include "qorl/testing/card.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "qorl/hw/sim.h"

namespace qorl::testing {

card::card() {
    // A failure is recorded without an exception, so the object exists even when opening stopped
    // half-way. The descriptor is reset to null to keep the destructor from giving back one that
    // was not obtained.
    if (qorl_hw_enumerate_all_accelerators(&descriptor_, 1) < 1) {
        descriptor_ = nullptr;
        ADD_FAILURE() << "no accelerator";
        return;
    }
    accelerator_ = qorl_hw_accelerator_get(descriptor_);
    if (accelerator_ == nullptr ||
        qorl_hw_accelerator_enumerate_all_mmios(accelerator_, &mmio_descriptor_, 1) < 1) {
        mmio_descriptor_ = nullptr;
        ADD_FAILURE() << "no MMIO";
        return;
    }
    mmio_ = qorl_hw_mmio_create(mmio_descriptor_);
    tree_ = mmio_ != nullptr ? qorl_hw_enumerate_cores(mmio_) : nullptr;
    root_ = tree_ != nullptr ? qorl_hw_core_tree_get_root(tree_) : nullptr;
    if (root_ == nullptr) {
        ADD_FAILURE() << "no core tree";
    }
}

// An early return in the constructor leaves the later handles unassigned, so these checks count on
// them starting out null. The root has no release of its own here.
card::~card() {
    if (tree_ != nullptr)
        qorl_hw_destroy_tree(tree_);
    if (mmio_ != nullptr)
        qorl_hw_mmio_destroy(mmio_);
    if (mmio_descriptor_ != nullptr)
        qorl_hw_mmio_put_descriptor(mmio_descriptor_);
    if (accelerator_ != nullptr)
        qorl_hw_accelerator_put(accelerator_);
    if (descriptor_ != nullptr)
        qorl_hw_accelerator_put_descriptor(descriptor_);
}

// Searches from the root when below is null, and asks for one match at most.
qorl_hw_core* card::find(uint16_t hardware_id, qorl_hw_core* below) const {
    qorl_hw_core* found = nullptr;
    if (root_ == nullptr ||
        qorl_hw_core_enumerate(below != nullptr ? below : root_, hardware_id, &found, 1) < 1) {
        return nullptr;
    }
    return found;
}

// Looks at the direct children of the root only, and the first with this id wins.
qorl_hw_core* card::by_id(const std::string& id) const {
    if (root_ == nullptr) {
        return nullptr;
    }
    const int count = qorl_hw_core_count_children(root_);
    for (int i = 0; i < count; ++i) {
        qorl_hw_core* child = qorl_hw_core_get_child(root_, static_cast<size_t>(i));
        if (child != nullptr && id == qorl_sim_core_id(qorl_sim_core_of(child))) {
            return child;
        }
    }
    return nullptr;
}

std::string core_id(const qorl_hw_core* core) {
    return qorl_sim_core_id(qorl_sim_core_of(core));
}

std::vector<std::string> take_trace_lines() {
    std::vector<std::string> lines;
    char* text = qorl_sim_trace_take();
    if (text == nullptr)
        return lines;
    std::string all = text;
    std::free(text);
    size_t start = 0;
    // Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and
    // "b".
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<trace_record> take_trace() {
    std::vector<trace_record> result;
    for (const std::string& line : take_trace_lines()) {
        std::istringstream words(line);
        std::string kind, address, value;
        trace_record record;
        words >> kind >> record.core;
        if (kind.empty()) {
            continue;
        }
        record.kind = kind[0];
        // Only R and W lines carry an access. Address and value are read as words first because
        // they are hexadecimal, which >> would not expect by default: "10" becomes 16 and "ff"
        // becomes 255.
        if (record.kind == 'R' || record.kind == 'W') {
            words >> address >> record.low >> record.width >> value;
            record.address = std::strtoull(address.c_str(), nullptr, 16);
            record.value = std::strtoull(value.c_str(), nullptr, 16);
        }
        result.push_back(record);
    }
    return result;
}

}  // namespace qorl::testing

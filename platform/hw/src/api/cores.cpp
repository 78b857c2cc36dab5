// The core tree of an MMIO, core properties and core locks.
#include <cstdio>
#include <memory>

#include "api/api.h"

using namespace qorl::hw;

namespace {

// Copies the cores below an MMIO into a tree of handles and answers questions about them. The tree
// owns every core handle, while the parent and child links are plain pointers, so they all end
// with the tree. Enumeration starts at the MMIO's root and works downwards, storing each core
// ahead of its descendants. A core's index finds its address range and version in the backend's
// core list and tells the backend which core to lock or reset.
void add_subtree(qorl_hw_core_tree* tree, const std::vector<core_info>& cores, int index,
                 qorl_hw_core* parent) {
    auto core = std::make_unique<qorl_hw_core>();
    // A plain pointer is enough because the tree holds the shared reference; a core must therefore
    // not outlive its tree.
    core->backend = tree->backend.get();
    core->tree = tree;
    core->index = index;
    core->descriptor = cores[index].descriptor;
    core->parent = parent;
    // Taken before the move below empties the unique_ptr. The core itself stays at its address
    // when the vector grows, so links to it remain valid.
    qorl_hw_core* self = core.get();
    tree->cores.push_back(std::move(core));
    if (parent != nullptr) {
        parent->children.push_back(self);
    }
    // The recursion ends only if the child lists contain no cycle. If core 0 has children 1 and 3,
    // and 1 has child 2, the stored order is 0, 1, 2, 3.
    for (int child : cores[index].children) {
        add_subtree(tree, cores, child, self);
    }
}

// Gathers matching descendants depth first, each parent before its own children. The starting core
// is not tested itself.
void collect(const qorl_hw_core* core, uint16_t hardware_id, std::vector<qorl_hw_core*>& found) {
    for (qorl_hw_core* child : core->children) {
        if (child->descriptor.hardware_id == hardware_id) {
            found.push_back(child);
        }
        // Runs for a match as well, so a matching core nested below another is also found.
        collect(child, hardware_id, found);
    }
}

}  // namespace

extern "C" {

qorl_hw_core_tree* qorl_hw_enumerate_cores(qorl_hw_mmio* mmio) {
    QORL_API_FAULT(nullptr);
    if (mmio == nullptr) {
        return fail_null<qorl_hw_core_tree>(EINVAL);
    }
    return guarded<qorl_hw_core_tree*>(nullptr, [&] {
        auto tree = std::make_unique<qorl_hw_core_tree>();
        tree->backend = mmio->backend;
        // The MMIO keeps only positions: its accelerator, then its place in that accelerator's
        // list, lead to the index of the root core.
        int root = mmio->backend->accelerators()[mmio->accelerator].mmios[mmio->index].root;
        add_subtree(tree.get(), mmio->backend->cores(), root, nullptr);
        return tree.release();
    });
}

void qorl_hw_destroy_tree(qorl_hw_core_tree* tree) {
    delete tree;
}

qorl_hw_core* qorl_hw_core_tree_get_root(qorl_hw_core_tree* tree) {
    QORL_API_FAULT(nullptr);
    if (tree == nullptr || tree->cores.empty()) {
        return fail_null<qorl_hw_core>(EINVAL);
    }
    // The root is at the front because add_subtree stores a core before it descends.
    return tree->cores.front().get();
}

const qorl_hw_core_descriptor* qorl_hw_core_get_descriptor(const qorl_hw_core* core) {
    if (!valid_core(core)) {
        return fail_null<const qorl_hw_core_descriptor>(EINVAL);
    }
    return &core->descriptor;
}

qorl_hw_core* qorl_hw_core_get_parent(const qorl_hw_core* core) {
    QORL_API_FAULT(nullptr);
    if (!valid_core(core)) {
        return fail_null<qorl_hw_core>(EINVAL);
    }
    // Null for the root, with errno left alone, so a caller must look at errno to tell this from a
    // failure.
    return core->parent;
}

int qorl_hw_core_count_children(const qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return static_cast<int>(core->children.size());
}

qorl_hw_core* qorl_hw_core_get_child(const qorl_hw_core* core, size_t index) {
    QORL_API_FAULT(nullptr);
    if (!valid_core(core)) {
        return fail_null<qorl_hw_core>(EINVAL);
    }
    if (index >= core->children.size()) {
        // A position past the last child gives ERANGE, which keeps it apart from the EINVAL of a
        // bad core.
        return fail_null<qorl_hw_core>(ERANGE);
    }
    return core->children[index];
}

int qorl_hw_core_get_children(const qorl_hw_core* core, qorl_hw_core** children, size_t capacity) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || (children == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    for (size_t i = 0; i < core->children.size() && i < capacity; ++i) {
        children[i] = core->children[i];
    }
    // The total, even when fewer fit: five children with a capacity of 2 write two and return 5. A
    // null buffer with capacity 0 asks for the count alone.
    return static_cast<int>(core->children.size());
}

int qorl_hw_core_get_base_address(const qorl_hw_core* core, uint64_t* address) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || address == nullptr) {
        return fail(EINVAL);
    }
    *address = core->backend->cores()[core->index].base;
    return 0;
}

uint64_t qorl_hw_core_get_address_space_size(const qorl_hw_core* core) {
    QORL_API_FAULT(0);
    if (!valid_core(core)) {
        // The result is unsigned and has no -1, so 0 with errno set marks the failure.
        errno = EINVAL;
        return 0;
    }
    return core->backend->cores()[core->index].size;
}

int qorl_hw_core_get_product_version(const qorl_hw_core* core, qorl_hw_product_version* version) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || version == nullptr) {
        return fail(EINVAL);
    }
    const auto& info = core->backend->cores()[core->index];
    // A core without a version is a valid core, hence ENOSYS and not EINVAL; the caller's version
    // is left untouched.
    if (!info.has_version) {
        return fail(ENOSYS);
    }
    *version = info.version;
    return 0;
}

int qorl_hw_product_version_print(const qorl_hw_product_version* version, char* buffer,
                                  size_t size) {
    QORL_API_FAULT(-1);
    if (version == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    // Returns the full length without the terminator, even when the text is cut: 1.12.3 gives 6
    // and needs 7 bytes. Null with size 0 only measures.
    return std::snprintf(buffer, size, "%u.%u.%u", unsigned{version->major},
                         unsigned{version->minor}, unsigned{version->patch});
}

int qorl_hw_core_enumerate(qorl_hw_core* core, uint16_t hardware_id, qorl_hw_core** buffer,
                           size_t capacity) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || (buffer == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    // Guarded because the list of matches allocates memory.
    return guarded(-1, [&] {
        std::vector<qorl_hw_core*> found;
        collect(core, hardware_id, found);
        for (size_t i = 0; i < found.size() && i < capacity; ++i) {
            buffer[i] = found[i];
        }
        // Counts all matches, so a result above capacity tells the caller that the buffer holds
        // only the first ones.
        return static_cast<int>(found.size());
    });
}

int qorl_hw_core_lock(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    // The flag is the only difference from qorl_hw_core_try_lock, which passes false to the same
    // backend call.
    return core->backend->lock_core(core->index, true);
}

int qorl_hw_core_try_lock(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return core->backend->lock_core(core->index, false);
}

int qorl_hw_core_unlock(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return core->backend->unlock_core(core->index);
}

int qorl_hw_core_reset(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    // Unlike an accelerator reset, this does not arm the after-reset faults.
    return guarded(-1, [&] { return core->backend->reset_core(core->index); });
}

}  // extern "C"

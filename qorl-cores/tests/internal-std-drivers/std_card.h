// A simulated card with standard stack cores, opened as the library's users
// open it, and the register trace of a core read back as records.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/testing.h"

namespace std_test {

// Builds the JSON description of a simulated board, opens the card it describes and turns the text
// of the register trace into comparable records. board() makes the description from core entries.
// The simulator must have it before a card object is made, because the constructor looks for an
// accelerator at once. Cores found through the card belong to its tree and end with it, so drivers
// made on them should be destroyed first. On the checking side, take_trace() parses and empties
// the captured text, writes() narrows the result, and write_of() makes the expected records to
// compare with it.
struct core_entry {
    std::string id;
    uint16_t hardware_id;
    unsigned major;
    unsigned minor;
    // Pasted unquoted after "params": in the board text, so it must be a complete JSON value by
    // itself. A stray brace here would spoil the whole description.
    std::string params = "{}";  // JSON object
};

// A board of one accelerator whose root holds the given cores; TCP stacks get
// the event streams the card demands of them.
inline std::string board(const std::vector<core_entry>& cores) {
    // Ids are written between quotes without escaping, so they must not contain a quote or a
    // backslash.
    std::ostringstream text;
    text << R"({"accelerators": [{"name": "sim0", "mmios": [{"name": "bar0", "size": "0x1000000",)"
         << R"("root": {"id": "top", "hwid": 106, "major": 1, "minor": 0, "base": "0x0",)"
         << R"("size": "0x1000", "children": [)";
    // Core i sits at (i + 1) * 0x10000, so the first is at 0x10000 and the second at 0x20000,
    // clear of the root's own 0x1000 bytes at 0. The 0x1000000 BAR has room for 255 cores spaced
    // this way; a longer list would run past its end.
    for (size_t i = 0; i < cores.size(); ++i) {
        text << (i == 0 ? "" : ",") << R"({"id": ")" << cores[i].id << R"(", "hwid": )"
             << cores[i].hardware_id << R"(, "major": )" << cores[i].major << R"(, "minor": )"
             << cores[i].minor << R"(, "base": )" << (i + 1) * 0x10000
             << R"(, "size": "0x1000", "params": )" << cores[i].params << "}";
    }
    // Closes the children, the root, the MMIO and the MMIO list, but not the accelerator: the
    // streams are a member of it, beside "mmios".
    text << R"(]}}], "streams": [)";
    // Numbers the cores with hardware id 59 among themselves and not by their place in the list.
    // With such cores at places 0 and 2, the streams are named TCP0 and TCP1.
    int tcp = 0;
    // The comma cannot depend on a loop index as it does above, since cores may be skipped and one
    // core writes two entries.
    bool first = true;
    for (const auto& core : cores) {
        if (core.hardware_id != 59) {
            continue;
        }
        // Both directions carry the same name and differ in "dir", which is why the number goes up
        // after this loop and not inside it.
        for (const char* dir : {"a2c", "c2a"}) {
            text << (first ? "" : ",") << R"({"name": "TCP)" << tcp << R"(_CHAN0_EMI", "dir": ")"
                 << dir << R"(", "core": ")" << core.id << R"(", "mtu": 64, "size": 65536})";
            first = false;
        }
        ++tcp;
    }
    text << "]}]}";
    return text.str();
}

// Accelerator 0, its first MMIO and its core tree; released in reverse.
class card {
  public:
    // Failures are recorded with ADD_FAILURE because the ASSERT macros return from the function
    // and cannot be used in a constructor. The object then exists half open: the later pointers
    // stay null, find() and by_id() answer null, and the destructor releases what was reached.
    card() {
        if (qorl_hw_enumerate_all_accelerators(&descriptor_, 1) < 1) {
            // Null again, whatever the failed call left there, so that the destructor does not put
            // back a descriptor that was not obtained.
            descriptor_ = nullptr;
            ADD_FAILURE() << "no accelerator";
            return;
        }
        accelerator_ = qorl_hw_accelerator_get(descriptor_);
        // The null test comes first so that no MMIO is asked of a missing accelerator. Both cases
        // end as "no MMIO".
        if (accelerator_ == nullptr ||
            qorl_hw_accelerator_enumerate_all_mmios(accelerator_, &mmio_descriptor_, 1) < 1) {
            mmio_descriptor_ = nullptr;
            ADD_FAILURE() << "no MMIO";
            return;
        }
        mmio_ = qorl_hw_mmio_create(mmio_descriptor_);
        // A null passes down through these steps, so the single test of root_ below covers a
        // failed MMIO, a failed tree and a missing root.
        tree_ = mmio_ != nullptr ? qorl_hw_enumerate_cores(mmio_) : nullptr;
        root_ = tree_ != nullptr ? qorl_hw_core_tree_get_root(tree_) : nullptr;
        if (root_ == nullptr) {
            ADD_FAILURE() << "no core tree";
        }
    }
    // The tree was read through the MMIO and the MMIO came from the accelerator, so users go
    // before what they use. The tests are separate because the constructor may have stopped at any
    // stage. root_ came from the tree and has no release of its own.
    ~card() {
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
    // A copy would hold the same handles and release them a second time.
    card(const card&) = delete;
    card& operator=(const card&) = delete;

    // The first core of that kind, or NULL.
    qorl_hw_core* find(uint16_t hardware_id) const {
        qorl_hw_core* found = nullptr;
        // The limit of 1 makes the enumeration stop at one match. To tell apart two cores of the
        // same kind, use by_id().
        if (root_ == nullptr || qorl_hw_core_enumerate(root_, hardware_id, &found, 1) < 1) {
            return nullptr;
        }
        return found;
    }

    // The core with that description id, or NULL.
    qorl_hw_core* by_id(const std::string& id) const {
        if (root_ == nullptr) {
            return nullptr;
        }
        // Looks at the direct children of the root and no deeper, which is where board() puts its
        // cores. The root itself is not compared.
        const int count = qorl_hw_core_count_children(root_);
        for (int i = 0; i < count; ++i) {
            qorl_hw_core* child = qorl_hw_core_get_child(root_, static_cast<size_t>(i));
            if (child != nullptr && id == qorl_sim_core_id(qorl_sim_core_of(child))) {
                return child;
            }
        }
        return nullptr;
    }

  private:
    const qorl_hw_accelerator_descriptor* descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    const qorl_hw_mmio_descriptor* mmio_descriptor_ = nullptr;
    qorl_hw_mmio* mmio_ = nullptr;
    qorl_hw_core_tree* tree_ = nullptr;
    // Set last, so a non-null root means that the whole opening succeeded. The lookups test this
    // pointer alone.
    qorl_hw_core* root_ = nullptr;
};

// One line of the register trace.
struct access {
    char kind;  // 'R', 'W', 'L', 'T', 'U', 'X'
    // The zeros matter to take_trace(): a trace line that ends after the core id still gives a
    // record with these values.
    uint64_t address = 0;
    unsigned low = 0;
    unsigned width = 0;
    uint64_t value = 0;

    // Compares all five fields, so a write of the right value with the wrong bit offset or width
    // counts as different. Vectors of records can be compared directly through it.
    bool operator==(const access&) const = default;
};

// GoogleTest finds this operator by the argument's namespace and prints records with it when a
// comparison fails. The longest text is 61 characters with 32-bit unsigned fields, which fits the
// buffer.
inline std::ostream& operator<<(std::ostream& out, const access& a) {
    char text[80];
    std::snprintf(text, sizeof text, "%c 0x%" PRIx64 " %u %u 0x%" PRIx64, a.kind, a.address, a.low,
                  a.width, a.value);
    return out << text;
}

// The bit offset is counted from the given address: write_of(0x20e, 0, 16, 3) is a 16-bit write of
// 3 and prints as "W 0x20e 0 16 0x3".
inline access write_of(uint64_t address, unsigned low, unsigned width, uint64_t value) {
    return access{'W', address, low, width, value};
}

// The accesses captured since the last take, of the core with that id.
inline std::vector<access> take_trace(const std::string& core_id) {
    std::vector<access> result;
    // The caller owns the returned text and must free it. A null gives an empty result, the same
    // as a trace without matching lines.
    char* text = qorl_sim_trace_take();
    if (text == nullptr) {
        return result;
    }
    std::istringstream lines(text);
    // The stream has made its own copy by now, so the text can be freed before the lines are read.
    std::free(text);
    std::string line;
    while (std::getline(lines, line)) {
        char kind = 0;
        // One byte more than the 127 characters that sscanf may store, for the terminator. A
        // longer core id would be cut and match nothing.
        char id[128] = {};
        access a{};
        // The line "W tcp 0x208 1 1 0x1" gives kind 'W', id "tcp", address 0x208, bit 1, width 1
        // and value 1.
        const int fields = std::sscanf(line.c_str(), "%c %127s 0x%" SCNx64 " %u %u 0x%" SCNx64,
                                       &kind, id, &a.address, &a.low, &a.width, &a.value);
        // Kind and id are enough to keep a line. An empty line makes sscanf return EOF, which is
        // negative, and is skipped here too. Lines of other cores are dropped for good, since the
        // text has already been taken.
        if (fields < 2 || core_id != id) {
            continue;
        }
        a.kind = kind;
        result.push_back(a);
    }
    return result;
}

// Only the writes of a trace.
inline std::vector<access> writes(const std::vector<access>& trace) {
    std::vector<access> result;
    for (const auto& a : trace) {
        if (a.kind == 'W') {
            result.push_back(a);
        }
    }
    return result;
}

inline qorl_sim_fault fault_of(int kind, qorl_hw_register_description field, uint64_t value,
                               int error, int count) {
    // The empty braces zero any member that is not set below.
    qorl_sim_fault fault{};
    fault.kind = kind;
    fault.field = field;
    fault.value = value;
    fault.error = error;
    fault.count = count;
    return fault;
}

}  // namespace std_test

// The default simulated card opened as a tool opens it, its stacks, and
// capture of log records and register traces.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/log/log.h"

namespace arp_test {

// Accelerator 0, its first MMIO and its core tree; released in reverse.
class card {
  public:
    card() {
        const qorl_hw_accelerator_descriptor* descriptor = nullptr;
        if (qorl_hw_enumerate_all_accelerators(&descriptor, 1) < 1) {
            ADD_FAILURE() << "no accelerator";
            return;
        }
        descriptor_ = descriptor;
        accelerator_ = qorl_hw_accelerator_get(descriptor_);
        const qorl_hw_mmio_descriptor* mmio = nullptr;
        if (accelerator_ == nullptr ||
            qorl_hw_accelerator_enumerate_all_mmios(accelerator_, &mmio, 1) < 1) {
            ADD_FAILURE() << "no MMIO";
            return;
        }
        mmio_descriptor_ = mmio;
        mmio_ = qorl_hw_mmio_create(mmio_descriptor_);
        tree_ = mmio_ != nullptr ? qorl_hw_enumerate_cores(mmio_) : nullptr;
        root_ = tree_ != nullptr ? qorl_hw_core_tree_get_root(tree_) : nullptr;
        if (root_ == nullptr) {
            ADD_FAILURE() << "no core tree";
        }
    }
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
    card(const card&) = delete;
    card& operator=(const card&) = delete;

    qorl_hw_core* root() const { return root_; }

    // The first core of that kind below core (the root by default), or NULL.
    qorl_hw_core* find(uint16_t hardware_id, qorl_hw_core* below = nullptr) const {
        qorl_hw_core* found = nullptr;
        if (root_ == nullptr ||
            qorl_hw_core_enumerate(below != nullptr ? below : root_, hardware_id, &found, 1) < 1) {
            return nullptr;
        }
        return found;
    }

  private:
    const qorl_hw_accelerator_descriptor* descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    const qorl_hw_mmio_descriptor* mmio_descriptor_ = nullptr;
    qorl_hw_mmio* mmio_ = nullptr;
    qorl_hw_core_tree* tree_ = nullptr;
    qorl_hw_core* root_ = nullptr;
};

struct log_record {
    int level;
    std::string message;
};

// Collects the library's log records while alive.
class log_capture {
  public:
    log_capture() {
        records().clear();
        previous_ = qorl_log_set_handler(handler);
    }
    ~log_capture() { qorl_log_set_handler(previous_); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    static std::vector<log_record>& records() {
        static std::vector<log_record> list;
        return list;
    }
    static size_t count(const std::string& message) {
        size_t n = 0;
        for (const log_record& record : records()) {
            n += record.message == message ? 1 : 0;
        }
        return n;
    }

  private:
    static void handler(qorl_log_level level, const char*, unsigned, const char*,
                        const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        records().push_back({level, text});
    }
    qorl_log_handler previous_ = nullptr;
};

// One line of the register trace.
struct access {
    char kind = 0;  // R, W, L, T, U, X
    std::string core;
    uint64_t address = 0;
    unsigned low = 0;
    unsigned width = 0;
    uint64_t value = 0;
};

inline std::vector<access> take_trace() {
    std::vector<access> result;
    char* text = qorl_sim_trace_take();
    if (text == nullptr) {
        return result;
    }
    std::istringstream lines(text);
    std::free(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, address, value;
        access a;
        words >> kind >> a.core;
        if (kind.empty()) {
            continue;
        }
        a.kind = kind[0];
        if (a.kind == 'R' || a.kind == 'W') {
            words >> address >> a.low >> a.width >> value;
            a.address = std::strtoull(address.c_str(), nullptr, 16);
            a.value = std::strtoull(value.c_str(), nullptr, 16);
        }
        result.push_back(a);
    }
    return result;
}

inline std::string core_id(const qorl_hw_core* core) {
    return qorl_sim_core_id(qorl_sim_core_of(core));
}

inline uint64_t peek(const qorl_hw_core* core, qorl_hw_register_description field) {
    uint64_t value = ~0ull;
    EXPECT_EQ(qorl_sim_peek(qorl_sim_core_of(core), &field, &value), 0);
    return value;
}

inline std::string control(const qorl_hw_core* core, const std::string& request) {
    char reply[8192] = {};
    EXPECT_GE(qorl_sim_model_control(qorl_sim_core_of(core), request.c_str(), reply, sizeof reply),
              0)
        << request;
    return reply;
}

}  // namespace arp_test

// A simulated card opened as a tool opens it, with the hooks the tests of the
// network-interface, filter and flow-control components use: register access
// behind the library's back, log capture, small board descriptions and a
// second process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/log/log.h"

namespace netif_test {

// Accelerator 0, its first MMIO and its core tree; released in reverse.
class card {
  public:
    card() {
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

    // The first core of that kind, or NULL.
    qorl_hw_core* find(uint16_t hardware_id) const {
        qorl_hw_core* found = nullptr;
        if (root_ == nullptr || qorl_hw_core_enumerate(root_, hardware_id, &found, 1) < 1) {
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

constexpr uint16_t tcp_ull = 507;
constexpr uint16_t udp_ull = 524;
constexpr uint16_t tcp_std = 59;
constexpr uint16_t udp_std = 60;

// A core of the card by its id, for access behind the library's back.
inline qorl_sim_core* sim_core(const char* id) {
    qorl_sim_core* core = qorl_sim_find_core(id);
    EXPECT_NE(core, nullptr) << id;
    return core;
}

inline uint64_t peek(const char* id, qorl_hw_register_description field) {
    uint64_t value = 0;
    EXPECT_EQ(qorl_sim_peek(sim_core(id), &field, &value), 0) << id;
    return value;
}

inline uint64_t peek_page(const char* id, size_t block, uint32_t page,
                          qorl_hw_register_description field) {
    uint64_t value = 0;
    EXPECT_EQ(qorl_sim_peek_page(sim_core(id), block, page, &field, &value), 0) << id;
    return value;
}

inline void poke(const char* id, qorl_hw_register_description field, uint64_t value) {
    EXPECT_EQ(qorl_sim_poke(sim_core(id), &field, value), 0) << id;
}

inline void control(const char* id, const std::string& request) {
    char reply[64] = {};
    EXPECT_EQ(qorl_sim_model_control(sim_core(id), request.c_str(), reply, sizeof reply), 0)
        << id << ": " << request;
    EXPECT_STREQ(reply, "ok\n") << request;
}

// Makes field of core id fail with error on its next count accesses of kind.
inline void fault(const char* id, int kind, qorl_hw_register_description field, int error,
                  int count = -1) {
    qorl_sim_fault f{};
    f.kind = kind;
    f.field = field;
    f.error = error;
    f.count = count;
    ASSERT_EQ(qorl_sim_fault_add(sim_core(id), &f), 0);
}

// The library's log records while alive.
class log_capture {
  public:
    log_capture() {
        records().clear();
        previous_ = qorl_log_set_handler(handler);
    }
    ~log_capture() { qorl_log_set_handler(previous_); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    static std::vector<std::string>& records() {
        static std::vector<std::string> list;
        return list;
    }
    bool has(const std::string& message) const {
        for (const std::string& record : records()) {
            if (record == message)
                return true;
        }
        return false;
    }

  private:
    static void handler(qorl_log_level, const char*, unsigned, const char*, const char* format,
                        va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        records().push_back(text);
    }
    qorl_log_handler previous_ = nullptr;
};

// The lines of the register trace since the last call.
inline std::vector<std::string> take_trace() {
    std::vector<std::string> lines;
    char* text = qorl_sim_trace_take();
    if (text == nullptr)
        return lines;
    std::string all = text;
    std::free(text);
    size_t start = 0;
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

// Whether a trace holds a write to address of core id.
inline bool writes_to(const std::vector<std::string>& trace, const std::string& id,
                      uint64_t address) {
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "W %s 0x%llx ", id.c_str(),
                  static_cast<unsigned long long>(address));
    for (const std::string& line : trace) {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// A board of one UDP ULL stack "udp_ull" with the given Ethernet (502),
// IPv4 (503) and filter (514) sub-cores; a filter minor below 0 leaves the
// filter out. params are JSON object bodies.
struct udp_ull_board {
    int eth_major = 0;
    int eth_minor = 1;
    std::string eth_params;
    int ipv4_major = 0;
    std::string ipv4_params;
    int filter_major = 0;
    int filter_minor = 1;
    std::string filter_params;

    std::string json() const {
        std::string text = R"({"accelerators": [{"mmios": [{"root": {"id": "top", "hwid": 106,
            "major": 1, "size": "0x1000", "children": [{"id": "udp_ull", "hwid": 524,
            "base": "0x10000", "children": [)";
        text += R"({"hwid": 502, "base": "0x11000", "major": )" + std::to_string(eth_major) +
                R"(, "minor": )" + std::to_string(eth_minor) + R"(, "params": {)" + eth_params +
                "}},";
        text += R"({"hwid": 503, "base": "0x12000", "major": )" + std::to_string(ipv4_major) +
                R"(, "params": {)" + ipv4_params + "}}";
        if (filter_minor >= 0) {
            text += R"(, {"hwid": 514, "base": "0x13000", "major": )" +
                    std::to_string(filter_major) + R"(, "minor": )" + std::to_string(filter_minor) +
                    R"(, "params": {)" + filter_params + "}}";
        }
        text += "]}]}}]}]}";
        return text;
    }
};

// Runs check in a child process that opens the card afresh, as another
// program would, and gives whether it passed.
inline bool in_second_process(const std::function<bool(const card&)>& check) {
    const pid_t child = fork();
    if (child == 0) {
        bool passed = false;
        {
            card fresh;
            passed = check(fresh);
        }
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace netif_test

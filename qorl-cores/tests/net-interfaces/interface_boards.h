// Small boards of one ULL stack and a second process for the tests of the
// network-interface, filter and flow-control components, with the shared
// register hooks under the names these suites use.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/card.h"
#include "qorl/testing/hardware_ids.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"

namespace netif_test {

using qorl::testing::card;
using qorl::testing::log_capture;

using namespace qorl::testing::hardware_ids;

using qorl::testing::peek;
using qorl::testing::peek_page;
using qorl::testing::poke;
using qorl::testing::sim_core;

inline void control(const char* id, const std::string& request) {
    qorl::testing::control_ok(id, request);
}

// Makes field of core id fail with error on its next count accesses of kind.
inline void fault(const char* id, int kind, qorl_hw_register_description field, int error,
                  int count = -1) {
    qorl::testing::add_fault(id, kind, field, error, count);
}

// The lines of the register trace since the last call.
inline std::vector<std::string> take_trace() {
    return qorl::testing::take_trace_lines();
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
        qorl::testing::core_description stack{
            .id = "udp_ull", .hardware_id = udp_ull, .base = 0x10000};
        stack.children.push_back({.hardware_id = 502,
                                  .major = unsigned(eth_major),
                                  .minor = unsigned(eth_minor),
                                  .base = 0x11000,
                                  .members = "\"params\": {" + eth_params + "}"});
        stack.children.push_back({.hardware_id = 503,
                                  .major = unsigned(ipv4_major),
                                  .base = 0x12000,
                                  .members = "\"params\": {" + ipv4_params + "}"});
        if (filter_minor >= 0) {
            stack.children.push_back({.hardware_id = 514,
                                      .major = unsigned(filter_major),
                                      .minor = unsigned(filter_minor),
                                      .base = 0x13000,
                                      .members = "\"params\": {" + filter_params + "}"});
        }
        qorl::testing::accelerator_description board{.name = "", .mmio_name = ""};
        board.root = {.id = "top", .hardware_id = 106, .major = 1, .size = 0x1000};
        board.root.children.push_back(stack);
        return qorl::testing::board_json(board);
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

// The default simulated card opened as a tool opens it, its stacks, and
// capture of log records and register traces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/log_capture.h"

namespace arp_test {

using qorl::testing::card;
using qorl::testing::core_id;
using qorl::testing::log_capture;
using qorl::testing::log_record;
using qorl::testing::take_trace;
using access = qorl::testing::trace_record;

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

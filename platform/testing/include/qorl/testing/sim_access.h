// The simulated card's registers reached behind the library's back: peek and
// poke (also of one page of a paged block), model control requests and
// injected faults. A core is named by its description id ("tcp_ull/502") or
// by the library's core. Failures of the hooks are test failures.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace qorl::testing {

using field = qorl_hw_register_description;

inline qorl_sim_core* sim_core(qorl_sim_core* core) {
    return core;
}

inline qorl_sim_core* sim_core(const qorl_hw_core* core) {
    qorl_sim_core* found = qorl_sim_core_of(core);
    EXPECT_NE(found, nullptr);
    return found;
}

inline qorl_sim_core* sim_core(const char* id) {
    qorl_sim_core* core = qorl_sim_find_core(id);
    EXPECT_NE(core, nullptr) << id;
    return core;
}

inline qorl_sim_core* sim_core(const std::string& id) {
    return sim_core(id.c_str());
}

// The field's value; on_failure when the peek fails (a test failure too).
template <typename Core>
uint64_t peek(Core core, field where, uint64_t on_failure = 0) {
    uint64_t value = on_failure;
    EXPECT_EQ(qorl_sim_peek(sim_core(core), &where, &value), 0);
    return value;
}

template <typename Core>
uint64_t peek_page(Core core, size_t block, uint32_t page, field where) {
    uint64_t value = 0;
    EXPECT_EQ(qorl_sim_peek_page(sim_core(core), block, page, &where, &value), 0);
    return value;
}

template <typename Core>
void poke(Core core, field where, uint64_t value) {
    EXPECT_EQ(qorl_sim_poke(sim_core(core), &where, value), 0);
}

template <typename Core>
void poke_page(Core core, size_t block, uint32_t page, field where, uint64_t value) {
    EXPECT_EQ(qorl_sim_poke_page(sim_core(core), block, page, &where, value), 0);
}

// The model's reply to a control request.
template <typename Core>
std::string control(Core core, const std::string& request) {
    char reply[8192] = {};
    EXPECT_GE(qorl_sim_model_control(sim_core(core), request.c_str(), reply, sizeof reply), 0)
        << request;
    return reply;
}

// A control request the model must accept with "ok".
template <typename Core>
void control_ok(Core core, const std::string& request) {
    char reply[64] = {};
    EXPECT_EQ(qorl_sim_model_control(sim_core(core), request.c_str(), reply, sizeof reply), 0)
        << request;
    EXPECT_STREQ(reply, "ok\n") << request;
}

// A fault of kind on field: error for its next count accesses (-1: for ever);
// value is what a held field reads.
inline qorl_sim_fault fault_of(int kind, field where, int error, int count = -1,
                               uint64_t value = 0) {
    qorl_sim_fault fault{};
    fault.kind = kind;
    fault.field = where;
    fault.value = value;
    fault.error = error;
    fault.count = count;
    return fault;
}

template <typename Core>
void add_fault(Core core, const qorl_sim_fault& fault) {
    ASSERT_EQ(qorl_sim_fault_add(sim_core(core), &fault), 0);
}

template <typename Core>
void add_fault(Core core, int kind, field where, int error, int count = -1, uint64_t value = 0) {
    add_fault(core, fault_of(kind, where, error, count, value));
}

template <typename Core>
void clear_faults(Core core) {
    ASSERT_EQ(qorl_sim_fault_clear(sim_core(core)), 0);
}

}  // namespace qorl::testing

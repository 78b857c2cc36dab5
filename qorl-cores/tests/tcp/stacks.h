// The two TCP stack kinds of the default simulated card, where each keeps its
// session registers, and a stack object made on either.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/tcp.h"
#include "qorl/cores_testing/stack_endpoint.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"

namespace tcp_test {

using field = qorl_hw_register_description;

using qorl::testing::configure_interface;
using qorl::testing::ip;

struct stack_kind {
    const char* name;
    uint16_t stack_id;  // 507 or 59
    uint16_t core_id;   // the core that holds the session registers
};

inline std::ostream& operator<<(std::ostream& out, const stack_kind& kind) {
    return out << kind.name;
}

constexpr stack_kind ull{"tcp_ull", 507, 506};
constexpr stack_kind std_stack{"tcp_std", 59, 59};

// One register access of the trace, of the core that holds the sessions.
using qorl::testing::stack_driver::access;
using qorl::testing::stack_driver::write_of;

// A TCP stack of the default card (or of a board given), its component object
// and its session registers reached behind the library's back.
class stack_test : public ::testing::TestWithParam<stack_kind> {
  protected:
    void SetUp() override { open(GetParam()); }
    void TearDown() override {
        qorl_sim_trace_stop();
        qorl_tcp_destroy(tcp_);
    }

    void open(const stack_kind& kind) {
        kind_ = kind;
        stack_ = card_.find(kind.stack_id);
        ASSERT_NE(stack_, nullptr);
        holder_ = kind.stack_id == kind.core_id ? stack_ : card_.find(kind.core_id, stack_);
        ASSERT_NE(holder_, nullptr);
        sim_core_ = qorl_sim_core_of(holder_);
        // The STD core keeps its interface pages first, then its session
        // pages; a model of the ULL sub-core would keep only session pages.
        const field status{0x248, 0, 4};
        uint64_t value = 0;
        session_block_ = kind.stack_id == 59 ? 1 : 0;
        if (qorl_sim_peek_page(sim_core_, session_block_, 1, &status, &value) != 0) {
            session_block_ = -1;
        }
        if (session_block_ < 0) {
            // One window for every session: a count to select in.
            poke(field{0x104, 0, 16}, 8);
        }
        configure_interface(stack_, 0, kind.stack_id == 59 ? "10.0.1.1" : "10.0.0.1", 1);
        tcp_ = qorl_tcp_create(stack_);
        ASSERT_NE(tcp_, nullptr);
    }

    bool paged() const { return session_block_ >= 0; }

    void poke(const field& where, uint64_t value) {
        ASSERT_EQ(qorl_sim_poke(sim_core_, &where, value), 0);
    }
    uint64_t peek(const field& where) {
        uint64_t value = 0;
        EXPECT_EQ(qorl_sim_peek(sim_core_, &where, &value), 0);
        return value;
    }
    // A register of a session's page (the one window on plain storage).
    void poke_session(uint16_t session, const field& where, uint64_t value) {
        if (paged()) {
            ASSERT_EQ(qorl_sim_poke_page(sim_core_, session_block_, session, &where, value), 0);
        } else {
            poke(where, value);
        }
    }
    uint64_t peek_session(uint16_t session, const field& where) {
        if (!paged()) {
            return peek(where);
        }
        uint64_t value = 0;
        EXPECT_EQ(qorl_sim_peek_page(sim_core_, session_block_, session, &where, &value), 0);
        return value;
    }
    void add_fault(int kind, const field& where, uint64_t value, int count, int error = EIO) {
        const qorl_sim_fault fault = qorl::testing::fault_of(kind, where, error, count, value);
        ASSERT_EQ(qorl_sim_fault_add(sim_core_, &fault), 0);
    }
    void fail_next_read(const field& where) { add_fault(QORL_SIM_FAULT_READ, where, 0, 1); }
    // After every write the field reads value: a command bit that clears at
    // once or never, a forced refusal.
    void hold(const field& where, uint64_t value) {
        add_fault(QORL_SIM_FAULT_HOLD_FIELD, where, value, -1);
    }
    // Commands complete at once.
    void commands_complete() { hold(field{0x208, 0, 3}, 0); }

    std::vector<access> trace() {
        return qorl::testing::stack_driver::take_trace(qorl_sim_core_id(sim_core_));
    }
    std::vector<access> written() { return qorl::testing::stack_driver::writes(trace()); }
    // The writes at or above the session window, without the page selection.
    std::vector<access> session_writes() {
        std::vector<access> result;
        for (const auto& a : written()) {
            if (a.address >= 0x208) {
                result.push_back(a);
            }
        }
        return result;
    }

    qorl::testing::sim_environment sim_;
    qorl::testing::card card_;
    stack_kind kind_{};
    qorl_hw_core* stack_ = nullptr;
    qorl_hw_core* holder_ = nullptr;
    qorl_sim_core* sim_core_ = nullptr;
    qorl_tcp* tcp_ = nullptr;
    int session_block_ = -1;
};

}  // namespace tcp_test

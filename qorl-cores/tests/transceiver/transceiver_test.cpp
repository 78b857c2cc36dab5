// Transceiver cages on the simulated controller: every line of the SFP and
// QSFP pages, each access under the lock with the cage's page selected,
// the cage handles and their refusals, and lines kept between processes.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qorl/cores_c/transceiver.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/child.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::testing::control;
using qorl::testing::control_ok;
using qorl::testing::peek_page;
using field = qorl_hw_register_description;

// Two SFP cages (cage 1 without signal) and three QSFP cages (cage 2
// unmanaged).
const std::string board_json =
    R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
      "children": [{"id": "cages", "hwid": 539, "base": "0x1000", "size": "0x100",
        "params": {"sfp": 2, "qsfp": 3, "unmanaged": "2", "no_signal": "1"}}]}}]}]})";

// These numbers choose the group of paged registers for peek_page; the cage number that follows
// them chooses the page within the group.
constexpr size_t sfp_block = 0;
constexpr size_t qsfp_block = 1;

// Opens the card and its controller together. The destructor body runs before the members are
// destroyed, so the controller handle goes while the card is still open.
struct opened {
    opened() {
        transceiver = qorl_transceiver_create(card.root());
        EXPECT_NE(transceiver, nullptr) << std::strerror(errno);
    }
    ~opened() { qorl_transceiver_destroy(transceiver); }
    qorl::testing::card card;
    qorl_transceiver* transceiver = nullptr;
};

class transceiver : public ::testing::Test {
  protected:
    // The fixture sets up the board before the test body runs and removes it afterwards, so a card
    // opened in the body lies wholly within its lifetime.
    qorl::testing::sim_environment sim_{board_json};
};

// QUERY of CAGE succeeds and reads EXPECTED.
template <typename Cage>
::testing::AssertionResult reads(int (*query)(const Cage*, bool*), const Cage* cage,
                                 bool expected) {
    // Starting from the opposite of what is expected makes a query fail if it returns 0 without
    // writing its result.
    bool value = !expected;
    const int status = query(cage, &value);
    if (status == 0 && value == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "returned " << status << " and read " << value << ", not 0 and " << expected;
}

bool lock_is_free(qorl_hw_core* core) {
    // A lock that was free is released again, so the check leaves it as it was.
    return qorl_hw_core_try_lock(core) == 0 && qorl_hw_core_unlock(core) == 0;
}

TEST_F(transceiver, the_sfp_lines_of_the_register_map) {
    opened card;
    qorl_sfp* sfp = qorl_transceiver_get_sfp(card.transceiver, 1);
    ASSERT_NE(sfp, nullptr);
    EXPECT_EQ(qorl_sfp_get_id(sfp), 1);
    const field tx_disable{0x18, 0, 1};
    const field rate_select{0x19, 0, 1};

    EXPECT_TRUE(reads(qorl_sfp_is_transmitter_enabled, sfp, true));
    // The line has the reverse sense: 1 means the transmitter is off. Page 0 is read as well, to
    // show that the write reached cage 1 and not its neighbour.
    EXPECT_EQ(qorl_sfp_disable_transmitter(sfp), 0);
    EXPECT_EQ(peek_page("cages", sfp_block, 1, tx_disable), 1u);
    EXPECT_EQ(peek_page("cages", sfp_block, 0, tx_disable), 0u);
    EXPECT_TRUE(reads(qorl_sfp_is_transmitter_enabled, sfp, false));
    EXPECT_EQ(qorl_sfp_enable_transmitter(sfp), 0);
    EXPECT_EQ(peek_page("cages", sfp_block, 1, tx_disable), 0u);

    uint32_t rate = 9;
    // The line is one bit wide and any rate other than 0 sets it, so 7 is read back as 1.
    EXPECT_EQ(qorl_sfp_set_rate(sfp, 7), 0);
    EXPECT_EQ(peek_page("cages", sfp_block, 1, rate_select), 1u);
    EXPECT_EQ(qorl_sfp_get_rate(sfp, &rate), 0);
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(qorl_sfp_set_rate(sfp, 0), 0);
    EXPECT_EQ(qorl_sfp_get_rate(sfp, &rate), 0);
    EXPECT_EQ(rate, 0u);

    EXPECT_TRUE(reads(qorl_sfp_get_tx_fault, sfp, false));
    // The fault is raised from the model's side, as a module would raise it, since the calls
    // tested here only read it.
    control_ok("cages", "set sfp 1 tx_fault 1");
    EXPECT_TRUE(reads(qorl_sfp_get_tx_fault, sfp, true));

    EXPECT_TRUE(reads(qorl_sfp_has_signal, sfp, false));
    // Cage 0 has a signal on this board, so the two answers show that the query follows the cage.
    qorl_sfp* other = qorl_transceiver_get_sfp(card.transceiver, 0);
    EXPECT_TRUE(reads(qorl_sfp_has_signal, other, true));
    qorl_sfp_destroy(other);
    qorl_sfp_destroy(sfp);
}

TEST_F(transceiver, the_qsfp_lines_of_the_register_map) {
    opened card;
    qorl_qsfp* qsfp = qorl_transceiver_get_qsfp(card.transceiver, 1);
    ASSERT_NE(qsfp, nullptr);
    EXPECT_EQ(qorl_qsfp_get_id(qsfp), 1);
    const field low_power{0x24, 0, 1};
    const field i2c_disable{0x25, 0, 1};

    EXPECT_TRUE(reads(qorl_qsfp_is_low_power_mode_enabled, qsfp, false));
    EXPECT_EQ(qorl_qsfp_enable_low_power_mode(qsfp), 0);
    EXPECT_EQ(peek_page("cages", qsfp_block, 1, low_power), 1u);
    EXPECT_EQ(peek_page("cages", qsfp_block, 0, low_power), 0u);
    EXPECT_EQ(qorl_qsfp_disable_low_power_mode(qsfp), 0);
    EXPECT_EQ(peek_page("cages", qsfp_block, 1, low_power), 0u);

    // This line also disables when it is 1, so enabled communication is a 0 in the register.
    EXPECT_TRUE(reads(qorl_qsfp_is_i2c_communication_enabled, qsfp, true));
    EXPECT_EQ(qorl_qsfp_disable_i2c_communication(qsfp), 0);
    EXPECT_EQ(peek_page("cages", qsfp_block, 1, i2c_disable), 1u);
    EXPECT_TRUE(reads(qorl_qsfp_is_i2c_communication_enabled, qsfp, false));
    EXPECT_EQ(qorl_qsfp_enable_i2c_communication(qsfp), 0);
    EXPECT_EQ(peek_page("cages", qsfp_block, 1, i2c_disable), 0u);

    EXPECT_TRUE(reads(qorl_qsfp_possible_fault_detected, qsfp, false));
    // The interrupt line is active low: 0 is what reads as a possible fault.
    control_ok("cages", "set qsfp 1 interrupt_n 0");
    EXPECT_TRUE(reads(qorl_qsfp_possible_fault_detected, qsfp, true));

    // The reset line: 0, then 1 again.
    qorl_sim_trace_start();
    // The trace begins just before the call, so it holds none of the writes made earlier in the
    // test.
    EXPECT_EQ(qorl_qsfp_reset_module(qsfp), 0);
    std::vector<uint64_t> reset_writes;
    for (const auto& record : qorl::testing::take_trace()) {
        // Only writes to the reset line are kept; the page selection belonging to the same access
        // would otherwise mix with them.
        if (record.kind == 'W' && record.address == 0x26) {
            reset_writes.push_back(record.value);
        }
    }
    qorl_sim_trace_stop();
    EXPECT_EQ(reset_writes, (std::vector<uint64_t>{0, 1}));
    const std::string status = control("cages", "status");
    // interrupt_n is still 0 from the command above, so the reset did not clear it, and the model
    // counted the 0 and 1 as one reset.
    EXPECT_NE(status.find("qsfp 1 low_power 0 i2c_disable 0 reset_n 1 unmanaged 0 interrupt_n 0 "
                          "resets 1"),
              std::string::npos)
        << status;
    qorl_qsfp_destroy(qsfp);
}

TEST_F(transceiver, each_cage_access_selects_its_page_under_the_lock) {
    opened card;
    qorl_sfp* sfp = qorl_transceiver_get_sfp(card.transceiver, 1);
    qorl_qsfp* qsfp = qorl_transceiver_get_qsfp(card.transceiver, 0);
    ASSERT_NE(qsfp, nullptr);
    // select is the register that takes the page number, and page is the cage number expected in
    // it. The two cages differ, so a fixed page would fail one of the rows.
    struct {
        const char* what;
        std::function<int()> call;
        uint64_t select;
        uint64_t page;
    } cases[] = {
        {"sfp", [&] { return qorl_sfp_enable_transmitter(sfp); }, 0x14, 1},
        {"qsfp", [&] { return qorl_qsfp_enable_low_power_mode(qsfp); }, 0x20, 0},
    };
    for (const auto& c : cases) {
        qorl_sim_trace_start();
        EXPECT_EQ(c.call(), 0) << c.what;
        std::vector<std::string> order;
        for (const auto& record : qorl::testing::take_trace()) {
            if (record.kind == 'L' || record.kind == 'U') {
                order.push_back(std::string(1, record.kind));
            } else if (record.kind == 'W' && record.address == c.select) {
                order.push_back("page " + std::to_string(record.value));
            } else if (record.kind == 'W' && record.address == c.select + 1) {
                order.push_back("flag");
            } else if (record.kind == 'W' && record.address >= 0x18) {
                order.push_back("line");
            }
        }
        qorl_sim_trace_stop();
        // For the SFP row this is L, page 1, flag, line, U. A selection made outside the lock, or
        // after the line was written, would change the order.
        EXPECT_EQ(order, (std::vector<std::string>{"L", "page " + std::to_string(c.page), "flag",
                                                   "line", "U"}))
            << c.what;
    }
    qorl_sfp_destroy(sfp);
    qorl_qsfp_destroy(qsfp);
}

TEST_F(transceiver, cage_handles_and_their_refusals) {
    opened card;
    EXPECT_EQ(qorl_transceiver_count_sfp(card.transceiver), 2);
    EXPECT_EQ(qorl_transceiver_count_qsfp(card.transceiver), 3);
    // The board has SFP cages 0 and 1, so 2 is the first number out of range.
    EXPECT_EQ(qorl_transceiver_get_sfp(card.transceiver, 2), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(qorl_transceiver_get_qsfp(card.transceiver, 3), nullptr);
    EXPECT_EQ(errno, ERANGE);
    // Cage 2 exists but is unmanaged, so it is refused with ENOSYS and not ERANGE.
    EXPECT_EQ(qorl_transceiver_get_qsfp(card.transceiver, 2), nullptr);
    EXPECT_EQ(errno, ENOSYS);
    // Checked right after the refusals, since a refusal that returned early with the lock held
    // would block later users of the core.
    EXPECT_TRUE(lock_is_free(card.card.find(539)));

    bool value = false;
    uint32_t rate = 0;
    EXPECT_EQ(qorl_sfp_get_id(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_qsfp_get_id(nullptr), -1);
    EXPECT_EQ(qorl_sfp_get_rate(nullptr, &rate), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_qsfp_reset_module(nullptr), -1);
    EXPECT_EQ(qorl_qsfp_is_low_power_mode_enabled(nullptr, &value), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_transceiver_count_sfp(nullptr), -1);
    EXPECT_EQ(qorl_transceiver_get_sfp(nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    qorl_sfp* sfp = qorl_transceiver_get_sfp(card.transceiver, 0);
    EXPECT_EQ(qorl_sfp_has_signal(sfp, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    qorl_sfp_destroy(sfp);
    // Destroying null must simply return; there is no result to check.
    qorl_sfp_destroy(nullptr);
    qorl_qsfp_destroy(nullptr);
    qorl_transceiver_destroy(nullptr);
}

TEST_F(transceiver, a_failed_line_access_keeps_its_errno_and_releases_the_lock) {
    opened card;
    qorl_qsfp* qsfp = qorl_transceiver_get_qsfp(card.transceiver, 0);
    // The fault is planted after the handle was obtained, so it strikes the write to the low power
    // line and nothing before it.
    qorl::testing::add_fault("cages", QORL_SIM_FAULT_WRITE, {0x24, 0, 1}, EIO, 1);
    EXPECT_EQ(qorl_qsfp_enable_low_power_mode(qsfp), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(lock_is_free(card.card.find(539)));
    // Obtaining a QSFP handle reads 0x28, so a failed read there has to surface as its own errno
    // and not as a refusal of the cage.
    qorl::testing::add_fault("cages", QORL_SIM_FAULT_READ, {0x28, 0, 1}, ENXIO, 1);
    EXPECT_EQ(qorl_transceiver_get_qsfp(card.transceiver, 1), nullptr);
    EXPECT_EQ(errno, ENXIO);
    qorl_qsfp_destroy(qsfp);
}

// Runs in the child process, where a failed expectation would not reach the parent's test result.
// The outcome is therefore returned as an exit status, 0 for success.
int child_sets_low_power() {
    qorl_sim_reload();
    qorl::testing::card card;
    qorl_transceiver* transceiver = qorl_transceiver_create(card.root());
    qorl_qsfp* qsfp = qorl_transceiver_get_qsfp(transceiver, 1);
    // The null test comes first, so a cage that could not be opened gives status 1 without being
    // used.
    const bool set = qsfp != nullptr && qorl_qsfp_enable_low_power_mode(qsfp) == 0;
    qorl_qsfp_destroy(qsfp);
    qorl_transceiver_destroy(transceiver);
    return set ? 0 : 1;
}

TEST_F(transceiver, low_power_set_in_one_process_is_read_in_another) {
    ASSERT_EQ(qorl::testing::exit_status_of(child_sets_low_power), 0);
    qorl_sim_reload();
    opened card;
    // Cage 0 was never touched and must still read false; only cage 1 carries the child's setting.
    for (uint8_t cage : {0, 1}) {
        qorl_qsfp* qsfp = qorl_transceiver_get_qsfp(card.transceiver, cage);
        bool enabled = false;
        EXPECT_EQ(qorl_qsfp_is_low_power_mode_enabled(qsfp, &enabled), 0);
        EXPECT_EQ(enabled, cage == 1);
        qorl_qsfp_destroy(qsfp);
    }
}

TEST(transceiver_creation, another_major_or_no_controller_is_refused) {
    // Each pair holds a board and the errno it must lead to: a controller of major 1 gives EINVAL,
    // a board without one gives ESRCH.
    for (
        const auto& [board, error] :
        {std::pair<std::string, int>{
             R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
                "children": [{"hwid": 539, "major": 1, "base": "0x1000", "size": "0x100"}]}}]}]})",
             EINVAL},
         std::pair<std::string, int>{
             R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1}}]}]})",
             ESRCH}}) {
        qorl::testing::sim_environment sim(board);
        qorl::testing::card card;
        // Cleared so that an errno left by the previous pass cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(qorl_transceiver_create(card.root()), nullptr);
        EXPECT_EQ(errno, error);
    }
    EXPECT_EQ(qorl_transceiver_create(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

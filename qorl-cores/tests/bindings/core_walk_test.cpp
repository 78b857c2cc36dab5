// Pre-order walk of a core tree and enumeration by hardware identifier.
#include <qorl/hw/sim.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "board.h"
#include "qorl/hw/v5/hw.h"

namespace {

namespace hw = qorl::hw::v5;

// Checks the core iterator and the enumeration by hardware identifier on the trees of the
// simulated board. Tests get a tree from root_of, step through it or enumerate it, and compare the
// simulator's names for the cores met. An iterator is a core with a stack of child indexes, and
// the tests check both halves. The failure tests plant a fault in one C call, expect its errno in
// a system_error, and then step again to see where the walk goes on.
std::string id_of(const hw::core& core) {
    qorl_sim_core* sim = qorl_sim_core_of(core.get());
    return sim == nullptr ? "?" : qorl_sim_core_id(sim);
}

class core_walk : public bindings_test::fixture {
  protected:
    // The accelerator and the region are locals that end with this call, while the returned core
    // stays usable; callers need to keep only the core.
    hw::core root_of(std::uint32_t index) {
        hw::filter selection;
        selection.set_index(index);
        hw::accelerator accelerator(hw::enumerate_accelerators(selection).at(0));
        hw::mmio region(accelerator.enumerate_mmios().at(0));
        return hw::enumerate_cores(region).root();
    }

    // Takes the iterator by value, so the caller's own one does not move and can be stepped
    // afterwards.
    static std::vector<std::string> walk(hw::core::iterator it, const hw::core::iterator& end) {
        std::vector<std::string> ids;
        for (; it != end; ++it) {
            ids.push_back(id_of(*it));
        }
        return ids;
    }
};

using strings = std::vector<std::string>;

TEST_F(core_walk, visits_the_tree_in_pre_order) {
    const hw::core root = root_of(0);
    // A core precedes its children, and a child's whole subtree precedes the next sibling, hence
    // udp_a/502 before group. That core has no id on the board and is named by its parent and its
    // hardware identifier.
    EXPECT_EQ(walk(root.begin(), root.end()),
              (strings{"top", "tcp_a", "udp_a", "udp_a/502", "group", "tcp_b", "udp_b", "leaf"}));
    // Range form, over the same iterator.
    std::vector<unsigned> ids;
    for (const hw::core& core : root) {
        ids.push_back(core.hardware_id());
    }
    EXPECT_EQ(ids, (std::vector<unsigned>{106, 59, 524, 502, 1000, 507, 60, 1001}));
}

TEST_F(core_walk, walk_from_an_inner_core_covers_its_subtree_only) {
    const hw::core group = root_of(0).child(2);
    ASSERT_EQ(id_of(group), "group");
    hw::core::iterator it = group.begin();
    EXPECT_EQ(walk(it, group.end()), (strings{"group", "tcp_b", "udp_b"}));
    // The end stands on the parent with an empty stack.
    for (int i = 0; i < 3; ++i) {
        // The steps lead from group to tcp_b, to udp_b and then to the end.
        ++it;
    }
    EXPECT_TRUE(it == group.end());
    EXPECT_EQ(id_of(*it), "top");
    ++it;  // at the end nothing changes
    EXPECT_TRUE(it == group.end());
}

TEST_F(core_walk, single_root_tree_ends_after_one_step) {
    const hw::core root = root_of(1);
    hw::core::iterator it = root.begin();
    EXPECT_EQ(it->get(), root.get());
    EXPECT_FALSE(it == root.end());
    ++it;
    EXPECT_TRUE(it == root.end());
    // A root has no parent, so the end of a full walk holds a null core. The end of an inner walk
    // holds a real one, so a null check is no substitute for comparing with end().
    EXPECT_EQ(it->get(), qorl_hw_core_get_parent(root.get()));
}

TEST_F(core_walk, iterators_compare_core_and_index_stack) {
    const hw::core root = root_of(0);
    // The same core with another index or another depth is a different place in the walk, and
    // equal stacks on different cores differ as well.
    EXPECT_TRUE(hw::core::iterator(root, {0}) == hw::core::iterator(root, {0}));
    EXPECT_FALSE(hw::core::iterator(root, {0}) == hw::core::iterator(root, {1}));
    EXPECT_FALSE(hw::core::iterator(root, {0}) == hw::core::iterator(root, {0, 0}));
    EXPECT_FALSE(hw::core::iterator(root, {}) == hw::core::iterator(root.child(0), {}));
}

// A count or parent the library cannot give ends the step with its errno: a
// walk that skipped the subtree would pass for a tree without its cores.
// The iterator stays where it was, and the next step goes on from there.
TEST_F(core_walk, unreadable_child_count_or_parent_throws_its_errno) {
    const hw::core root = root_of(0);
    struct row {
        const char* function;
        int error;
        std::string after;  // where the next step leads
    };
    const row rows[] = {
        {"qorl_hw_core_count_children", EIO, "udp_a/502"},
        {"qorl_hw_core_get_parent", ETIMEDOUT, "group"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.function);
        hw::core::iterator it = root.begin();
        // Two steps go from top over tcp_a to udp_a, which has a child, so the next step depends
        // on its child count.
        ++it;
        ++it;
        if (std::string(c.function) == "qorl_hw_core_get_parent") {
            ++it;  // on udp_a/502, a leaf: the next step climbs
        }
        const std::string before = id_of(*it);
        // The count of 1 limits the fault to a single call.
        ASSERT_EQ(qorl_sim_api_fault(c.function, c.error, 1), 0);
        try {
            ++it;
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
        }
        qorl_sim_api_fault_clear();
        EXPECT_EQ(id_of(*it), before);
        ++it;
        EXPECT_EQ(id_of(*it), c.after);
    }
    // The root's parent is no failure.
    EXPECT_EQ(root.parent().get(), nullptr);
}

TEST_F(core_walk, null_child_throws_and_leaves_the_iterator_on_the_parent) {
    const hw::core root = root_of(0);
    hw::core::iterator it = root.begin();
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_core_get_child", EIO, 1), 0);
    try {
        ++it;
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EIO, std::generic_category()));
    }
    // Unlike a failed count, a failed child fetch has already moved the index on. The iterator is
    // still on top, but with 1 as the next child, so the following step gives udp_a and tcp_a is
    // skipped.
    EXPECT_TRUE(it == hw::core::iterator(root, {1}));
    ++it;
    EXPECT_EQ(id_of(*it), "udp_a");
}

TEST_F(core_walk, enumerate_by_hardware_identifier) {
    const hw::core root = root_of(0);
    struct row {
        unsigned short hardware_id;
        strings ids;
    };
    const row rows[] = {
        {59, {"tcp_a"}},
        {502, {"udp_a/502"}},
        {60, {"udp_b"}},
        {4242, {}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.hardware_id);
        strings ids;
        for (const hw::core& core : root.enumerate(c.hardware_id)) {
            ids.push_back(id_of(core));
        }
        EXPECT_EQ(ids, c.ids);
    }
    // Below an inner core only.
    EXPECT_TRUE(root.child(1).enumerate(59).empty());
    // The children of top count from 0, so child 1 is udp_a, with no 59 below it, and child 2 is
    // group, which holds tcp_b.
    EXPECT_EQ(root.child(2).enumerate(507).size(), 1u);

    // A failed enumeration is no empty one.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_core_enumerate", EIO, 1), 0);
    try {
        root.enumerate(59);
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EIO, std::generic_category()));
    }
}

TEST_F(core_walk, enumerate_keeps_the_first_hundred) {
    std::vector<hw::core> cores = root_of(8).enumerate(1002);
    // The board has 120 such cores below this root. The list stops at 100 without an error, so
    // exactly 100 results may mean that there are more.
    ASSERT_EQ(cores.size(), 100u);
    EXPECT_EQ(id_of(cores.front()), "top/1002");
    // The first core has no suffix and numbering starts at .1 with the second, so the hundredth
    // ends in .99.
    EXPECT_EQ(id_of(cores.back()), "top/1002.99");
    // Each holds the tree.
    EXPECT_EQ(qorl_sim_open_handles("tree"), 1);
    // Dropping 99 of the 100 cores must not close the tree: the one left still holds it, and the
    // root they came from is already gone.
    cores.erase(cores.begin() + 1, cores.end());
    EXPECT_EQ(qorl_sim_open_handles("tree"), 1);
}

}  // namespace

/*
 * Gives the card's tests a fixed board, the handles of one accelerator, checked register and model
 * access, and ways to run code as another user or in a private /tmp. The handles build on one
 * another, from descriptor to accelerator to MMIO to core tree, and the core lookup walks that
 * tree. Failed checks here are recorded without stopping the caller, so a test goes on with
 * whatever value comes back.
 */
#include "card.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "qorl/testing/card.h"
#include "qorl/testing/child.h"

namespace qorl::sim::testing {

std::string test_board() {
    return R"({"accelerators": [{"name": "acc", "uid": "acc-uid", "product_version": "2.5.7",
        "mmios": [{"name": "regs", "uid": "acc-regs", "size": "0x10000",
          "root": {"hwid": 106, "major": 1, "size": "0x1000", "children": [
            {"id": "dev", "hwid": 4242, "minor": 3, "revision": 9, "base": "0x1000", "size": "0x100",
             "init": {"0x34": 5}},
            {"id": "plain", "hwid": 77, "base": "0x2000", "size": "0x100"}]}}],
        "streams": [
          {"name": "LOOP_OUT", "dir": "a2c", "size": 256, "mtu": 64},
          {"name": "LOOP_IN", "dir": "c2a", "mtu": 64, "loopback": "LOOP_OUT"},
          {"name": "DEV_IN", "dir": "c2a", "mtu": 64, "core": "dev"}]}]})";
}

opened::opened(const char* name) {
    qorl_hw_filter* filter = qorl_hw_filter_create();
    if (name != nullptr) {
        qorl_hw_filter_set_name(filter, name);
    } else {
        qorl_hw_filter_set_index(filter, 0);
    }
    // Room for four, though one is expected, so that a filter matching two can show as a count of
    // 2 and fail the check.
    const qorl_hw_accelerator_descriptor* found[4] = {};
    ssize_t count = qorl_hw_enumerate_accelerators(filter, found, 4);
    qorl_hw_filter_destroy(filter);
    EXPECT_EQ(count, 1);
    // The members stay null from here on: pre_order() then gives an empty list, while root() makes
    // no such check.
    if (count < 1) {
        return;
    }
    descriptor_ = found[0];
    accelerator_ = qorl_hw_accelerator_get(descriptor_);
    const qorl_hw_mmio_descriptor* mmios[1] = {};
    EXPECT_EQ(qorl_hw_accelerator_enumerate_all_mmios(accelerator_, mmios, 1), 1);
    mmio_ = qorl_hw_mmio_create(mmios[0]);
    qorl_hw_mmio_put_descriptor(mmios[0]);
    tree_ = qorl_hw_enumerate_cores(mmio_);
}

opened::~opened() {
    // Released in the reverse order of the constructor, since the tree was made from the MMIO and
    // the MMIO from the accelerator.
    qorl_hw_destroy_tree(tree_);
    qorl_hw_mmio_destroy(mmio_);
    qorl_hw_accelerator_put(accelerator_);
    qorl_hw_accelerator_put_descriptor(descriptor_);
}

std::vector<qorl_hw_core*> opened::pre_order() const {
    std::vector<qorl_hw_core*> result;
    // A named std::function, captured by reference, lets the lambda call itself for the children.
    std::function<void(qorl_hw_core*)> walk = [&](qorl_hw_core* core) {
        result.push_back(core);
        int count = qorl_hw_core_count_children(core);
        for (int i = 0; i < count; ++i) {
            walk(qorl_hw_core_get_child(core, static_cast<size_t>(i)));
        }
    };
    if (tree_ != nullptr) {
        walk(root());
    }
    return result;
}

qorl_hw_core* opened::core(const std::string& id) const {
    for (qorl_hw_core* core : pre_order()) {
        if (id == qorl_sim_core_id(qorl_sim_core_of(core))) {
            return core;
        }
    }
    ADD_FAILURE() << "no core " << id;
    return nullptr;
}

std::vector<std::string> take_trace() {
    return qorl::testing::take_trace_lines();
}

uint64_t get(qorl_hw_core* core, const qorl_hw_register_description& f) {
    uint64_t value = 0;
    EXPECT_EQ(qorl_hw_read(core, &f, &value), 0);
    return value;
}

void put(qorl_hw_core* core, const qorl_hw_register_description& f, uint64_t value) {
    EXPECT_EQ(qorl_hw_write(core, &f, value), 0);
}

std::string control(qorl_hw_core* core, const std::string& request) {
    char reply[4096] = {};
    EXPECT_EQ(qorl_sim_model_control(qorl_sim_core_of(core), request.c_str(), reply, sizeof reply),
              0)
        << request;
    return reply;
}

namespace {

// A /tmp of the test's own would hide a build that lies in /tmp, and the
// programs the test runs with it.
bool build_lies_in_tmp() {
    const auto program = std::filesystem::weakly_canonical(qorl::testing::program_path("qorl-sim"));
    const auto tmp = std::filesystem::canonical("/tmp");
    // Compares whole path components: /tmp/build/qorl-sim uses up "/" and "tmp" and gives true,
    // while /tmpfs/qorl-sim differs at the second component and gives false.
    return std::mismatch(tmp.begin(), tmp.end(), program.begin(), program.end()).first == tmp.end();
}

}  // namespace

void in_own_tmp(const char* why_root, const std::function<int()>& body, const std::string& size) {
    if (getuid() != 0) {
        // GTEST_SKIP returns only from the lambda, so the return after it is what keeps body from
        // running.
        [why_root] { GTEST_SKIP() << why_root; }();
        return;
    }
    if (build_lies_in_tmp()) {
        [] {
            GTEST_SKIP() << "the build lies in /tmp, which the test replaces with one of its own";
        }();
        return;
    }
    ran_in_file_system(in_small_file_system("/tmp", size, body, "1777"));
}

int as_user(uid_t uid, const std::function<int()>& body) {
    return qorl::testing::exit_status_of([&] {
        // The groups and the gid go first, because after setuid the child no longer has the
        // privilege to change them.
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
            return 126;
        }
        return body();
    });
}

}  // namespace qorl::sim::testing

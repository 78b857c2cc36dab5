// Accesses of cores whose models do not reach each other run side by side;
// the cores a model reaches wait for each other, in every process, and a
// holder that dies leaves nothing locked.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"
#include "sim/model.h"

namespace qorl::sim::testing {
namespace {

constexpr uint16_t blocker_id = 4260;    // reaches no other core
constexpr uint16_t counter_id = 4261;    // counts in the first counter core of the card
constexpr uint16_t overreach_id = 4262;  // touches a counter core it does not declare
constexpr uint16_t anywhere_id = 4263;   // declares nothing: may touch any core

constexpr qorl_hw_register_description count_field{0x0, 0, 32};

// Shared by every process forked from the test: whether a blocker is inside
// its hook, and whether it may leave.
struct blocking {
    std::atomic<int> inside;
    std::atomic<int> release;
};
blocking* shared_flags() {
    static auto* flags = static_cast<blocking*>(
        mmap(nullptr, sizeof(blocking), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return flags;
}

// "block": stays in the hook, its core's group locked, until released (at
// most 20 s).
class blocker_model : public model {
  public:
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override { return {}; }
    std::optional<std::string> control(core_context&, std::string_view request) override {
        if (request != "block") {
            return std::nullopt;
        }
        blocking* flags = shared_flags();
        flags->inside.fetch_add(1);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (flags->release.load() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        flags->inside.fetch_sub(1);
        return "released";
    }
};

// The first counter core of the card: where every counter core counts.
core_context* first_counter(core_context& core) {
    auto all = core.cores_of_kind(counter_id);
    return all.empty() ? nullptr : all.front();
}

// Each write counts one in the first counter core's area, a read, a yield and
// a write apart: counts are lost unless writes to all counter cores wait
// for each other.
class counter_model : public model {
  public:
    size_t area_size(const core_config&) const override { return sizeof(uint64_t); }
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override {
        return {{reach_scope::card, {counter_id}}};
    }
    void on_write(core_context& core, const qorl_hw_register_description&, uint64_t) override {
        auto* count = first_counter(core)->area_as<uint64_t>();
        uint64_t seen = *count;
        sched_yield();
        *count = seen + 1;
    }
    std::optional<uint64_t> on_read(core_context& core,
                                    const qorl_hw_register_description&) override {
        return *first_counter(core)->area_as<uint64_t>();
    }
};

// Reads the first counter core without declaring it.
class overreach_model : public model {
  public:
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override { return {}; }
    std::optional<uint64_t> on_read(core_context& core,
                                    const qorl_hw_register_description&) override {
        return *first_counter(core)->area_as<uint64_t>();
    }
};

class anywhere_model : public model {};

QORL_SIM_MODEL(blocker_id, blocker_model);
QORL_SIM_MODEL(counter_id, counter_model);
QORL_SIM_MODEL(overreach_id, overreach_model);
QORL_SIM_MODEL(anywhere_id, anywhere_model);

// Under a plain root, a core of each given kind, ids "c0", "c1"...
std::string board_of(const std::vector<int>& kinds) {
    std::string children;
    for (size_t c = 0; c < kinds.size(); ++c) {
        children += std::string(c == 0 ? "" : ",") + R"({"id": "c)" + std::to_string(c) +
                    R"(", "hwid": )" + std::to_string(kinds[c]) + R"(, "base": ")" +
                    std::to_string(0x1000 * (c + 1)) + R"(", "size": "0x100"})";
    }
    return R"({"accelerators": [{"name": "acc", "mmios": [{"size": "0x100000",
        "root": {"hwid": 78, "size": "0x1000", "children": [)" +
           children + "]}}]}]}";
}

// Holds c0's group from another thread, inside its blocker's hook.
class held_blocker {
  public:
    explicit held_blocker(qorl_sim_core* core) {
        shared_flags()->release = 0;
        shared_flags()->inside = 0;
        done_ = std::async(std::launch::async, [core] {
            char reply[32] = {};
            return qorl_sim_model_control(core, "block", reply, sizeof reply);
        });
        while (shared_flags()->inside.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~held_blocker() { release(); }
    void release() {
        shared_flags()->release = 1;
        if (done_.valid()) {
            EXPECT_EQ(done_.get(), 0);
        }
    }

  private:
    std::future<int> done_;
};

// Whether a read of the core finishes while c0's blocker holds its group.
bool read_finishes_while_blocked(opened& card, const std::string& id) {
    held_blocker holder(qorl_sim_find_core("c0"));
    qorl_hw_core* core = card.core(id);
    auto reading = std::async(std::launch::async, [core] {
        uint64_t value = 0;
        return qorl_hw_read(core, &count_field, &value);
    });
    bool finished = reading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    holder.release();
    EXPECT_EQ(reading.get(), 0);
    return finished;
}

TEST(groups, a_core_waits_only_for_the_cores_its_models_reach) {
    struct row {
        const char* what;
        std::vector<int> kinds;
        bool finishes;
    } rows[] = {
        {"a plain core beside a blocker", {blocker_id, 77}, true},
        {"another blocker", {blocker_id, blocker_id}, true},
        {"a plain core on a card with a model that declares nothing",
         {blocker_id, 77, anywhere_id},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        qorl::testing::sim_environment sim(board_of(r.kinds));
        opened card;
        EXPECT_EQ(read_finishes_while_blocked(card, "c1"), r.finishes);
    }
}

TEST(groups, writes_to_cores_that_reach_each_other_lose_nothing_across_processes) {
    qorl::testing::sim_environment sim(board_of({counter_id, counter_id, 77}));
    constexpr int processes = 6;
    constexpr int writes = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            qorl_sim_reload();
            opened card;
            qorl_hw_core* core = card.core(p % 2 == 0 ? "c0" : "c1");
            qorl_hw_core* plain = card.core("c2");
            for (int i = 0; i < writes; ++i) {
                if (qorl_hw_write(core, &count_field, 1) != 0 ||
                    qorl_hw_write(plain, &count_field, static_cast<uint64_t>(i)) != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    opened card;
    uint64_t total = 0;
    ASSERT_EQ(qorl_hw_read(card.core("c1"), &count_field, &total), 0);
    EXPECT_EQ(total, uint64_t{processes} * writes);
}

TEST(groups, a_process_killed_inside_a_hook_leaves_its_group_free) {
    qorl::testing::sim_environment sim(board_of({blocker_id, 77}));
    shared_flags()->release = 0;
    shared_flags()->inside = 0;
    pid_t pid = fork();
    if (pid == 0) {
        qorl_sim_reload();
        opened card;
        char reply[32] = {};
        qorl_sim_model_control(qorl_sim_find_core("c0"), "block", reply, sizeof reply);
        _exit(0);
    }
    while (shared_flags()->inside.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    opened card;
    auto reading = std::async(std::launch::async, [core = card.core("c0")] {
        return qorl_hw_write(core, &count_field, 7);
    });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reading.get(), 0);
    uint64_t value = 0;
    EXPECT_EQ(qorl_sim_peek(qorl_sim_find_core("c0"), &count_field, &value), 0);
    EXPECT_EQ(value, 7u);
}

TEST(groups, strict_mode_ends_a_program_whose_model_touches_a_core_beyond_its_reach) {
    qorl::testing::sim_environment sim(board_of({counter_id, overreach_id}));
    EXPECT_DEATH(
        {
            opened card;
            uint64_t value = 0;
            qorl_hw_read(card.core("c1"), &count_field, &value);
        },
        "strict mode: a model touched core c0 beyond the cores its reach declares");
}

}  // namespace
}  // namespace qorl::sim::testing

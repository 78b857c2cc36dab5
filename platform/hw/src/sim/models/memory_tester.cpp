// Memory tester core (405) and the shell module (406) that starts, stops and
// watches every memory tester beside it at once.
//
// A run of a tester's suite takes a set number of polls: after a start, the
// done bit (0x18 bit 0) reads 0 for "polls" reads and then 1. The start and
// stop bits are taken at once (they read 0 after the write) unless the
// tester is told to stick. A run fails when the tester is told to fail at a
// test that lies in the run's suite (first to last test, 0x24): the failed
// bit is set, the last failed test is that test and the fail count grows by
// the failures a loop times the loops (at least one). Failures stay until
// the clear bit (0x20 bit 2) is written. A stop ends a run that is not done;
// done stays 0.
//
// Parameters of the tester: "polls" (reads of the done bit a run takes, 3).
//
// Control requests to a tester: fail, pass, stall, stuck and status
// (requests() below; qorl-sim control CORE help lists them).
//
// The shell module (0x10 bit 0 start, bit 1 stop, 0x14 bit 1 done) starts or
// stops every tester below its parent, as if each tester's own bit were
// written; its done bit reads 1 once no tester is running, each read of it
// being one poll of every running tester.
#include <cstdio>
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field done{0x18, 0, 1};
constexpr field failed{0x18, 1, 1};
constexpr field last_fail{0x19, 0, 8};
constexpr field fail_count{0x1c, 0, 32};
constexpr field start_bit{0x20, 0, 1};
constexpr field stop_bit{0x20, 1, 1};
constexpr field clear_error_bit{0x20, 2, 1};
constexpr field random_access{0x20, 3, 1};
constexpr field random_byte_access{0x20, 4, 1};
constexpr field loops{0x21, 0, 8};
constexpr field first_test{0x24, 0, 4};
constexpr field last_test{0x24, 4, 4};

constexpr uint64_t end_of_map = 0x28;

struct tester_state {
    uint32_t running;
    uint32_t polls_left;
    int32_t stuck;
    uint32_t fail_enabled;
    uint32_t fail_test;
    uint32_t fail_failures;
    uint32_t runs;
    uint32_t stops;
    uint32_t stalled;
};

uint32_t polls_of(const core_config& config) {
    return static_cast<uint32_t>(config.param("polls", 3));
}

// A command bit of the tester that was set: whether the tester takes it now.
bool taken(tester_state& state) {
    return !qorl::sim::strikes(state.stuck);
}

void begin_run(core_context& tester, tester_state& state) {
    tester.set(done, 0);
    state.running = 1;
    state.polls_left = polls_of(tester.config());
    ++state.runs;
}

void end_run(core_context& tester, tester_state& state) {
    state.running = 0;
    tester.set(done, 1);
    const uint64_t first = tester.get(first_test);
    const uint64_t last = tester.get(last_test);
    if (state.fail_enabled == 0 || state.fail_test < first || state.fail_test > last) {
        return;
    }
    const uint64_t runs = tester.get(loops) == 0 ? 1 : tester.get(loops);
    tester.set(failed, 1);
    tester.set(last_fail, state.fail_test);
    tester.set(fail_count,
               static_cast<uint32_t>(tester.get(fail_count) + runs * state.fail_failures));
}

// One read of the done bit while a run goes on.
void poll(core_context& tester, tester_state& state) {
    if (state.running == 0 || state.stalled != 0) {
        return;
    }
    if (state.polls_left > 0) {
        --state.polls_left;
    }
    if (state.polls_left == 0) {
        end_run(tester, state);
    }
}

void stop_run(tester_state& state) {
    state.running = 0;
    ++state.stops;
}

class memory_tester_model : public qorl::sim::model {
  public:
    // Keeps to its own core.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    size_t area_size(const core_config&) const override { return sizeof(tester_state); }
    // 2: the stall flag.
    uint32_t state_version() const override { return 2; }

    std::vector<field> fields(const core_config&) const override {
        return {done,       failed,          last_fail,     fail_count,         start_bit,
                stop_bit,   clear_error_bit, random_access, random_byte_access, loops,
                first_test, last_test};
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return {{"polls", 16}};
    }

    void init(core_context& context) override {
        for (const field& f : fields(context.config())) {
            context.set(f, 0);
        }
        if (auto* state = context.area_as<tester_state>()) {
            *state = {};
        }
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        auto* state = context.area_as<tester_state>();
        if (qorl::sim::overlaps(written, start_bit) && context.get(start_bit) == 1 &&
            taken(*state)) {
            begin_run(context, *state);
            context.set(start_bit, 0);
        }
        if (qorl::sim::overlaps(written, stop_bit) && context.get(stop_bit) == 1 && taken(*state)) {
            stop_run(*state);
            context.set(stop_bit, 0);
        }
        if (qorl::sim::overlaps(written, clear_error_bit) && context.get(clear_error_bit) == 1) {
            context.set(failed, 0);
            context.set(last_fail, 0);
            context.set(fail_count, 0);
            context.set(clear_error_bit, 0);
        }
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& read) override {
        if (qorl::sim::overlaps(read, done)) {
            poll(context, *context.area_as<tester_state>());
        }
        return std::nullopt;
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument;
        using qorl::sim::on_area;
        using qorl::sim::request_words;
        return {
            {"fail",
             {argument::number("TEST", 15), {"COUNT", qorl::sim::argument_kind::natural, true, 1}},
             on_area<tester_state>(
                 [](core_context&, tester_state& state, const request_words& words) {
                     state.fail_enabled = 1;
                     state.fail_test = static_cast<uint32_t>(words.natural(0));
                     state.fail_failures = static_cast<uint32_t>(words.natural(1));
                     return qorl::sim::ok_reply;
                 }),
             "later runs whose suite holds TEST fail there, COUNT failures a loop",
             "error: fail TEST [COUNT], TEST 0 to 15\n"},
            {"pass",
             {},
             on_area<tester_state>([](core_context&, tester_state& state, const request_words&) {
                 state.fail_enabled = 0;
                 state.stalled = 0;
                 return qorl::sim::ok_reply;
             }),
             "runs pass and finish again"},
            {"stall",
             {},
             on_area<tester_state>([](core_context&, tester_state& state, const request_words&) {
                 state.stalled = 1;
                 return qorl::sim::ok_reply;
             }),
             "later runs never finish: done stays 0 until a stop"},
            qorl::sim::count_request(&tester_state::stuck, "stuck",
                                     "the next COUNT starts or stops are never taken"),
            {"status",
             {},
             on_area<tester_state>(
                 [](core_context& context, tester_state& state, const request_words&) {
                     return qorl::sim::status_text(
                         {{"runs", state.runs},
                          {"stops", state.stops},
                          {"running", state.running},
                          {"first", context.get(first_test)},
                          {"last", context.get(last_test)},
                          {"loops", context.get(loops)},
                          {"random_access", context.get(random_access)},
                          {"random_byte_access", context.get(random_byte_access)}});
                 }),
             "runs and stops counted, whether one runs, and the test settings"},
        };
    }
};

// ---- The shell module ----

constexpr field shell_start{0x10, 0, 1};
constexpr field shell_stop{0x10, 1, 1};
constexpr field shell_done{0x14, 1, 1};

void testers_below(core_context& core, std::vector<core_context*>& found) {
    for (core_context* child : core.children()) {
        if (child->config().hardware_id == qorl::sim::hardware_id::memory_tester) {
            found.push_back(child);
        }
        testers_below(*child, found);
    }
}

class memory_tester_shell_model : public qorl::sim::model {
  public:
    // The testers beside it and below them.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        return {{qorl::sim::reach_scope::parent, {qorl::sim::hardware_id::memory_tester}}};
    }

    uint64_t minimum_size(const core_config&) const override { return 0x18; }

    std::vector<field> fields(const core_config&) const override {
        return {shell_start, shell_stop, shell_done};
    }

    void init(core_context& context) override {
        context.set(shell_start, 0);
        context.set(shell_stop, 0);
        context.set(shell_done, 0);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        const bool start = qorl::sim::overlaps(written, shell_start) && context.get(shell_start);
        const bool stop = qorl::sim::overlaps(written, shell_stop) && context.get(shell_stop);
        if (!start && !stop) {
            return;
        }
        for (core_context* tester : testers_beside(context)) {
            auto* state = tester->area_as<tester_state>();
            if (state == nullptr) {
                continue;
            }
            if (stop) {
                stop_run(*state);
            }
            if (start) {
                begin_run(*tester, *state);
            }
        }
        context.set(shell_start, 0);
        context.set(shell_stop, 0);
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& read) override {
        if (!qorl::sim::overlaps(read, shell_done)) {
            return std::nullopt;
        }
        bool all_done = true;
        for (core_context* tester : testers_beside(context)) {
            auto* state = tester->area_as<tester_state>();
            if (state == nullptr) {
                continue;
            }
            poll(*tester, *state);
            all_done = all_done && state->running == 0;
        }
        // Live: the stored bit is what the previous read saw, which a start
        // since then has made stale.
        context.set(shell_done, all_done ? 1 : 0);
        return all_done ? 1 : 0;
    }

  private:
    static std::vector<core_context*> testers_beside(core_context& context) {
        std::vector<core_context*> found;
        if (core_context* parent = context.parent()) {
            testers_below(*parent, found);
        }
        return found;
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::memory_tester, memory_tester_model);
QORL_SIM_MODEL(qorl::sim::hardware_id::memory_tester_shell, memory_tester_shell_model);

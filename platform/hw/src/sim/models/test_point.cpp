// Stream test point core (12): counts what passes on its stream, watches the
// link, and drops packets, applies back-pressure or corrupts packets on
// request.
//
// There is no stream behind a test point on the simulated card: traffic is
// the control request "traffic PACKETS [BYTES]" (BYTES a packet, 64). An
// injection command (start bit 0x10, 0x11 or 0x12) is taken at once when its
// ready flag is set, adding its count (0x14, 0x16, 0x34) to what is pending;
// pending drops drop the next packets, pending errors corrupt them (counted
// as errors and as passed), pending back-pressure holds them back once each.
// In drop mode every packet is dropped. Nothing passes while the link is
// down; each fall of the link is a link loss.
//
// Parameters (reset values): "link" (1), "ready_drop", "ready_backpressure",
// "ready_errors" (1 each).
//
// Control requests: traffic, link, stuck, status and set (requests() below;
// qorl-sim control CORE help lists them).
#include <cinttypes>
#include <cstdio>
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

struct injection {
    field start;
    field count;
    field ready;
};
constexpr injection injections[] = {
    {{0x10, 0, 1}, {0x14, 0, 16}, {0x38, 0, 1}},  // drops
    {{0x11, 0, 1}, {0x16, 0, 16}, {0x39, 0, 1}},  // back-pressure
    {{0x12, 0, 1}, {0x34, 0, 16}, {0x3a, 0, 1}},  // errors
};
enum : size_t { drop_injection, backpressure_injection, error_injection };

constexpr field packets{0x18, 0, 32};
constexpr field bytes{0x1c, 0, 32};
constexpr field errors{0x20, 0, 32};
constexpr field drops{0x24, 0, 32};
constexpr field drop_mode{0x28, 0, 1};
constexpr field link_status{0x2c, 0, 1};
constexpr field link_losses{0x30, 0, 32};

constexpr qorl::sim::named_field counters[] = {
    {"packets", packets},         {"bytes", bytes}, {"errors", errors}, {"drops", drops},
    {"link_losses", link_losses},
};

constexpr qorl::sim::reset_value resets[] = {
    {link_status, "link", 1},
    {injections[drop_injection].ready, "ready_drop", 1},
    {injections[backpressure_injection].ready, "ready_backpressure", 1},
    {injections[error_injection].ready, "ready_errors", 1},
    {drop_mode, nullptr, 0},
};

constexpr uint64_t end_of_map = 0x3c;

struct test_point_state {
    uint32_t pending[3];
    uint32_t held;
    int32_t stuck;
};

void add(core_context& context, const field& counter, uint64_t amount) {
    context.set(counter, static_cast<uint32_t>(context.get(counter) + amount));
}

class test_point_model : public qorl::sim::model {
  public:
    // Keeps to its own core.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    size_t area_size(const core_config&) const override { return sizeof(test_point_state); }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map = {drop_mode, link_status};
        for (const injection& kind : injections) {
            map.insert(map.end(), {kind.start, kind.count, kind.ready});
        }
        qorl::sim::add_fields(map, counters);
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return qorl::sim::parameters_of(resets);
    }

    void init(core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        for (const injection& kind : injections) {
            context.set(kind.start, 0);
            context.set(kind.count, 0);
        }
        qorl::sim::clear_fields(context, counters);
        if (auto* state = context.area_as<test_point_state>()) {
            *state = {};
        }
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        auto* state = context.area_as<test_point_state>();
        for (size_t i = 0; i < std::size(injections); ++i) {
            const injection& kind = injections[i];
            if (!qorl::sim::overlaps(written, kind.start) || context.get(kind.start) != 1 ||
                context.get(kind.ready) == 0) {
                continue;
            }
            if (state->stuck != 0) {
                if (state->stuck > 0) {
                    --state->stuck;
                }
                continue;
            }
            state->pending[i] += static_cast<uint32_t>(context.get(kind.count));
            context.set(kind.start, 0);
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument;
        using qorl::sim::on_area;
        using qorl::sim::request_words;
        return {
            {"traffic",
             {argument::number("PACKETS"), {"BYTES", qorl::sim::argument_kind::natural, true, 64}},
             on_area<test_point_state>(
                 [](core_context& context, test_point_state& state, const request_words& words) {
                     carry(context, state, words.natural(0), words.natural(1));
                     return qorl::sim::ok_reply;
                 }),
             "PACKETS packets of BYTES bytes pass the stream",
             "error: traffic PACKETS [BYTES]\n"},
            {"link",
             {argument::number("0|1", 1)},
             [](core_context& context, const request_words& words) -> qorl::sim::request_reply {
                 const uint64_t up = words.natural(0);
                 if (up == 0 && context.get(link_status) != 0) {
                     add(context, link_losses, 1);
                 }
                 context.set(link_status, up);
                 return qorl::sim::ok_reply;
             },
             "the link goes down or up (a fall is a link loss)",
             "error: link 0|1\n"},
            qorl::sim::count_request(&test_point_state::stuck, "stuck",
                                     "the next COUNT injections are never taken"),
            {"status",
             {},
             on_area<test_point_state>(
                 [](core_context&, test_point_state& state, const request_words&) {
                     return qorl::sim::status_text(
                         {{"drops", state.pending[drop_injection]},
                          {"backpressure", state.pending[backpressure_injection]},
                          {"errors", state.pending[error_injection]},
                          {"held", state.held}});
                 }),
             "injections pending, back-pressure applied"},
            qorl::sim::set_request(counters),
        };
    }

  private:
    static void carry(core_context& context, test_point_state& state, uint64_t count,
                      uint64_t size) {
        if (context.get(link_status) == 0) {
            return;
        }
        const bool dropping = context.get(drop_mode) != 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (dropping || state.pending[drop_injection] != 0) {
                if (!dropping) {
                    --state.pending[drop_injection];
                }
                add(context, drops, 1);
                continue;
            }
            if (state.pending[backpressure_injection] != 0) {
                --state.pending[backpressure_injection];
                ++state.held;
            }
            if (state.pending[error_injection] != 0) {
                --state.pending[error_injection];
                add(context, errors, 1);
            }
            add(context, packets, 1);
            add(context, bytes, size);
        }
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::avl_st_test_point, test_point_model);

// Flow-control block of the Ethernet sub-core (502, minor 1 and later) of a
// UDP ULL stack: the pause-frame switch, thresholds and pause time, and the
// receive buffer's size and use counted in words. It shares the core with the
// Ethernet model; on a minor-0 core the block is absent and stays zero.
//
// Parameters (reset values): "flow_control" (the core has it: default 1 below
// a UDP ULL stack, 0 elsewhere), "flow_control_enabled" (0), "buffer_words"
// (1024), "word_size" (bytes a word, 8), "pause_threshold" and
// "resume_threshold" (words, default three quarters and one quarter of the
// buffer), "pause_time" (quanta, 0xffff), "flow_control_mac_id" (0). The used
// buffer and the pause-frame count are plain storage: poke them, or send
// "set used_buffer WORDS" or "set pause_frame_count COUNT".
#include <string>

#include <algorithm>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field available{0x2c, 0, 1};
constexpr field enabled{0x30, 0, 1};
constexpr field start_pause_threshold{0x34, 0, 16};
constexpr field stop_pause_threshold{0x36, 0, 16};
constexpr field mac_id{0x38, 0, 16};
constexpr field pause_time{0x3a, 0, 16};
constexpr field buffer_size{0x48, 0, 32};
constexpr field word_size{0x4c, 0, 32};
constexpr field used_buffer{0x58, 0, 32};
constexpr field pause_frame_count{0x5c, 0, 32};
constexpr qorl::sim::named_field counters[] = {
    {"used_buffer", used_buffer},
    {"pause_frame_count", pause_frame_count},
};

constexpr qorl::sim::reset_value resets[] = {
    {enabled, "flow_control_enabled", 0}, {buffer_size, "buffer_words", 1024},
    {word_size, "word_size", 8},          {pause_time, "pause_time", 0xffff},
    {mac_id, "flow_control_mac_id", 0},   {used_buffer, nullptr, 0},
    {pause_frame_count, nullptr, 0},
};

constexpr uint64_t end_of_map = 0x60;

class flow_control_udp_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<field> fields(const core_config& config) const override {
        if (config.minor < 1) {
            return {};
        }
        return {available,   enabled,          start_pause_threshold, stop_pause_threshold,
                mac_id,      pause_time,       buffer_size,           word_size,
                used_buffer, pause_frame_count};
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        declared.push_back({"flow_control", 1});
        declared.push_back({"pause_threshold", 16});
        declared.push_back({"resume_threshold", 16});
        return declared;
    }

    void init(core_context& context) override {
        const core_config& c = context.config();
        if (c.minor < 1) {
            return;
        }
        core_context* stack = context.parent();
        const bool below_udp_ull =
            stack != nullptr && stack->config().hardware_id == qorl::sim::hardware_id::udp_ull;
        qorl::sim::apply_resets(context, resets);
        context.set(available, c.param("flow_control", below_udp_ull ? 1 : 0));
        // The default thresholds follow the buffer, within what their registers hold.
        const uint64_t words = context.get(buffer_size);
        context.set(start_pause_threshold,
                    c.param("pause_threshold", std::min<uint64_t>(words * 3 / 4, 0xffff)));
        context.set(stop_pause_threshold,
                    c.param("resume_threshold", std::min<uint64_t>(words / 4, 0xffff)));
    }

    std::vector<qorl::sim::control_request> requests(const core_config& c) const override {
        if (c.minor < 1) {
            return {};
        }
        return {qorl::sim::set_request(counters)};
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::ethernet_ull, flow_control_udp_ull_model);

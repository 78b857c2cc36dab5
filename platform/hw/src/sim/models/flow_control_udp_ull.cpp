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

#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t udp_ull_stack = 524;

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

constexpr uint64_t end_of_map = 0x60;

class flow_control_udp_ull_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    void init(core_context& context) override {
        const core_config& c = context.config();
        if (c.minor < 1) {
            return;
        }
        core_context* stack = context.parent();
        const bool below_udp_ull = stack != nullptr && stack->config().hardware_id == udp_ull_stack;
        const uint64_t words = c.param("buffer_words", 1024) & 0xffffffff;
        context.set(available, c.param("flow_control", below_udp_ull ? 1 : 0) != 0);
        context.set(enabled, c.param("flow_control_enabled", 0) != 0);
        context.set(buffer_size, words);
        context.set(word_size, c.param("word_size", 8) & 0xffffffff);
        context.set(start_pause_threshold, c.param("pause_threshold", words * 3 / 4) & 0xffff);
        context.set(stop_pause_threshold, c.param("resume_threshold", words / 4) & 0xffff);
        context.set(pause_time, c.param("pause_time", 0xffff) & 0xffff);
        context.set(mac_id, c.param("flow_control_mac_id", 0) & 0xffff);
        context.set(used_buffer, 0);
        context.set(pause_frame_count, 0);
    }

    std::optional<std::string> control(core_context& context, std::string_view request) override {
        if (context.config().minor < 1) {
            return std::nullopt;
        }
        return qorl::sim::set_named_field(context, request, counters);
    }
};

}  // namespace

QORL_SIM_MODEL(502, flow_control_udp_ull_model);

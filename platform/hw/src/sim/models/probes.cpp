// Event probes: the MTG (493) that stamps events with time, event collectors
// (496) that carry their probes' events on an a2c stream, and event probes
// (494) that emit them.
//
// The MTG serves its stamp width (0x10): parameter "ts_width" (96; 64 for the
// 64-bit format). A collector serves its name (0x14/0x16, parameter "name",
// default its id) and the name of its stream (0x18/0x1a, parameter "stream",
// default the first a2c stream the description gives it). A probe serves its
// id (0x10, written by the driver), the widths of its data and extra fields
// (0x14 "data_width", 64; 0x18 "extra_width", 88), its name (0x1c/0x1e,
// "name", default its id), its collector's name (0x20/0x22, "collector"),
// the enable bit (0x24), and its drop (0x28) and packet (0x2c) counts.
//
// Events are emitted on request: "emit [COUNT] [VALUE]" has an enabled probe
// queue one message of COUNT 32-byte events (1) on the stream of the
// collector of its name in its accelerator. Event i holds VALUE + i (0) in
// bytes 0-7, a stamp of the card's monotonic clock in the MTG's format in
// bytes 8-19 (the 64-bit format when the accelerator has no MTG; the
// fraction of a nanosecond counts the probe's events), the probe's packet
// count before it in bytes 20-27 and its id in byte 31. Each event counts as
// a packet; a message that finds no room, or no stream, counts its events as
// drops. The reply is "emitted N\n" or "dropped N\n"; a disabled probe
// emits nothing ("emitted 0\n").
#include <cstring>
#include <string>
#include <vector>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;
namespace ids = qorl::sim::hardware_id;

struct text_pair {
    field index;
    field data;
};

void serve(core_context& context, const text_pair& pair, const std::string& text) {
    qorl::sim::show_text_chunk(context, pair.index, pair.data, text);
}

void serve_if_selected(core_context& context, const field& written, const text_pair& pair,
                       const std::string& text) {
    if (qorl::sim::overlaps(written, pair.index)) {
        serve(context, pair, text);
    }
}

// ---- MTG ----

constexpr field ts_width{0x10, 0, 8};
constexpr qorl::sim::reset_value mtg_resets[] = {{ts_width, "ts_width", 96}};

class mtg_model : public qorl::sim::model {
  public:
    // Keeps to its own core.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    uint64_t minimum_size(const core_config&) const override { return 0x14; }
    std::vector<field> fields(const core_config&) const override { return {ts_width}; }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return qorl::sim::parameters_of(mtg_resets);
    }
    void init(core_context& context) override { qorl::sim::apply_resets(context, mtg_resets); }
};

// ---- Collector ----

constexpr text_pair collector_name{{0x14, 0, 16}, {0x16, 0, 16}};
constexpr text_pair collector_stream{{0x18, 0, 16}, {0x1a, 0, 16}};

std::string name_of(const core_config& config) {
    return config.param_text("name", config.id);
}

std::string stream_of(core_context& collector) {
    std::string fallback;
    for (const qorl::sim::stream_ref& stream : collector.streams()) {
        if (stream.a2c) {
            fallback = stream.name;
            break;
        }
    }
    return collector.config().param_text("stream", fallback);
}

class collector_model : public qorl::sim::model {
  public:
    // Keeps to its own core.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    uint64_t minimum_size(const core_config&) const override { return 0x1c; }
    std::vector<field> fields(const core_config&) const override {
        return {collector_name.index, collector_name.data, collector_stream.index,
                collector_stream.data};
    }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return {{"name", qorl::sim::text_parameter}, {"stream", qorl::sim::text_parameter}};
    }
    void init(core_context& context) override {
        context.set(collector_name.index, 0);
        context.set(collector_stream.index, 0);
        serve(context, collector_name, name_of(context.config()));
        serve(context, collector_stream, stream_of(context));
    }
    void on_write(core_context& context, const field& written, uint64_t) override {
        serve_if_selected(context, written, collector_name, name_of(context.config()));
        serve_if_selected(context, written, collector_stream, stream_of(context));
    }
};

// ---- Probe ----

constexpr field probe_id{0x10, 0, 8};
constexpr field data_width{0x14, 0, 8};
constexpr field extra_width{0x18, 0, 8};
constexpr text_pair probe_name{{0x1c, 0, 16}, {0x1e, 0, 16}};
constexpr text_pair probe_collector{{0x20, 0, 16}, {0x22, 0, 16}};
constexpr field enable{0x24, 0, 1};
constexpr field drops{0x28, 0, 32};
constexpr field packets{0x2c, 0, 32};

constexpr qorl::sim::reset_value probe_resets[] = {
    {probe_id, nullptr, 0},
    {data_width, "data_width", 64},
    {extra_width, "extra_width", 88},
    {enable, nullptr, 0},
    {drops, nullptr, 0},
    {packets, nullptr, 0},
};

constexpr size_t event_size = 32;

std::string collector_of(const core_config& config) {
    return config.param_text("collector", "");
}

core_context* root_of(core_context* core) {
    while (core->parent() != nullptr) {
        core = core->parent();
    }
    return core;
}

// The first core of a kind in the same accelerator as core, whose test
// (when given) holds.
template <typename Test>
core_context* in_accelerator(core_context& core, uint16_t kind, Test&& test) {
    core_context* root = root_of(&core);
    for (core_context* candidate : core.cores_of_kind(kind)) {
        if (root_of(candidate) == root && test(*candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

void put_le(uint8_t* at, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

class probe_model : public qorl::sim::model {
  public:
    // The stamp width of its accelerator's MTG; the collector's stream needs
    // no reach.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        return {{qorl::sim::reach_scope::card, {ids::mtg}}};
    }

    uint64_t minimum_size(const core_config&) const override { return 0x30; }
    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map;
        for (const auto& row : probe_resets) {
            map.push_back(row.field);
        }
        for (const text_pair& pair : {probe_name, probe_collector}) {
            map.push_back(pair.index);
            map.push_back(pair.data);
        }
        return map;
    }
    std::vector<qorl::sim::parameter> parameters(const core_config& config) const override {
        auto declared = qorl::sim::parameters_of(probe_resets);
        declared.push_back({"name", qorl::sim::text_parameter});
        declared.push_back({"collector", qorl::sim::text_parameter});
        (void)config;
        return declared;
    }
    void init(core_context& context) override {
        qorl::sim::apply_resets(context, probe_resets);
        context.set(probe_name.index, 0);
        context.set(probe_collector.index, 0);
        serve(context, probe_name, name_of(context.config()));
        serve(context, probe_collector, collector_of(context.config()));
    }
    void on_write(core_context& context, const field& written, uint64_t) override {
        serve_if_selected(context, written, probe_name, name_of(context.config()));
        serve_if_selected(context, written, probe_collector, collector_of(context.config()));
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument_kind;
        return {
            {"emit",
             {{"COUNT", argument_kind::natural, true, 1, 1, 1024},
              {"VALUE", argument_kind::natural, true}},
             [](core_context& context,
                const qorl::sim::request_words& words) -> qorl::sim::request_reply {
                 if (context.get(enable) == 0) {
                     return "emitted 0\n";
                 }
                 return emit(context, words.natural(0), words.natural(1));
             },
             "the probe emits COUNT events of VALUE to its collector",
             "error: emit [COUNT] [VALUE], COUNT 1 to 1024\n"},
        };
    }

  private:
    static std::string emit(core_context& context, uint64_t count, uint64_t value) {
        const std::string wanted = collector_of(context.config());
        core_context* collector = in_accelerator(
            context, ids::event_collector,
            [&](core_context& candidate) { return name_of(candidate.config()) == wanted; });
        core_context* mtg = in_accelerator(context, ids::mtg, [](core_context&) { return true; });
        const bool wide = mtg != nullptr && mtg->get(ts_width) == 96;

        const uint64_t before = context.get(packets);
        const uint64_t now_ns = context.now_us() * 1000;
        std::vector<uint8_t> message(count * event_size, 0);
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* event = message.data() + i * event_size;
            const uint64_t ns = now_ns + i;
            const auto fns = static_cast<uint16_t>((before + i) * 0x1000);
            put_le(event, value + i, 8);
            put_le(event + 8, fns, 2);
            if (wide) {
                put_le(event + 10, ns % 1000000000u, 4);
                put_le(event + 14, ns / 1000000000u, 6);
            } else {
                put_le(event + 10, ns, 6);
            }
            put_le(event + 20, before + i, 8);
            event[31] = static_cast<uint8_t>(context.get(probe_id));
        }
        context.set(packets, static_cast<uint32_t>(before + count));
        if (collector != nullptr) {
            for (const qorl::sim::stream_ref& stream : collector->streams()) {
                if (stream.a2c && stream.name == stream_of(*collector)) {
                    if (collector->push_a2c(stream, message.data(), message.size())) {
                        return "emitted " + std::to_string(count) + "\n";
                    }
                    break;
                }
            }
        }
        context.set(drops, static_cast<uint32_t>(context.get(drops) + count));
        return "dropped " + std::to_string(count) + "\n";
    }
};

}  // namespace

QORL_SIM_MODEL(ids::mtg, mtg_model);
QORL_SIM_MODEL(ids::event_collector, collector_model);
QORL_SIM_MODEL(ids::event_probe, probe_model);

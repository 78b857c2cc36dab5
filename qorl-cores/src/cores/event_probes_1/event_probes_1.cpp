/*
 * Gives access to three kinds of core that work together in event probing: collector, MTG and
 * probe. There is no driver object or other state, so each function takes the core directly. The
 * accept functions compare a core's descriptor with the expected id and version. That check has to
 * come first and match the accessor, because the same address means different things on different
 * cores: 0x10 is the timestamp width field on the MTG but the id on the probe.
 */
#include "cores/event_probes_1/event_probes_1.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// ---- Event collector ----
constexpr register_field collector_name[2] = {{0x14, 0, 16}, {0x16, 0, 16}};
// Names come as index and data pairs, in that order, as the string reader takes them.
constexpr register_field collector_stream_name[2] = {{0x18, 0, 16}, {0x1a, 0, 16}};

// ---- MTG ----
constexpr register_field ts_width{0x10, 0, 8};

// ---- Event probe ----
constexpr register_field probe_id{0x10, 0, 8};
constexpr register_field first_width{0x14, 0, 8};
constexpr register_field second_width{0x18, 0, 8};
constexpr register_field probe_name[2] = {{0x1c, 0, 16}, {0x1e, 0, 16}};
constexpr register_field probe_collector_name[2] = {{0x20, 0, 16}, {0x22, 0, 16}};
constexpr register_field enable{0x24, 0, 1};
constexpr register_field drop_count{0x28, 0, 32};
constexpr register_field packet_count{0x2c, 0, 32};

// The major must be exactly 1, while the minor only has a lower bound. With a minimum of 1,
// version 1.0 is refused and 1.3 is accepted; version 2.1 is refused whatever the minimum. A null
// core is answered with false before its descriptor is asked for.
bool accepts(const qorl_hw_core* core, uint16_t hardware_id, uint8_t minimum_minor) {
    if (core == nullptr) {
        return false;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    return descriptor->hardware_id == hardware_id && descriptor->major == 1 &&
           descriptor->minor >= minimum_minor;
}

// Taking the pair as a reference to an array of two makes the compiler refuse a single field or an
// array of another length.
int read_text(qorl_hw_core* core, const register_field (&pair)[2], char* buffer, size_t size) {
    return qorl_hw_read_str(core, &pair[0], &pair[1], buffer, size) != 0 ? -1 : 0;
}

}  // namespace

bool qorl_hw_event_collector_1_accepts(const qorl_hw_core* core) {
    // A minimum of 0 lets every minor of major 1 pass, unlike the MTG and the probe, which start
    // at minor 1.
    return accepts(core, hardware_ids::event_collector, 0);
}

bool qorl_hw_mtg_1_accepts(const qorl_hw_core* core) {
    return accepts(core, hardware_ids::mtg, 1);
}

bool qorl_hw_event_probe_1_accepts(const qorl_hw_core* core) {
    return accepts(core, hardware_ids::event_probe, 1);
}

int qorl_hw_event_collector_1_read_name(qorl_hw_core* core, char* buffer, size_t size) {
    return read_text(core, collector_name, buffer, size);
}

int qorl_hw_event_collector_1_read_stream_name(qorl_hw_core* core, char* buffer, size_t size) {
    return read_text(core, collector_stream_name, buffer, size);
}

int qorl_hw_mtg_1_get_ts_width(qorl_hw_core* core, uint8_t* bits) {
    return read_field(core, ts_width, bits);
}

int qorl_hw_event_probe_1_set_id(qorl_hw_core* core, uint8_t id) {
    // The field is 8 bits wide, so every uint8_t id fits without being cut.
    return write_field(core, probe_id, id);
}

int qorl_hw_event_probe_1_get_first_width(qorl_hw_core* core, uint8_t* bits) {
    return read_field(core, first_width, bits);
}

int qorl_hw_event_probe_1_get_second_width(qorl_hw_core* core, uint8_t* bits) {
    return read_field(core, second_width, bits);
}

int qorl_hw_event_probe_1_read_name(qorl_hw_core* core, char* buffer, size_t size) {
    return read_text(core, probe_name, buffer, size);
}

int qorl_hw_event_probe_1_read_collector_name(qorl_hw_core* core, char* buffer, size_t size) {
    return read_text(core, probe_collector_name, buffer, size);
}

int qorl_hw_event_probe_1_get_enable(qorl_hw_core* core, uint8_t* enabled) {
    return read_field(core, enable, enabled);
}

int qorl_hw_event_probe_1_set_enable(qorl_hw_core* core, bool enabled) {
    return qorl_hw_write(core, &enable, enabled ? 1 : 0);
}

// Drop and packet counts are separate register reads, so nothing here ties the two values to the
// same moment.
int qorl_hw_event_probe_1_get_drop_count(qorl_hw_core* core, uint32_t* count) {
    return read_field(core, drop_count, count);
}

int qorl_hw_event_probe_1_get_packet_count(qorl_hw_core* core, uint32_t* count) {
    return read_field(core, packet_count, count);
}

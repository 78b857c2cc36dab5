// The I2C controller (128): runs each command frame that the to-stream bridge
// beside it takes on the bus its parent bridge selects, and queues a read's
// answer on the from-stream bridge beside it, two bytes a received byte:
// status (busy and interrupt flags on every byte, the acknowledge flag on
// the last), data. An address where no device answers gives no answer at
// all: the read waits for ever.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/i2c/bridge.h"
#include "sim/models/i2c/device.h"
#include "sim/models/mm_stream.h"

namespace qorl::sim::i2c {
namespace {

constexpr uint16_t bridge_id = qorl::sim::hardware_id::i2c_bridge;
constexpr uint16_t controller_id = qorl::sim::hardware_id::i2c_controller;
constexpr uint16_t from_st_id = qorl::sim::hardware_id::mm_from_st;

// ---- Command frame and answer ----
constexpr uint8_t command_start = 0x80;
constexpr uint8_t command_stop = 0x40;
constexpr uint8_t command_receive = 0x20;
constexpr uint8_t command_send = 0x10;
constexpr uint8_t command_nack = 0x08;
constexpr uint8_t status_ack = 0x80;
constexpr uint8_t status_busy = 0x40;
constexpr uint8_t status_arbitration_lost = 0x20;
constexpr uint8_t status_irq = 0x01;

// The device that answers at address on bus, or -1. A device behind a
// multiplexer answers while the multiplexer's selection has its channel.
int find_device(const std::vector<device_spec>& specs, bridge_state& state, uint8_t bus,
                uint8_t address, unsigned& offset) {
    for (size_t i = 0; i < specs.size(); ++i) {
        const device_spec& spec = specs[i];
        const bool second = spec.kind->second_address && address == spec.address + 1;
        if (spec.bus != bus || (spec.address != address && !second)) {
            continue;
        }
        if (spec.mux != 0) {
            bool selected = false;
            for (size_t m = 0; m < specs.size(); ++m) {
                if (specs[m].kind->selects && specs[m].bus == bus && specs[m].address == spec.mux &&
                    specs[m].mux == 0 && (state.devices[m].selection >> spec.channel & 1) != 0) {
                    selected = true;
                }
            }
            if (!selected) {
                continue;
            }
        }
        offset = second ? 256 : 0;
        return static_cast<int>(i);
    }
    return -1;
}

core_context* sibling(core_context& core, uint16_t kind) {
    core_context* parent = core.parent();
    if (parent == nullptr) {
        return nullptr;
    }
    for (core_context* other : parent->children()) {
        if (other->config().hardware_id == kind) {
            return other;
        }
    }
    return nullptr;
}

// A frame taken by the controller: run on the selected bus.
void run_frame(core_context& controller, core_context&, const uint8_t* frame, size_t size) {
    core_context* bridge = controller.parent();
    if (bridge == nullptr || bridge->config().hardware_id != bridge_id) {
        return;
    }
    auto* state = bridge->area_as<bridge_state>();
    if (state == nullptr) {
        return;
    }
    ++state->frames;
    state->last_size = static_cast<uint32_t>(std::min(size, sizeof state->last));
    std::memcpy(state->last, frame, state->last_size);
    const std::vector<device_spec> specs = devices_of(bridge->config());
    const uint64_t bus = bridge->get(bus_select);
    if (bus >= bridge->get(bus_count)) {
        return;  // no such bus: nobody answers
    }
    if (bridge->config().param("enable_pin", 0) != 0 && (bridge->get(control_pins) & 1) == 0) {
        return;  // the devices' buffer is off: nobody answers
    }
    std::vector<uint8_t> answer;
    bool silent = false;  // an address nobody answers
    int target = -1;
    unsigned base = 0;
    bool reading = false;
    for (size_t at = 1; at < size;) {
        const uint8_t command = frame[at++];
        if ((command & command_start) != 0) {
            if (at >= size) {
                break;
            }
            const uint8_t address_byte = frame[at++];
            target = find_device(specs, *state, static_cast<uint8_t>(bus), address_byte >> 1, base);
            reading = (address_byte & 1) != 0;
            if (target < 0) {
                silent = true;
            } else if (!reading) {
                state->devices[target].fresh = 1;
            }
        } else if ((command & command_send) != 0) {
            if (at >= size) {
                break;
            }
            const uint8_t byte = frame[at++];
            if (target >= 0 && !reading) {
                specs[target].kind->write(state->devices[target], base, byte);
            }
        } else if ((command & command_receive) != 0) {
            uint8_t status = status_busy | status_irq;
            uint8_t byte = 0;
            if (target >= 0 && reading) {
                byte = specs[target].kind->read(state->devices[target], base);
                const bool last = (command & command_nack) != 0;
                if (last && specs[target].kind->acknowledges) {
                    status |= status_ack;
                }
            }
            answer.push_back(status);
            answer.push_back(byte);
        }
        if ((command & command_stop) != 0) {
            target = -1;
        }
    }
    if (answer.empty() || silent) {
        return;
    }
    if (state->arbitration_lost != 0) {
        if (state->arbitration_lost > 0) {
            --state->arbitration_lost;
        }
        answer[0] |= status_arbitration_lost;
    }
    if (state->long_count != 0) {
        if (state->long_count > 0) {
            --state->long_count;
        }
        for (uint32_t i = 0; i < state->long_bytes; ++i) {
            answer.push_back(i % 2 == 0 ? status_busy | status_irq : 0xee);
        }
    }
    uint64_t visible_at = 0;
    if (state->late_count != 0) {
        if (state->late_count > 0) {
            --state->late_count;
        }
        visible_at = controller.now_us() + uint64_t{state->late_ms} * 1000;
    }
    core_context* from_st = sibling(controller, from_st_id);
    if (from_st != nullptr &&
        qorl::sim::queue_packet(*from_st, answer.data(), answer.size(), visible_at)) {
        ++state->answers;
    }
}

[[maybe_unused]] const bool consumer_registered =
    qorl::sim::register_packet_consumer(controller_id, run_frame);

}  // namespace
}  // namespace qorl::sim::i2c

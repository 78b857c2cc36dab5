// Memory-mapped stream bridges: the to-stream bridge (123) gathers a size,
// a start bit and 32-bit data words into one packet, the first byte in the
// lowest byte of a word, and hands it to the core beside it that takes such
// packets; the from-stream bridge (124) holds the packets queued for it and
// hands one out through its size register and a data word at a time.
//
// Parameters (both): "mtu" (bytes, 512), "data_width" (32), "id_width" (0);
// from-stream "depth" (packets held, 8).
//
// Control requests, to-stream: stuck, clear and status; from-stream: push,
// stuck, clear and status (requests() below; qorl-sim control CORE help lists
// them).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/mm_stream.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t to_st_id = qorl::sim::hardware_id::mm_to_st;
constexpr uint16_t from_st_id = qorl::sim::hardware_id::mm_from_st;

// ---- Both bridges ----
constexpr field mtu{0x10, 0, 16};
// Nine bits from 0x12 run on into bit 0 of 0x13, which is why id_width begins at bit 1 there. The
// two fields together fill the 16 bits at 0x12.
constexpr field data_width{0x12, 0, 9};
constexpr field id_width{0x13, 1, 7};
constexpr field data{0x1c, 0, 32};

// ---- To-stream bridge ----
constexpr field start{0x14, 0, 1};
constexpr field size_in{0x18, 0, 16};

// ---- From-stream bridge ----
constexpr field size_out{0x14, 0, 16};
// Offsets 0x14 and 0x18 mean different things in the two bridges: start bit and size on the
// to-stream side, packet size and open flag on this side. A field of one bridge must not be used
// on the other.
constexpr field open_packet{0x18, 0, 16};

constexpr uint64_t end_of_map = 0x20;
constexpr uint64_t default_mtu = 512;

std::vector<qorl::sim::parameter> common_parameters() {
    return {{"mtu", 16}, {"data_width", 9}, {"id_width", 7}};
}

// The widths are only shown to the driver. The data path moves 32 bits for each access to the data
// register, whatever data_width says.
void show_widths(core_context& context) {
    const core_config& config = context.config();
    context.set(mtu, config.param("mtu", default_mtu));
    context.set(data_width, config.param("data_width", 32));
    context.set(id_width, config.param("id_width", 0));
}

// The floor of 4 keeps room for one whole data word even with an "mtu" of 0. Buffer sizes and cuts
// in both bridges go through this function, so the area layout and the copies agree.
size_t mtu_of(const core_config& config) {
    return std::max<size_t>(config.param("mtu", default_mtu), 4);
}

// A function-local static is built on first use, so a registration made during static
// initialization finds a live table whichever source file is initialized first.
std::map<uint16_t, qorl::sim::packet_consumer>& consumers() {
    static std::map<uint16_t, qorl::sim::packet_consumer> table;
    return table;
}

// ---- To-stream bridge ----

struct to_st_state {
    uint32_t collecting;
    uint32_t size;
    uint32_t words;
    // Above 0 it is the number of packets still to be refused, one less for each. Below 0 it
    // refuses every packet until "clear" or a reset.
    int32_t stuck;
    // Counts every packet that was finished, including those that are also counted in dropped.
    uint32_t packets;
    uint32_t dropped;
    uint32_t stray_words;
    uint32_t last_size;
    // Then the packet being gathered and the last packet sent, MTU bytes each.
};

class to_st_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    // Two buffers of MTU + 4 bytes follow the state. With the default MTU of 512 that is 32 + 2 *
    // 516 = 1064 bytes. The same MTU + 4 is worked out again in take_word, finish and the status
    // request, so a change must be made in all of them.
    size_t area_size(const core_config& config) const override {
        return sizeof(to_st_state) + 2 * (mtu_of(config) + 4);
    }
    std::vector<field> fields(const core_config&) const override {
        return {mtu, data_width, id_width, start, size_in, data};
    }
    // A packet's consumer beside the bridge, and what it touches there (the
    // I2C bridge above, the from-stream bridge beside).
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        return {{qorl::sim::reach_scope::parent, {}}};
    }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return common_parameters();
    }

    void init(core_context& context) override {
        show_widths(context);
        context.set(start, 0);
        if (auto* state = context.area_as<to_st_state>()) {
            *state = to_st_state{};
        }
    }

    void on_write(core_context& context, const field& written, uint64_t value) override {
        auto* state = context.area_as<to_st_state>();
        if (state == nullptr) {
            return;
        }
        // Each write to this address is one more word of the packet, even if it repeats the value
        // before it. The word comes from value, not from the stored register.
        if (written.address == data.address) {
            take_word(context, *state, static_cast<uint32_t>(value));
            return;
        }
        // The size is latched here, so the driver must write size_in before the start bit, and
        // later writes to size_in do not change the packet under way. A start written while a
        // packet is being gathered is ignored.
        if (qorl::sim::overlaps(written, start) && context.get(start) == 1 &&
            state->collecting == 0) {
            state->collecting = 1;
            state->size = static_cast<uint32_t>(context.get(size_in));
            state->words = 0;
            // No data word would ever complete an empty packet, so it is finished at once.
            if (state->size == 0) {
                finish(context, *state);
            }
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::on_area;
        using qorl::sim::request_words;
        return {
            qorl::sim::count_request(
                &to_st_state::stuck, "stuck",
                "the next COUNT packets are never taken: the start bit stays set"),
            {"clear",
             {},
             on_area<to_st_state>(
                 [](core_context& context, to_st_state& state, const request_words&) {
                     // Besides ending the refusals, this is what frees a bridge whose packet was
                     // refused. The counters and the last packet stay.
                     state.stuck = 0;
                     state.collecting = 0;
                     context.set(start, 0);
                     return qorl::sim::ok_reply;
                 }),
             "ends stuck and drops the packet being gathered"},
            {"status",
             {},
             on_area<to_st_state>(
                 [](core_context& context, to_st_state& state, const request_words&) {
                     const size_t room = mtu_of(context.config()) + 4;
                     return qorl::sim::status_text(
                         {{"packets", state.packets},
                          {"dropped", state.dropped},
                          {"stray_words", state.stray_words},
                          {"last", qorl::sim::hex_text(bytes_of(context) + room,
                                                       std::min<size_t>(state.last_size, room))}});
                 }),
             "packets handed on and dropped, stray data words, the last packet"},
        };
    }

  private:
    static uint8_t* bytes_of(core_context& context) {
        return static_cast<uint8_t*>(context.area()) + sizeof(to_st_state);
    }

    static void take_word(core_context& context, to_st_state& state, uint32_t word) {
        // Words count as stray when no packet was started or when the packet already has all its
        // words, as after a refused one.
        if (state.collecting == 0 || state.words * 4 >= state.size) {
            ++state.stray_words;
            return;
        }
        const size_t room = mtu_of(context.config()) + 4;
        uint8_t* packet = bytes_of(context);
        for (uint32_t i = 0; i < 4; ++i) {
            const size_t at = size_t{state.words} * 4 + i;
            // The size register can ask for more than the buffer holds. Such words are still
            // counted, so the packet completes, but their bytes are discarded. With an MTU of 512
            // and a size of 600, 150 words are taken and bytes 516 to 599 are lost.
            if (at < room) {
                packet[at] = static_cast<uint8_t>(word >> (8 * i));
            }
        }
        ++state.words;
        // The last word may be partly used: a size of 6 is complete after two words (8 >= 6), and
        // finish copies only the first 6 bytes.
        if (state.words * 4 >= state.size) {
            finish(context, state);
        }
    }

    // The packet is whole: handed on, unless the bridge is held busy.
    static void finish(core_context& context, to_st_state& state) {
        // A refused packet leaves collecting at 1 as well, so the driver sees a busy bridge and a
        // new start has no effect.
        if (state.stuck != 0) {
            if (state.stuck > 0) {
                --state.stuck;
            }
            return;  // the start bit stays set
        }
        const size_t room = mtu_of(context.config()) + 4;
        const size_t size = std::min<size_t>(state.size, room);
        uint8_t* packet = bytes_of(context);
        // The packet moves to the second buffer, where the status request finds it. The consumer
        // reads it there too, so gathering the next packet does not overwrite it. The next
        // finished packet does.
        std::memcpy(packet + room, packet, size);
        state.last_size = static_cast<uint32_t>(size);
        // The bridge is made idle before the consumer is called, since the consumer is given this
        // core and may look at it or use it.
        state.collecting = 0;
        ++state.packets;
        context.set(start, 0);
        core_context* parent = context.parent();
        if (parent != nullptr) {
            // Only the first sibling, in child order, whose kind has a registered consumer gets
            // the packet. The return skips the dropped count below.
            for (core_context* sibling : parent->children()) {
                auto found = consumers().find(sibling->config().hardware_id);
                if (found != consumers().end()) {
                    found->second(*sibling, context, packet + room, size);
                    return;
                }
            }
        }
        ++state.dropped;
    }
};

// ---- From-stream bridge ----

struct from_st_state {
    // head and count describe a ring of slots: the oldest packet is at head and the next free slot
    // is at (head + count) % depth.
    uint32_t head;
    uint32_t count;
    uint32_t words_read;  // of the head packet
    uint32_t lost;
    uint32_t underruns;
    uint32_t queued;
    uint32_t open_stuck;
    // Then depth slots of {size, visible_at_us, MTU bytes}.
};

struct slot_header {
    uint32_t size;
    uint32_t spare;
    uint64_t visible_at_us;
};

// At least one slot is needed because the ring indexes are taken modulo the depth. Config values
// above 256 are held to 256 to bound the area.
uint32_t depth_of(const core_config& config) {
    return static_cast<uint32_t>(std::clamp<uint64_t>(config.param("depth", 8), 1, 256));
}

// The data part is rounded up to a multiple of 8 so that visible_at_us stays aligned in every
// slot. An MTU of 510 takes 512 bytes, which with the 16-byte header makes 528.
size_t slot_bytes(const core_config& config) {
    return sizeof(slot_header) + (mtu_of(config) + 7) / 8 * 8;
}

// The slots start 8-byte aligned after the state.
constexpr size_t slots_offset = (sizeof(from_st_state) + 7) / 8 * 8;

// The index must already be wrapped to less than the depth; nothing here checks it.
slot_header* slot_of(core_context& context, uint32_t index) {
    auto* base = static_cast<uint8_t*>(context.area()) + slots_offset;
    return reinterpret_cast<slot_header*>(base + index * slot_bytes(context.config()));
}

class from_st_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    size_t area_size(const core_config& config) const override {
        return slots_offset + depth_of(config) * slot_bytes(config);
    }
    std::vector<field> fields(const core_config&) const override {
        return {mtu, data_width, id_width, size_out, open_packet, data};
    }
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto result = common_parameters();
        result.push_back({"depth", 16});
        return result;
    }

    void init(core_context& context) override {
        show_widths(context);
        // The slots keep their old bytes. With count at 0 none of them is read until queue_packet
        // has filled it again.
        if (auto* state = context.area_as<from_st_state>()) {
            *state = from_st_state{};
        }
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& read) override {
        auto* state = context.area_as<from_st_state>();
        if (state == nullptr) {
            return std::nullopt;
        }
        const slot_header* head = visible_head(context, *state);
        if (read.address == size_out.address) {
            // 0 can only mean that no packet is visible, because queue_packet refuses empty
            // packets.
            return head == nullptr ? 0 : head->size;
        }
        if (read.address == open_packet.address) {
            // The condition is the whole "or" expression. A packet counts as open between its
            // first and last data word, so one of 4 bytes or fewer never shows as open.
            return state->words_read != 0 || state->open_stuck != 0 ? 1 : 0;
        }
        if (read.address == data.address) {
            if (head == nullptr) {
                ++state->underruns;
                return 0;
            }
            const auto* bytes = reinterpret_cast<const uint8_t*>(head + 1);
            uint64_t word = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                const size_t at = size_t{state->words_read} * 4 + i;
                if (at < head->size) {
                    word |= uint64_t{bytes[at]} << (8 * i);
                }
            }
            // The read that takes the last word also removes the packet, so the driver must read
            // the size first. For 6 bytes, the second read returns bytes 4 and 5 with zeros above
            // them, then 8 >= 6 moves head on and the next packet starts at word 0.
            if (++state->words_read * 4 >= head->size) {
                state->head = (state->head + 1) % depth_of(context.config());
                --state->count;
                state->words_read = 0;
            }
            return word;
        }
        return std::nullopt;
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::on_area;
        using qorl::sim::request_reply;
        using qorl::sim::request_words;
        return {
            {"push",
             {qorl::sim::argument::text("HEX")},
             on_area<from_st_state>([](core_context& context, from_st_state&,
                                       const request_words& words) -> request_reply {
                 std::vector<uint8_t> bytes;
                 // parse_hex accepts an empty text, so the empty packet is refused separately
                 // here.
                 if (!qorl::sim::parse_hex(words.text(0), bytes) || bytes.empty()) {
                     return words.refusal;
                 }
                 // The kind of core and the size are already right at this point, so a false
                 // result means that no slot is free.
                 return qorl::sim::queue_packet(context, bytes.data(), bytes.size())
                            ? qorl::sim::ok_reply
                            : "error: full\n";
             }),
             "queues a packet"},
            {"stuck",
             {},
             on_area<from_st_state>([](core_context&, from_st_state& state, const request_words&) {
                 state.open_stuck = 1;
                 return qorl::sim::ok_reply;
             }),
             "the packet-open register reads 1 for ever"},
            {"clear",
             {},
             on_area<from_st_state>([](core_context&, from_st_state& state, const request_words&) {
                 // Queued packets and a partly read one are left as they are.
                 state.open_stuck = 0;
                 return qorl::sim::ok_reply;
             }),
             "ends stuck"},
            {"status",
             {},
             on_area<from_st_state>([](core_context&, from_st_state& state, const request_words&) {
                 return qorl::sim::status_text({{"queued", state.count},
                                                {"lost", state.lost},
                                                {"underruns", state.underruns}});
             }),
             "packets queued, lost for want of room, reads of no packet"},
        };
    }

  private:
    static const slot_header* visible_head(core_context& context, const from_st_state& state) {
        if (state.count == 0) {
            return nullptr;
        }
        const slot_header* head = slot_of(context, state.head);
        // Only the oldest packet is looked at. One whose time has not come hides those queued
        // behind it, even if they are due, which keeps the packets in order.
        return head->visible_at_us <= context.now_us() ? head : nullptr;
    }
};

}  // namespace

namespace qorl::sim {

bool parse_hex(std::string_view digits, std::vector<uint8_t>& bytes) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    // The even length also makes digits[i + 1] below valid. An odd length leaves bytes untouched,
    // while a bad digit leaves the pairs decoded before it.
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = value(digits[i]);
        const int low = value(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The shift binds tighter than the "or": "a3" gives 10 << 4 | 3 = 163.
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

bool register_packet_consumer(uint16_t kind, packet_consumer consumer) {
    // A second registration for the same kind replaces the first.
    consumers()[kind] = consumer;
    return true;
}

bool queue_packet(core_context& from_st, const uint8_t* packet, size_t size,
                  uint64_t visible_at_us) {
    // The kind is checked before the area is touched, since another core's area does not hold a
    // from_st_state.
    if (from_st.config().hardware_id != from_st_id || size == 0) {
        return false;
    }
    auto* state = from_st.area_as<from_st_state>();
    const uint32_t depth = depth_of(from_st.config());
    if (state == nullptr) {
        return false;
    }
    if (state->count >= depth) {
        // Only a full ring counts as lost; the refusals above leave the counters alone.
        ++state->lost;
        return false;
    }
    // With a depth of 8, head 6 and 3 packets held, the new one goes to slot 9 % 8 = 1.
    slot_header* slot = slot_of(from_st, (state->head + state->count) % depth);
    // A cut packet is still accepted and returns true; its size register then shows the shortened
    // length.
    const size_t kept = std::min(size, mtu_of(from_st.config()));
    slot->size = static_cast<uint32_t>(kept);
    slot->visible_at_us = visible_at_us;
    // The bytes start right behind the header, where on_read looks for them. The caller's buffer
    // is free for reuse after this copy.
    std::memcpy(slot + 1, packet, kept);
    ++state->count;
    ++state->queued;
    return true;
}

}  // namespace qorl::sim

QORL_SIM_MODEL(to_st_id, to_st_model);
QORL_SIM_MODEL(from_st_id, from_st_model);

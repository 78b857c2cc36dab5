// Alveo management controller (XMC, 475): start-up status, the host mailbox
// and the sensor registers of the card's controller.
//
// STATUS (0x28018) shows bit 0 alone for the first "ready_after" reads, then
// bits 28 and 0 (running); 0xffffffff never comes up. ERROR (0x2801c) holds
// "error". The mailbox lies at HOST_MSG_OFFSET (0x28310, "mailbox_offset")
// + 0x28010. Setting CONTROL (0x28028) bit 5 hands the packet over: the
// controller answers opcode 4 (card information) in the mailbox, sets
// HOST_MSG_ERROR (0x28314) to 1 for any other opcode, and clears bit 5;
// writing bit 1 clears HOST_MSG_ERROR and bit 1. The card information is
// [key][length][value] entries: 0x21 "serial", 0x4B from "mac_range"
// ("COUNT AA:BB:CC:DD:EE:FF", the newer scheme), then 0x22 to 0x25 from
// "macs" (texts separated by spaces, as the controller stores them).
// Sensors (42 max/avg/inst triples from 0x28030 to 0x2842c) start at values that
// follow the record, POWER_GOOD (0x28380) at 0 (good); plain storage else.
//
// Parameters: "ready_after" (0), "error" (0), "mailbox_offset" (0x1000),
// texts "serial" ("XMCSIM0001"), "macs" (none), "mac_range" (none).
//
// Control requests: "host-msg-error VALUE [COUNT]" (the next COUNT packets,
// -1 for ever, are refused with VALUE in HOST_MSG_ERROR), "payload HEX" (the
// card information is these bytes from now on, "empty" none; "payload" alone restores the
// description's), "status" ("status_reads N\nexchanges N\nerror_clears N\n
// overlaps N\n": overlaps counts packets handed over while an answer was
// still unread). STATUS unreadable and bit 5 stuck are the card's read and
// held-field faults.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/models/mm_stream.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t xmc_id = 475;

constexpr field reset{0x20010, 0, 32};
constexpr field status{0x28018, 0, 32};
constexpr field error{0x2801c, 0, 32};
constexpr field control_word{0x28028, 0, 32};
constexpr field host_msg_offset{0x28310, 0, 32};
constexpr field host_msg_error{0x28314, 0, 32};
constexpr field power_good{0x28380, 0, 32};
constexpr uint64_t mailbox_base = 0x28010;
// The maximum of each sensor triple (average at +4, instant at +8).
constexpr uint64_t sensor_maxima[] = {
    0x28030, 0x2803C, 0x28048, 0x28054, 0x28060, 0x2806C, 0x28078, 0x28084, 0x28090,
    0x2809C, 0x280A8, 0x280B4, 0x280C0, 0x280CC, 0x280D8, 0x280E4, 0x280F0, 0x280FC,
    0x28108, 0x28114, 0x28120, 0x2812C, 0x28138, 0x28144, 0x28150, 0x2815C, 0x28168,
    0x28174, 0x28180, 0x2818C, 0x28270, 0x2827C, 0x28288, 0x28294, 0x282A0, 0x282AC,
    0x282B8, 0x282C4, 0x282DC, 0x282E8, 0x282F4, 0x28420};
constexpr uint32_t control_handover = 0x20;
constexpr uint32_t control_clear_error = 0x02;
constexpr size_t payload_most = 4091;

struct xmc_state {
    uint32_t status_reads;
    uint32_t exchanges;
    uint32_t error_clears;
    uint32_t overlaps;
    uint32_t answer_unread;  // words of the last answer not yet read
    uint32_t refuse_value;
    int32_t refuse_count;
    uint32_t payload_set;
    uint32_t payload_size;
    uint8_t payload[payload_most + 1];
};

uint64_t mailbox_offset_of(const core_config& config) {
    return std::min<uint64_t>(config.param("mailbox_offset", 0x1000), 0x100000);
}

// The card information of the description.
std::vector<uint8_t> card_info(const core_config& config) {
    std::vector<uint8_t> info;
    auto entry = [&info](uint8_t key, const std::vector<uint8_t>& value) {
        info.push_back(key);
        info.push_back(static_cast<uint8_t>(std::min<size_t>(value.size(), 255)));
        info.insert(info.end(), value.begin(), value.begin() + std::min<size_t>(value.size(), 255));
    };
    const std::string serial = config.param_text("serial", "XMCSIM0001");
    entry(0x21, std::vector<uint8_t>(serial.begin(), serial.end()));
    std::istringstream range(config.param_text("mac_range", ""));
    unsigned count = 0;
    std::string base;
    if (range >> count >> base) {
        std::vector<uint8_t> value = {static_cast<uint8_t>(count), 0};
        unsigned bytes[6] = {};
        if (std::sscanf(base.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2],
                        &bytes[3], &bytes[4], &bytes[5]) == 6) {
            for (unsigned b : bytes) {
                value.push_back(static_cast<uint8_t>(b));
            }
        }
        entry(0x4b, value);
    }
    std::istringstream macs(config.param_text("macs", ""));
    std::string mac;
    for (uint8_t key = 0x22; key <= 0x25 && macs >> mac; ++key) {
        entry(key, std::vector<uint8_t>(mac.begin(), mac.end()));
    }
    return info;
}

class xmc_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config& config) const override {
        return mailbox_base + mailbox_offset_of(config) + 4 + 4096;
    }
    size_t area_size(const core_config&) const override { return sizeof(xmc_state); }
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return {{"ready_after", 32},
                {"error", 32},
                {"mailbox_offset", 32},
                {"serial", qorl::sim::text_parameter},
                {"macs", qorl::sim::text_parameter},
                {"mac_range", qorl::sim::text_parameter}};
    }

    void init(core_context& context) override {
        auto* state = context.area_as<xmc_state>();
        if (state != nullptr) {
            *state = xmc_state{};
        }
        const core_config& config = context.config();
        context.set(reset, 0);
        context.set(status, 0);
        context.set(error, config.param("error", 0) & 0xffffffff);
        context.set(control_word, 0);
        context.set(host_msg_offset, mailbox_offset_of(config));
        context.set(host_msg_error, 0);
        context.set(power_good, 0);
        // Readings that tell the records apart: instant, average a little
        // lower, maximum higher.
        uint32_t n = 0;
        for (uint64_t max : sensor_maxima) {
            ++n;
            context.set(max, 0, 32, 1100 + n * 10);
            context.set(max + 4, 0, 32, 1000 + n * 10 - 5);
            context.set(max + 8, 0, 32, 1000 + n * 10);
        }
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& what) override {
        auto* state = context.area_as<xmc_state>();
        if (state == nullptr) {
            return std::nullopt;
        }
        if (qorl::sim::overlaps(what, status)) {
            const uint64_t after = context.config().param("ready_after", 0);
            const bool ready = after != 0xffffffff && state->status_reads >= after;
            if (state->status_reads != UINT32_MAX) {
                ++state->status_reads;
            }
            return ready ? 0x10000001 : 0x1;
        }
        const uint64_t box = mailbox_base + context.get(host_msg_offset);
        if (state->answer_unread != 0 && what.address >= box &&
            what.address < box + 4 * uint64_t{state->answer_unread}) {
            if (what.address == box + 4 * uint64_t{state->answer_unread - 1}) {
                state->answer_unread = 0;  // the last word of the answer
            }
        }
        return std::nullopt;
    }

    void on_write(core_context& context, const field& what, uint64_t value) override {
        auto* state = context.area_as<xmc_state>();
        if (state == nullptr || !qorl::sim::overlaps(what, control_word)) {
            return;
        }
        uint64_t word = context.get(control_word);
        if ((value & control_clear_error) != 0) {
            ++state->error_clears;
            context.set(host_msg_error, 0);
            word &= ~uint64_t{control_clear_error};
        }
        if ((word & control_handover) != 0) {
            handle_packet(context, *state);
            word &= ~uint64_t{control_handover};
        }
        context.set(control_word, word);
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument;
        using qorl::sim::argument_kind;
        using qorl::sim::on_area;
        using qorl::sim::request_reply;
        using qorl::sim::request_words;
        return {
            {"host-msg-error",
             {{"VALUE", argument_kind::natural, false, 0, 1, 0xffffffff}, argument::count()},
             on_area<xmc_state>([](core_context&, xmc_state& state, const request_words& words) {
                 state.refuse_value = static_cast<uint32_t>(words.natural(0));
                 state.refuse_count = static_cast<int32_t>(words.integer(1));
                 return qorl::sim::ok_reply;
             }),
             "the next COUNT packets are refused with VALUE in HOST_MSG_ERROR"},
            {"payload",
             {{"HEX|empty", argument_kind::word, true}},
             on_area<xmc_state>(
                 [](core_context&, xmc_state& state, const request_words& words) -> request_reply {
                     const std::string& hex = words.text(0);
                     if (hex.empty()) {
                         state.payload_set = 0;
                         return qorl::sim::ok_reply;
                     }
                     std::vector<uint8_t> bytes;
                     if (hex != "empty" &&
                         (!qorl::sim::parse_hex(hex, bytes) || bytes.size() > payload_most)) {
                         return "error: bad bytes\n";
                     }
                     std::copy(bytes.begin(), bytes.end(), state.payload);
                     state.payload_size = static_cast<uint32_t>(bytes.size());
                     state.payload_set = 1;
                     return qorl::sim::ok_reply;
                 }),
             "the card information from now on (empty: none; alone: the description's)"},
            {"status",
             {},
             on_area<xmc_state>([](core_context&, xmc_state& state, const request_words&) {
                 return qorl::sim::status_text({{"status_reads", state.status_reads},
                                                {"exchanges", state.exchanges},
                                                {"error_clears", state.error_clears},
                                                {"overlaps", state.overlaps}});
             }),
             "STATUS reads, exchanges, error clears, packets handed over while an answer was "
             "unread"},
        };
    }

  private:
    void handle_packet(core_context& context, xmc_state& state) {
        const uint64_t box = mailbox_base + context.get(host_msg_offset);
        if (state.answer_unread != 0) {
            ++state.overlaps;
        }
        state.answer_unread = 0;
        ++state.exchanges;
        if (state.refuse_count != 0) {
            if (state.refuse_count > 0) {
                --state.refuse_count;
            }
            context.set(host_msg_error, state.refuse_value);
            return;
        }
        const uint64_t header = context.get(box, 0, 32);
        if ((header >> 24) != 4) {
            context.set(host_msg_error, 1);
            return;
        }
        std::vector<uint8_t> payload =
            state.payload_set != 0
                ? std::vector<uint8_t>(state.payload, state.payload + state.payload_size)
                : card_info(context.config());
        // A header claims at most 12 bits of length; the words it names are
        // written whatever they hold, so a malformed length reads as such.
        const size_t length = std::min<size_t>(payload.size(), payload_most);
        context.set(box, 0, 32, (uint64_t{4} << 24) | length);
        const size_t words = (length + 3) / 4;
        for (size_t k = 0; k < words; ++k) {
            uint32_t word = 0;
            for (size_t b = 0; b < 4 && 4 * k + b < length; ++b) {
                word |= uint32_t{payload[4 * k + b]} << (8 * b);
            }
            context.set(box + 4 + 4 * k, 0, 32, word);
        }
        state.answer_unread = static_cast<uint32_t>(words + 1);
    }
};

}  // namespace

QORL_SIM_MODEL(xmc_id, xmc_model);

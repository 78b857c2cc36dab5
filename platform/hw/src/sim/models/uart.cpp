// UART (407): a receive and a transmit FIFO of set depth, and a peer on the
// far side of the line. Bytes leave the transmit FIFO one at a time at the
// baud rate (ten bits a byte); the echo peer sends each back into the
// receive FIFO, holding back while it is full, so nothing is lost. Time is
// the card's clock, moved on at every access of the core.
//
// Parameters: "clock_frequency" (Hz, 100000000), "baudrate" (115200),
// "rx_depth" and "tx_depth" (bytes, 16; at most 4096), "peer" (text: "echo",
// the default, "none": the bytes sent are only kept for "sent", or "bmc": the
// Bittware BMC of bittware_bmc.h answers IPMI frames, with its parameters).
//
// Control requests: "send HEX" (the peer sends bytes: they enter the receive
// FIFO as far as it has room), "sent" (the bytes the peer has taken since the
// last "sent", in hexadecimal, at most 4096), "status" ("rx N\ntx N\n
// divisor N\noverruns N\n"); also the BMC's "bmc-..." requests.
#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/bittware_bmc.h"
#include "sim/models/mm_stream.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t uart_id = qorl::sim::hardware_id::muart;

// ---- Clock and flags ----
constexpr field clock_frequency{0x10, 0, 32};
constexpr field baudrate{0x14, 0, 32};
constexpr field rx_empty{0x18, 0, 1};
constexpr field tx_full{0x19, 0, 1};
constexpr field rx_busy{0x1c, 0, 1};
constexpr field tx_busy{0x1d, 0, 1};
constexpr field baudrate_divisor{0x20, 0, 16};

// ---- FIFOs ----
constexpr field rx_pop{0x24, 0, 1};
constexpr field rx_clear{0x24, 1, 1};
constexpr field rx_data{0x25, 0, 8};
constexpr field tx_push{0x26, 0, 1};
constexpr field tx_clear{0x26, 1, 1};
constexpr field tx_data{0x27, 0, 8};
constexpr uint64_t end_of_map = 0x28;

constexpr qorl::sim::reset_value resets[] = {
    {clock_frequency, "clock_frequency", 100000000},
    {baudrate, "baudrate", 115200},
    {baudrate_divisor, nullptr, 0},
};

constexpr uint32_t fifo_most = 4096;

struct fifo {
    uint32_t head;
    uint32_t count;
    uint8_t bytes[fifo_most];

    bool push(uint8_t byte, uint32_t depth) {
        if (count >= depth) {
            return false;
        }
        bytes[(head + count++) % fifo_most] = byte;
        return true;
    }
    uint8_t front() const { return count == 0 ? 0 : bytes[head]; }
    void pop() {
        if (count != 0) {
            head = (head + 1) % fifo_most;
            --count;
        }
    }
};

struct uart_state {
    uint64_t line_free_at_us;  // when the byte on the line has left
    uint32_t overruns;
    fifo rx;
    fifo tx;
    fifo sent;  // what a peer "none" took
    qorl::sim::bmc::bmc_state bmc;
};

uint32_t depth(const core_config& config, const char* name) {
    return static_cast<uint32_t>(std::clamp<uint64_t>(config.param(name, 16), 1, fifo_most));
}

enum class peer_kind { echo, none, bmc };

peer_kind peer_of(const core_config& config) {
    const std::string peer = config.param_text("peer", "echo");
    return peer == "none" ? peer_kind::none : peer == "bmc" ? peer_kind::bmc : peer_kind::echo;
}

bool echo(const core_config& config) {
    return peer_of(config) == peer_kind::echo;
}

class uart_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    size_t area_size(const core_config&) const override { return sizeof(uart_state); }
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }
    uint32_t state_version() const override { return 2; }
    std::vector<field> fields(const core_config&) const override {
        return {clock_frequency, baudrate, rx_empty, tx_full, rx_busy,  tx_busy, baudrate_divisor,
                rx_pop,          rx_clear, rx_data,  tx_push, tx_clear, tx_data};
    }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto result = qorl::sim::parameters_of(resets);
        result.push_back({"rx_depth", 16});
        result.push_back({"tx_depth", 16});
        result.push_back({"peer", qorl::sim::text_parameter});
        for (const auto& parameter : qorl::sim::bmc::parameters()) {
            result.push_back(parameter);
        }
        return result;
    }

    void init(core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        if (auto* state = context.area_as<uart_state>()) {
            // The BMC is not the FPGA's: what it keeps outlives a reset.
            const qorl::sim::bmc::bmc_state bmc = state->bmc;
            *state = uart_state{};
            state->bmc = bmc;
            qorl::sim::bmc::init(state->bmc, context.config());
        }
        show(context);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        auto* state = context.area_as<uart_state>();
        if (state == nullptr) {
            return;
        }
        const core_config& config = context.config();
        advance(context, *state);
        if (qorl::sim::overlaps(written, rx_pop) && context.get(rx_pop) == 1) {
            state->rx.pop();
            context.set(rx_pop, 0);
        }
        if (qorl::sim::overlaps(written, rx_clear) && context.get(rx_clear) == 1) {
            state->rx.count = 0;
            context.set(rx_clear, 0);
        }
        if (qorl::sim::overlaps(written, tx_push) && context.get(tx_push) == 1) {
            const bool was_idle = state->tx.count == 0;
            if (!state->tx.push(static_cast<uint8_t>(context.get(tx_data)),
                                depth(config, "tx_depth"))) {
                ++state->overruns;
            } else if (was_idle) {
                state->line_free_at_us = context.now_us() + byte_us(context);
            }
            context.set(tx_push, 0);
        }
        if (qorl::sim::overlaps(written, tx_clear) && context.get(tx_clear) == 1) {
            state->tx.count = 0;
            context.set(tx_clear, 0);
        }
        advance(context, *state);
        show(context);
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& read) override {
        auto* state = context.area_as<uart_state>();
        if (state == nullptr || read.address < rx_empty.address || read.address > rx_data.address) {
            return std::nullopt;
        }
        // The stored value was taken before this hook: the live one is given.
        advance(context, *state);
        show(context);
        return context.get(read);
    }

    // The UART's own requests, then the BMC's; each first brings the line up
    // to now.
    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::request_reply;
        using qorl::sim::request_words;
        std::vector<qorl::sim::control_request> rows = {
            {"send",
             {qorl::sim::argument::text("HEX")},
             on_line([](core_context& context, uart_state& state,
                        const request_words& words) -> request_reply {
                 std::vector<uint8_t> bytes;
                 if (!qorl::sim::parse_hex(words.text(0), bytes)) {
                     return words.refusal;
                 }
                 size_t taken = 0;
                 while (taken < bytes.size() &&
                        state.rx.push(bytes[taken], depth(context.config(), "rx_depth"))) {
                     ++taken;
                 }
                 show(context);
                 return taken == bytes.size() ? qorl::sim::ok_reply
                                              : "error: receive FIFO full after " +
                                                    std::to_string(taken) + " bytes\n";
             }),
             "the peer sends bytes: they enter the receive FIFO as far as it has room"},
            {"sent",
             {},
             on_line([](core_context&, uart_state& state, const request_words&) -> request_reply {
                 std::string reply;
                 while (state.sent.count != 0) {
                     const uint8_t byte = state.sent.front();
                     reply += qorl::sim::hex_text(&byte, 1);
                     state.sent.pop();
                 }
                 return reply + "\n";
             }),
             "the bytes the peer took since the last sent, in hexadecimal (at most 4096)"},
            {"status",
             {},
             on_line([](core_context& context, uart_state& state,
                        const request_words&) -> request_reply {
                 return qorl::sim::status_text({{"rx", state.rx.count},
                                                {"tx", state.tx.count},
                                                {"divisor", context.get(baudrate_divisor)},
                                                {"overruns", state.overruns}});
             }),
             "bytes in the receive and transmit FIFOs, the divisor, overruns"},
        };
        for (auto& row : qorl::sim::bmc::requests(bmc_of)) {
            rows.push_back(std::move(row));
        }
        return rows;
    }

  private:
    // An action on the UART's state, with the line brought up to now.
    template <typename Act>
    static qorl::sim::request_action on_line(Act act) {
        return qorl::sim::on_area<uart_state>(
            [act](core_context& context, uart_state& state, const qorl::sim::request_words& words) {
                advance(context, state);
                return act(context, state, words);
            });
    }

    static qorl::sim::bmc::bmc_state* bmc_of(core_context& context) {
        auto* state = context.area_as<uart_state>();
        if (state == nullptr) {
            return nullptr;
        }
        advance(context, *state);
        return &state->bmc;
    }

    static uint64_t byte_us(core_context& context) {
        const uint64_t rate = std::max<uint64_t>(context.get(baudrate), 1);
        return std::max<uint64_t>(10 * 1000000 / rate, 1);
    }

    // The bytes whose time on the line has passed reach the peer; the echo
    // peer holds the line while the receive FIFO is full.
    static void advance(core_context& context, uart_state& state) {
        const core_config& config = context.config();
        const uint64_t now = context.now_us();
        const uint64_t step = byte_us(context);
        const peer_kind peer = peer_of(config);
        const bool echoing = peer == peer_kind::echo;
        while (state.tx.count != 0 && state.line_free_at_us <= now) {
            const uint8_t byte = state.tx.front();
            if (peer == peer_kind::bmc) {
                qorl::sim::bmc::take(state.bmc, config, byte, now);
            } else if (echoing) {
                if (!state.rx.push(byte, depth(config, "rx_depth"))) {
                    state.line_free_at_us = now;  // waits for room
                    return;
                }
            } else if (!state.sent.push(byte, fifo_most)) {
                state.sent.pop();
                state.sent.push(byte, fifo_most);
            }
            state.tx.pop();
            state.line_free_at_us += step;
        }
        // The BMC's answers come back at the line's rate while there is room.
        while (peer == peer_kind::bmc) {
            const std::optional<uint8_t> byte = qorl::sim::bmc::due(state.bmc, now);
            if (!byte) {
                break;
            }
            if (!state.rx.push(*byte, depth(config, "rx_depth"))) {
                qorl::sim::bmc::held(state.bmc, now);
                break;
            }
            qorl::sim::bmc::delivered(state.bmc, step);
        }
    }

    static void show(core_context& context) {
        const auto* state = context.area_as<uart_state>();
        if (state == nullptr) {
            return;
        }
        const core_config& config = context.config();
        context.set(rx_empty, state->rx.count == 0);
        context.set(tx_full, state->tx.count >= depth(config, "tx_depth"));
        context.set(rx_busy, echo(config) && state->tx.count != 0);
        context.set(tx_busy, state->tx.count != 0);
        context.set(rx_data, state->rx.front());
    }
};

}  // namespace

QORL_SIM_MODEL(uart_id, uart_model);

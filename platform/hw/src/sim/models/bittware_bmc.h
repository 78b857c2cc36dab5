// The Bittware board management controller on the far side of a UART (407
// with "peer": "bmc"): it takes IPMI Basic Mode serial frames from the line
// (bytes outside a frame ignored) and answers each with a framed, escaped
// message: Read FRU Data, Get Device SDR, Get Sensor Reading, and the OEM get
// and set (enterprise 31512) of parameters 7 (boot image) and 1 (FPGA
// configuration status). What it keeps lives in the UART's state; the boot
// selection persists, also across an accelerator reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/model.h"

namespace qorl::sim::bmc {

constexpr uint32_t out_most = 4096;
constexpr uint32_t request_most = 256;

struct bmc_state {
    uint32_t formatted;
    uint8_t boot_value;     // parameter 7: 0 primary, 1 backup, 4 none
    uint8_t config_status;  // parameter 1: 0 none, 1 primary, 2 backup
    uint8_t in_frame;
    uint8_t escaped;
    uint32_t request_size;
    uint8_t request[request_most];
    uint32_t last_size;
    uint8_t last[request_most];
    uint32_t requests;
    uint32_t lost;  // answers with no room left in the line's queue
    // Answer bytes on their way to the UART's receive FIFO.
    uint32_t out_head;
    uint32_t out_count;
    uint8_t out[out_most];
    uint64_t line_at_us;   // when the next answer byte may arrive
    uint32_t split_after;  // bytes until a split answer's pause (0: none)
    uint64_t split_gap_us;
    // Hooks, each for COUNT answers (-1 for ever).
    int32_t late_count;
    uint32_t late_ms;
    int32_t split_count;
    uint32_t split_ms;
    int32_t code_count;
    uint8_t code;
    int32_t netfn_count;
    int32_t command_count;
    int32_t short_count;
    uint32_t short_bytes;
};

// The parameters the controller reads, beside the UART's.
std::vector<parameter> parameters();

// A new card (a fresh state), or a reset that keeps the controller's state.
void init(bmc_state& state, const core_config& config);

// A byte that left the UART's transmit FIFO at now_us.
void take(bmc_state& state, const core_config& config, uint8_t byte, uint64_t now_us);

// The next answer byte due on the line at now_us, if any; delivered() moves
// on once the UART took it (step_us: a byte's time on the line), held() when
// the receive FIFO had no room: the line waits.
std::optional<uint8_t> due(const bmc_state& state, uint64_t now_us);
void delivered(bmc_state& state, uint64_t step_us);
void held(bmc_state& state, uint64_t now_us);

// The control requests ("bmc-...") of the controller whose state state_of
// finds (nullptr: none).
std::vector<control_request> requests(bmc_state* (*state_of)(core_context&));

}  // namespace qorl::sim::bmc

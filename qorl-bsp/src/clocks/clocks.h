// Register programs of the Si534x clock generator of the Alveo U50 and U55C
// (I2C address 0x68 on bus 0), one per port-speed combination.
//
// NOT VALID FOR A REAL CARD: the register values are placeholders generated
// by rule (see programs.cpp). They keep the programs' layout (preamble, main
// list, postamble, pages, fixed rows, design identifiers) so that the
// sequence of writes is the real one, but the chip vendor's export for each
// clock plan must replace them before a real card is programmed.
#pragma once

#include <cstdint>
#include <span>

#include "cores/i2c.h"

namespace qorl::bsp::clocks {

enum class clock_conf : std::uint32_t {
    u50_1g = 0,
    u50_10g = 1,
    u55c_1g_1g = 2,
    u55c_1g_10g = 3,
    u55c_10g_1g = 4,
    u55c_10g_10g = 5,
};

struct clock_reg_t {
    std::uint32_t address;  // page in bits 8-15, register in bits 0-7
    std::uint32_t value;    // the byte, in bits 0-7
};

inline constexpr std::size_t preamble_size = 3;
inline constexpr std::size_t postamble_size = 5;

// The whole program (preamble, main list, postamble); empty for another value.
std::span<clock_reg_t const> program(clock_conf conf);

// Writes program conf to the chip; std::system_error "Error writing clock I2C
// register" on the first failed write. Another value writes nothing.
void apply_clock_configuration(qorl::v6::i2c::bus& bus, clock_conf conf);

// Forgets every page remembered for the chips (as at process start).
void forget_pages();

}  // namespace qorl::bsp::clocks

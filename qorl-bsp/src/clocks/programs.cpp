// PLACEHOLDER PROGRAMS, NOT VALID FOR A REAL CARD. The real values are the
// chip vendor's register export for each clock plan; these are generated
// from one base list and per-program differences that keep every structural
// rule of the real programs: 3 + 502 (U55C) or 505 (U50) + 5 entries, main
// lists strictly ascending on pages 0x00-0x05 and 0x08-0x0C from 0x0006 to
// 0x0C08, the fixed first and last rows, the design identifier at 0x026B to
// 0x0272, the U50's registers 0x053A-0x053C, and how many values differ
// between programs (32 between the two U50 ones, 5 to 11 between U55C ones).
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "clocks/clocks.h"

namespace qorl::bsp::clocks {

namespace {

constexpr std::size_t u55c_main_size = 502;
constexpr std::uint32_t design_id_first = 0x026B;
constexpr std::size_t design_id_size = 8;

constexpr clock_reg_t preamble[preamble_size] = {{0x0B24, 0xC0}, {0x0B25, 0x00}, {0x0540, 0x01}};
constexpr clock_reg_t postamble[postamble_size] = {
    {0x0514, 0x01}, {0x001C, 0x01}, {0x0540, 0x00}, {0x0B24, 0xC3}, {0x0B25, 0x02}};
constexpr clock_reg_t first_rows[] = {{0x0006, 0x00}, {0x0007, 0x00}, {0x0008, 0x00},
                                      {0x000B, 0x68}, {0x0016, 0x02}, {0x0017, 0xDC}};
constexpr std::uint32_t u50_extra[] = {0x053A, 0x053B, 0x053C};

bool is_page(std::uint32_t page) {
    return page <= 0x05 || (page >= 0x08 && page <= 0x0C);
}

bool fixed(std::uint32_t address) {
    return (address >= design_id_first && address < design_id_first + design_id_size) ||
           (address >= 0x053A && address <= 0x053C);
}

// The registers of the U55C main list between the first rows and the last
// four, spread evenly over the chip's pages.
std::vector<std::uint32_t> middle_addresses() {
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t address = 0x0018; address <= 0x0C01; ++address) {
        if (is_page(address >> 8) && !fixed(address)) {
            candidates.push_back(address);
        }
    }
    constexpr std::size_t wanted = u55c_main_size - std::size(first_rows) - design_id_size - 4;
    std::vector<std::uint32_t> chosen;
    for (std::size_t i = 0; i < wanted; ++i) {
        chosen.push_back(candidates[i * candidates.size() / wanted]);
    }
    for (std::uint32_t address = design_id_first; address < design_id_first + design_id_size;
         ++address) {
        chosen.push_back(address);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::uint32_t base_value(std::uint32_t address) {
    return (address * 37u + 11u) & 0xFFu;
}

// Positions (in the middle addresses) whose values a speed changes: the U50's
// 10G plan, and the U55C's port 0 and port 1 at 10G.
constexpr std::size_t u50_changes = 30;
constexpr std::size_t u55c_port0_changes = 2;
constexpr std::size_t u55c_port1_changes = 4;

std::vector<clock_reg_t> build(clock_conf conf) {
    bool const u50 = conf == clock_conf::u50_1g || conf == clock_conf::u50_10g;
    char const* const names[] = {"U50-1G", "U50-10G", "U551.1", "U551.10", "U5510.1", "U5510.10"};
    std::string_view const name = names[static_cast<std::size_t>(conf)];

    std::vector<std::uint32_t> addresses = middle_addresses();
    if (u50) {
        addresses.insert(addresses.end(), std::begin(u50_extra), std::end(u50_extra));
        std::sort(addresses.begin(), addresses.end());
    }
    std::vector<std::uint32_t> changeable;
    for (std::uint32_t address : addresses) {
        if (!fixed(address)) {
            changeable.push_back(address);
        }
    }
    auto changed = [&](std::size_t first, std::size_t count, std::uint32_t address) {
        for (std::size_t i = 0; i < count; ++i) {
            // Spread over the list, with a stride prime to its length.
            if (changeable[(first + i * 17) % changeable.size()] == address) {
                return true;
            }
        }
        return false;
    };
    unsigned const speeds = static_cast<unsigned>(conf) - 2;  // U55C: port 0 in bit 1

    std::vector<clock_reg_t> entries(std::begin(preamble), std::end(preamble));
    entries.insert(entries.end(), std::begin(first_rows), std::end(first_rows));
    for (std::uint32_t address : addresses) {
        std::uint32_t value = base_value(address);
        if (address >= design_id_first && address < design_id_first + design_id_size) {
            std::size_t const at = address - design_id_first;
            value = at < name.size() ? static_cast<unsigned char>(name[at]) : 0;
        } else if (u50 && conf == clock_conf::u50_10g && changed(0, u50_changes, address)) {
            value ^= 0x5A;
        } else if (!u50 && (speeds & 2) != 0 && changed(0, u55c_port0_changes, address)) {
            value ^= 0x3C;
        } else if (!u50 && (speeds & 1) != 0 && changed(100, u55c_port1_changes, address)) {
            value ^= 0xA5;
        }
        entries.push_back({address, value});
    }
    std::uint32_t const last = u50 ? 0x01 : 0x00;
    entries.push_back({0x0C02, 0x03});
    entries.push_back({0x0C03, last});
    entries.push_back({0x0C07, last});
    entries.push_back({0x0C08, last});
    entries.insert(entries.end(), std::begin(postamble), std::end(postamble));
    return entries;
}

}  // namespace

std::span<clock_reg_t const> program(clock_conf conf) {
    static std::array<std::vector<clock_reg_t>, 6> const programs = {
        build(clock_conf::u50_1g),      build(clock_conf::u50_10g),
        build(clock_conf::u55c_1g_1g),  build(clock_conf::u55c_1g_10g),
        build(clock_conf::u55c_10g_1g), build(clock_conf::u55c_10g_10g),
    };
    auto const index = static_cast<std::size_t>(conf);
    if (index >= programs.size()) {
        return {};
    }
    return programs[index];
}

}  // namespace qorl::bsp::clocks

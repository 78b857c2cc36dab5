// What the firmware's top-level core and flash manager know of the board.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

#include "board/board.h"

namespace qorl::bsp::board {

namespace {

// Reads errno at the time of the call, so call it straight after the failed library call.
[[noreturn]] void fail(char const* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Hexadecimal digits of the start's highest power of 16 at or above it.
unsigned start_width(std::uint64_t start) {
    // log2(0) is minus infinity, and converting that to unsigned is undefined.
    if (start == 0) {
        return 0;
    }
    // One digit holds 4 bits: 0x1002000 has a log2 just above 24, a quarter of that is just above
    // 6, so the width is 7.
    return static_cast<unsigned>(std::ceil(std::log2(static_cast<double>(start)) / 4));
}

}  // namespace

std::string flash_range_text(std::uint64_t start, std::uint64_t size, unsigned width) {
    // An empty section ends where it starts instead of one byte before.
    std::uint64_t const end = size == 0 ? start : start + size - 1;
    char text[64];
    // The width pads the start alone and is a minimum, so a longer start is never cut: start
    // 0x2000, size 0x1000 and width 7 give 0x0002000 - 0x2fff.
    std::snprintf(text, sizeof text, "0x%0*llx - 0x%llx", static_cast<int>(width),
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    return text;
}

std::string clock_frequency_text(std::uint32_t khz) {
    std::ostringstream text;
    // Exactly 1000 stays in kHz; 156250 becomes 156.25 MHz.
    if (khz > 1000) {
        text << static_cast<double>(khz) / 1000 << " MHz";
    } else {
        text << khz << " kHz";
    }
    return text.str();
}

board_info_t board::get_info() {
    board_info_t info;
    std::vector<char> buffer(QORL_HW_TOP_STRLEN_MAX, '\0');
    if (qorl_hw_top_get_device_id(hw_top.get(), buffer.data(), buffer.size()) < 0) {
        fail("Could not get device ID");
    }
    // The length is bounded by the buffer, so an ID that fills it without a NUL is not read past
    // its end.
    info.device_id = std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));

    qorl_hw_top_fpga_serial_id serial{};
    if (qorl_hw_top_get_fpga_serial_id(hw_top.get(), &serial) < 0) {
        fail("Could not get FPGA serial");
    }
    char digits[25] = {};
    if (qorl_hw_top_print_fpga_serial_id(&serial, digits, sizeof digits) < 0) {
        fail("qorl_hw_top_print_fpga_serial_id");
    }
    info.fpga_serial = std::string("0x") + digits;

    if (qorl_hw_top_get_temperature(hw_top.get(), &info.temperature) < 0) {
        fail("Could not get accelerator temperature");
    }
    return info;
}

// The local flash object owns the section records, so it must outlive both loops. A failed listing
// leaves the sections empty and the call goes on, whereas a failed memory or sector size throws.
flash_info_t board::get_flash_info() {
    qorl::v6::flash::flash const reader(root_core);
    flash_info_t info;
    auto listed = reader.get_sections();
    if (!listed.failed) {
        auto const& sections = listed.access_value_or_throw();
        unsigned width = 0;
        // The widest start must be known before the first row is formatted, since all rows share
        // it; an unreadable start is left out.
        for (auto const& section : sections) {
            std::uint64_t start = 0;
            if (qorl_flash_get_section_start_address(section, &start) == 0) {
                width = std::max(width, start_width(start));
            }
        }
        for (auto const& section : sections) {
            char const* name = qorl_flash_get_section_name(section);
            std::uint64_t start = 0;
            std::uint64_t size = 0;
            bool const readable = qorl_flash_get_section_start_address(section, &start) == 0 &&
                                  qorl_flash_get_section_size(section, &size) == 0;
            // An unreadable section still gets its row, with the error as text, and the loop goes
            // on.
            info.sections.emplace_back(name != nullptr ? name : "UNKNOWN",
                                       readable ? flash_range_text(start, size, width)
                                                : "Error reading section start address or size");
        }
    }
    if (qorl_flash_get_memory_size(reader.get(), &info.memory_size) < 0) {
        fail("Unable to retrieve flash memory size");
    }
    if (qorl_flash_get_sector_size(reader.get(), &info.sector_size) < 0) {
        fail("Unable to retrieve flash sector size");
    }
    return info;
}

// Both reads come before anything is added, so if one fails the section stays as it was.
void board::add_memory_init_status(qorl::bsp::section& section) {
    std::uint8_t count = 0;
    if (qorl_hw_top_get_memory_count(hw_top.get(), &count) < 0) {
        fail("Cannot get memory count");
    }
    std::uint32_t mask = 0;
    if (qorl_hw_top_get_memories_init_status(hw_top.get(), &mask) < 0) {
        fail("Cannot get memory statuses");
    }
    if (count == 0) {
        return;
    }
    qorl::bsp::section& memories = section.add_section("Memories status");
    for (unsigned i = 0; i < count; ++i) {
        // The mask has 32 bits but the count can reach 255: the test of i avoids an undefined
        // shift and shows higher memories as not initialized. Mask 0b101 marks memories 0 and 2.
        bool const initialized = i < 32 && (mask >> i & 1u) != 0;
        memories.add_stat("Memory " + std::to_string(i),
                          initialized ? "Initialized" : "Not initialized",
                          initialized ? color::green : color::red);
    }
}

void board::add_clock_info(qorl::bsp::section& section) {
    std::uint32_t khz = 0;
    if (qorl_hw_top_get_clock_frequency(hw_top.get(), &khz) < 0) {
        fail("Could not get clock frequency");
    }
    // Added before the count is read, so the row stays if that read fails.
    section.add_stat("Clock frequency", clock_frequency_text(khz), color::normal);
    std::uint8_t count = 0;
    if (qorl_hw_top_get_clock_count(hw_top.get(), &count) < 0) {
        fail("Could not get clock count");
    }
    section.add_stat("Clock count", count, color::normal);
}

}  // namespace qorl::bsp::board

#include "application.h"

#include <array>
#include <cstring>
#include <iostream>

namespace qorl::v6 {

namespace {

// The pattern from every starting offset: bytes [k, k + span) of it are the
// pattern of a message at an offset congruent to k.
constexpr std::size_t span = 64 * 1024;

std::array<std::uint8_t, span + 256> const& reference() {
    static std::array<std::uint8_t, span + 256> const bytes = [] {
        std::array<std::uint8_t, span + 256> made{};
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = static_cast<std::uint8_t>(i);
        }
        return made;
    }();
    return bytes;
}

}  // namespace

// Copied from the reference: as fast as memcpy.
void fill_pattern(std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::uint8_t const* from = reference().data();
    std::size_t done = 0;
    while (done < size) {
        std::size_t const run = std::min<std::size_t>(span, size - done);
        std::memcpy(data + done, from + (offset + done) % 256, run);
        done += run;
    }
}

bool is_rx_data_valid(SessionConfiguration const& configuration, std::uint64_t offset,
                      const std::uint8_t* data, std::uint32_t size) {
    if (size == 0 || configuration.verify == SessionConfiguration::none) {
        return true;
    }
    if (configuration.verify == SessionConfiguration::first) {
        return data[0] == static_cast<std::uint8_t>(offset);
    }
    std::uint8_t const* expected = reference().data();
    std::size_t done = 0;
    while (done < size) {
        std::size_t const run = std::min<std::size_t>(span, size - done);
        if (std::memcmp(data + done, expected + (offset + done) % 256, run) != 0) {
            return false;
        }
        done += run;
    }
    return true;
}

void print_line(std::string const& line) {
    std::cout << (line + "\n") << std::flush;
}

}  // namespace qorl::v6

// Plain values that the board model, the board types and the management
// controllers exchange.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorl/v6/address.h"

namespace qorl::bsp::board {

enum class boot_image_t : std::uint32_t { none = 0, primary = 1, backup = 2 };

enum class transceiver_speed_t : std::uint32_t { speed_1g = 0, speed_10g = 1 };

// A vendor MAC range: count consecutive addresses from base.
struct mac_addresses_t {
    qorl::v6::mac_address base;
    std::uint64_t count = 0;
};

// One row: a text (number and unit) per column.
struct sensor_t {
    std::string name;
    std::vector<std::string> values;
};

// No columns and no rows: the board has no sensors.
struct sensors_t {
    std::vector<std::string> columns;
    std::vector<sensor_t> sensors;
};

// An operation that a board type lacks, refused before any hardware is
// touched, so that callers can skip it.
class unsupported_feature : public std::runtime_error {
  public:
    explicit unsupported_feature(std::string const& message) : std::runtime_error(message) {}
    explicit unsupported_feature(char const* message) : std::runtime_error(message) {}
};

}  // namespace qorl::bsp::board

// IPMI Basic Mode serial framing over any byte stream: a start byte, the
// message with its special bytes escaped, a stop byte. The caller passes the
// transport as a write or a read function, so the framing knows no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "qorl/hw/v5/result.h"

namespace qorl::bsp::bmc::bittware::ipmi::serial {

constexpr std::uint8_t start_byte = 0xA0;
constexpr std::uint8_t stop_byte = 0xA5;
constexpr std::uint8_t handshake_byte = 0xA6;
constexpr std::uint8_t escape_byte = 0xAA;
constexpr std::uint8_t escape_character = 0x1B;

// Frame positions are counted in 16 bits: at most this many message bytes.
constexpr std::size_t max_data_size = 32766;

// A special byte and the byte that encodes it after the data escape.
extern std::map<std::uint8_t, std::uint8_t> const escape_table;
// Encoded form to special byte.
std::map<std::uint8_t, std::uint8_t> const& unescape_table();

// Writes the bytes and gives the count written, or an error code.
using write_function =
    std::function<qorl::hw::v5::result<std::size_t>(std::uint8_t const* data, std::size_t size)>;
// Gives at once the bytes that were available (0 to size), or an error code.
using read_function =
    std::function<qorl::hw::v5::result<std::size_t>(std::uint8_t* buffer, std::size_t size)>;

// One write of the frame followed by zero bytes up to 2 n + 2; returns the
// frame's length (0 for no data, nothing written). std::system_error "Error
// sending IPMI data": the write's error, EOVERFLOW for more than
// max_data_size bytes, EIO when less than the frame was written.
std::size_t send_data(write_function const& write, std::vector<std::uint8_t> const& data);

// The message of the first frame read, unescaped; reads of 64 bytes at most,
// 100 of them with a pause of 1 ms after each that does not end the frame.
// std::system_error "Cannot read IPMI response" with the read's error;
// std::runtime_error "Cannot find IPMI transaction in response".
std::vector<std::uint8_t> recv_data(read_function const& read);

}  // namespace qorl::bsp::bmc::bittware::ipmi::serial

/*
 * Wraps an IPMI message in an escaped serial frame and recovers one from a byte stream. Sending
 * looks bytes up in escape_table and receiving in its inverse, so a new entry there serves both
 * directions. Neither side keeps state between calls; the transport's result is checked for an
 * error code before its count is read, and failures leave as exceptions.
 */
#include "bmc/bittware/ipmi_serial/ipmi_serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "qorl/log/log.h"
#include "sleep/sleep.h"

namespace qorl::bsp::bmc::bittware::ipmi::serial {

std::map<std::uint8_t, std::uint8_t> const escape_table{
    {start_byte, 0xB0},  {stop_byte, 0xB5},        {handshake_byte, 0xB6},
    {escape_byte, 0xBA}, {escape_character, 0x3B},
};

// Inverts escape_table on the first call and keeps the result. The encoded bytes are distinct, so
// emplace drops no entry; two special bytes sharing a code would leave one undecodable.
std::map<std::uint8_t, std::uint8_t> const& unescape_table() {
    static std::map<std::uint8_t, std::uint8_t> const table = [] {
        std::map<std::uint8_t, std::uint8_t> reverse;
        for (auto const& [byte, encoded] : escape_table) {
            reverse.emplace(encoded, byte);
        }
        return reverse;
    }();
    return table;
}

namespace {

constexpr std::size_t receive_buffer_size = 64;
constexpr int receive_reads = 100;
constexpr std::chrono::milliseconds receive_pause{1};

[[noreturn]] void send_failed(std::error_code error) {
    throw std::system_error(error, "Error sending IPMI data");
}

}  // namespace

std::size_t send_data(write_function const& write, std::vector<std::uint8_t> const& data) {
    if (data.empty()) {
        return 0;
    }
    // Beyond this the 16-bit frame positions would wrap.
    if (data.size() > max_data_size) {
        send_failed(std::error_code(EOVERFLOW, std::generic_category()));
    }
    // Room for the worst case, two places for each byte plus start and stop. For 32766 bytes that
    // is 65534, still within the 16-bit index. The data A0 01 gets 6 places; its frame A0 AA B0 01
    // A5 fills 5 and a zero follows.
    std::vector<std::uint8_t> frame(2 * data.size() + 2, 0);
    std::uint16_t at = 0;
    frame[at++] = start_byte;
    for (std::uint8_t byte : data) {
        auto const escaped = escape_table.find(byte);
        if (escaped != escape_table.end()) {
            frame[at++] = escape_byte;
            frame[at++] = escaped->second;
        } else {
            frame[at++] = byte;
        }
    }
    frame[at++] = stop_byte;
    auto const written = write(frame.data(), frame.size());
    if (written.failed) {
        send_failed(written.error);
    }
    // Padding left unwritten is harmless; a cut frame is not.
    if (written.access_value_or_throw() < at) {
        send_failed(std::error_code(EIO, std::generic_category()));
    }
    return at;
}

std::vector<std::uint8_t> recv_data(read_function const& read) {
    std::vector<std::uint8_t> message;
    std::uint8_t buffer[receive_buffer_size];
    bool inside = false;
    // A data escape that ended a read: its byte comes with the next one.
    bool escape_pending = false;
    for (int reads = 0;;) {
        auto const got = read(buffer, receive_buffer_size);
        if (got.failed) {
            throw std::system_error(got.error, "Cannot read IPMI response");
        }
        std::size_t const count = std::min(got.access_value_or_throw(), receive_buffer_size);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t const byte = buffer[i];
            if (!inside) {
                inside = byte == start_byte;
                continue;
            }
            if (escape_pending) {
                escape_pending = false;
                auto const unescaped = unescape_table().find(byte);
                if (unescaped != unescape_table().end()) {
                    message.push_back(unescaped->second);
                } else {
                    // The unknown code is dropped along with its escape and reading goes on, so
                    // the message comes out shorter instead of the call failing.
                    qorl_log_log(1, __FILE__, __LINE__, "recv_data",
                                 "Invalid IPMI escaped byte: 0x%02x", byte);
                }
                continue;
            }
            if (byte == stop_byte) {
                // The buffer is local, so bytes behind the stop byte do not reach the next call.
                if (i + 1 < count) {
                    qorl_log_log(1, __FILE__, __LINE__, "recv_data",
                                 "Data remains after end of IPMI transaction.");
                }
                return message;
            }
            if (byte == escape_byte) {
                escape_pending = true;
                continue;
            }
            message.push_back(byte);
        }
        qorl::bsp::sleep_for(receive_pause);
        // Reads are counted, not bytes, so empty ones use up the budget too; at most 6400 raw
        // bytes are examined.
        if (++reads >= receive_reads) {
            throw std::runtime_error("Cannot find IPMI transaction in response");
        }
    }
}

}  // namespace qorl::bsp::bmc::bittware::ipmi::serial

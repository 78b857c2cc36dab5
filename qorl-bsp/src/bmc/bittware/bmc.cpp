/*
 * Talks IPMI over a serial line to a board's management controller and turns the answers into a
 * serial number, boot image states and sensor rows. ipmi_request holds the mutex, empties the
 * line, sends one framed message and waits for the answer with its own sequence number. The FRU
 * and OEM methods build on it and check the completion code themselves. get_sensors follows the
 * chain of sensor records from one id to the next, and get_full_sensor_reading applies a record's
 * scaling factors to the raw byte.
 */
#include "bmc/bittware/bmc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include "bmc/bittware/ipmi_serial/ipmi_serial.h"
#include "qorl/log/log.h"
#include "sleep/sleep.h"

namespace qorl::bsp::bmc::bittware {

namespace detail {
std::string hex_size(std::size_t size) {
    char text[24];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
}
}  // namespace detail

namespace {

constexpr std::uint8_t netfn_storage = 0x0A;
constexpr std::uint8_t cmd_read_fru_data = 0x11;
constexpr std::uint8_t netfn_oem = 0x2E;
constexpr std::uint8_t cmd_oem_get = 8;
constexpr std::uint8_t cmd_oem_set = 9;
constexpr std::uint8_t enterprise_number[] = {0x18, 0x7B, 0x00};  // 31512
constexpr std::uint8_t parameter_fpga_config_status = 1;
constexpr std::uint8_t parameter_boot_image = 7;
constexpr std::uint8_t boot_value_primary = 0;
constexpr std::uint8_t boot_value_backup = 1;
constexpr std::uint8_t boot_value_none = 4;
constexpr std::uint64_t write_timeout_ms = 100;
constexpr std::uint16_t last_record = 0xFFFF;
// The record's size is sent as a one-byte count in get_sensor, so the structure must stay within
// 255 bytes.
constexpr std::size_t full_record_size = sizeof(ipmi::sensors::full_sensor_record);
constexpr std::uint8_t name_offset = offsetof(ipmi::sensors::full_sensor_record, id_string);
constexpr std::size_t short_name_most = sizeof(ipmi::sensors::full_sensor_record::id_string);
// The wait for a quiet line is bounded so that a line that never stops
// cannot hold the request.
constexpr std::chrono::milliseconds drain_most{100};
// Start, 8 data bits and stop.
constexpr std::uint64_t bits_per_byte = 10;
// The sequence number travels in the upper six bits of its byte, so it runs from 0 to 63 and then
// starts again at 0.
constexpr std::uint8_t sequence_mask = 0x3F;
// Answers of other requests dropped before this one gives up.
constexpr int stale_answers_most = 16;

std::string code_text(char const* text, std::uint8_t code) {
    return text + std::to_string(code);
}

// Sum modulo 256; start lets a second part continue the sum of the first. An intact area includes
// a byte that brings its sum to 0, as 0x01 + 0xFF = 0x100 leaves 0x00.
std::uint8_t checksum(std::vector<std::uint8_t> const& bytes, std::uint8_t start = 0) {
    std::uint8_t sum = start;
    for (std::uint8_t byte : bytes) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    return sum;
}

// Processes that drive the same controller in turn start at different
// numbers, so that one's late answer is not taken for another's.
std::uint8_t first_sequence() {
    std::random_device source;
    return static_cast<std::uint8_t>(source() & sequence_mask);
}

}  // namespace

bmc::bmc(qorl::hw::v5::core const& core)
    : core_(core), uart_(core_), mutex_("bmc-bittware", core_), sequence_(first_sequence()) {}

// Discards bytes until the line has been silent for the time of one byte, or until drain_most has
// passed. A stale answer that arrives later is left to the sequence check in ipmi_request.
void bmc::drain_line() {
    qorl_uart* const uart = uart_.get();
    std::uint32_t rate = 0;
    if (qorl_uart_get_baudrate(uart, &rate) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot read IPMI response");
    }
    // The floor of 1 avoids a division by zero. Rounding up keeps the silence at least one byte
    // long: at 115200 baud, 10 bits take 86.8 and so 87 microseconds.
    std::uint64_t const bits_per_second = std::max<std::uint32_t>(rate, 1);
    std::chrono::microseconds const byte_time((bits_per_byte * 1'000'000 + bits_per_second - 1) /
                                              bits_per_second);
    auto last = std::chrono::steady_clock::now();
    auto const give_up = last + drain_most;
    for (;;) {
        std::uint8_t stale[64];
        std::int64_t const count = qorl_uart_read(uart, stale, sizeof stale);
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot read IPMI response");
        }
        auto const now = std::chrono::steady_clock::now();
        if (count > 0) {
            last = now;
        } else if (now - last >= byte_time) {
            return;
        }
        if (now >= give_up) {
            return;
        }
        if (count == 0) {
            qorl::bsp::sleep_for(byte_time - (now - last));
        }
    }
}

// Sends one request and returns the completion code and data of its answer. A completion code
// other than 0 is not an error here; the callers check it. Throws when the answer is too short or
// belongs to another net function or command.
ipmi_response_t bmc::ipmi_request(std::uint8_t netfn, std::uint8_t cmd,
                                  std::vector<std::uint8_t> data) {
    qorl::bsp::mutex_guard const guard(mutex_);
    qorl_uart* const uart = uart_.get();
    // An answer that came after its request gave up would be taken for
    // this request's.
    drain_line();
    std::uint8_t const sequence = sequence_;
    // Advanced before anything is sent, so a request that fails still uses up its number and its
    // late answer will not match the next one.
    sequence_ = static_cast<std::uint8_t>((sequence_ + 1) & sequence_mask);
    // Filled in place: GCC 12 at -O3 warns falsely of a list's copy
    // followed by an insert.
    std::vector<std::uint8_t> message(3 + data.size());
    // The low two bits of the first two bytes stay 0. Net function 0x0A goes out as 0x28, and its
    // answer must carry 0x0B in the upper six bits.
    message[0] = static_cast<std::uint8_t>(netfn << 2);
    message[1] = static_cast<std::uint8_t>(sequence << 2);
    message[2] = cmd;
    std::copy(data.begin(), data.end(), message.begin() + 3);
    ipmi::serial::send_data(
        [uart](std::uint8_t const* bytes, std::size_t size) {
            std::int64_t const written = qorl_uart_write_all(uart, bytes, size, write_timeout_ms);
            if (written < 0) {
                return qorl::hw::v5::result<std::size_t>::failure();
            }
            return qorl::hw::v5::result<std::size_t>::success(static_cast<std::size_t>(written));
        },
        message);
    // The framing drops what follows a stop byte in the same read: the line
    // is handed over one frame at a time, so that an answer read together
    // with a stale one is kept.
    std::vector<std::uint8_t> pending;
    // Reads the line when nothing is left over, then hands out bytes up to and including the first
    // stop byte. What follows stays in pending for the next call; at the end of the request it is
    // dropped with pending.
    auto const read = [uart, &pending](std::uint8_t* buffer, std::size_t size) {
        if (pending.empty()) {
            pending.resize(size);
            std::int64_t const got = qorl_uart_read(uart, pending.data(), size);
            if (got < 0) {
                pending.clear();
                return qorl::hw::v5::result<std::size_t>::failure();
            }
            pending.resize(static_cast<std::size_t>(got));
        }
        auto const stop = std::find(pending.begin(), pending.end(), ipmi::serial::stop_byte);
        std::size_t const frame_part = static_cast<std::size_t>(
            stop == pending.end() ? pending.size() : stop - pending.begin() + 1);
        std::size_t const count = std::min(size, frame_part);
        std::copy_n(pending.begin(), count, buffer);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
        return qorl::hw::v5::result<std::size_t>::success(count);
    };
    std::vector<std::uint8_t> response;
    for (int stale = 0;; ++stale) {
        response = ipmi::serial::recv_data(read);
        // An answer too short to hold a sequence number leaves the loop as well and is refused by
        // the size check below.
        if (response.size() < 2 || (response[1] >> 2) == sequence) {
            break;
        }
        qorl_log_log(2, __FILE__, __LINE__, "ipmi_request",
                     "Dropped the IPMI answer of another request: sequence %u, expected %u",
                     static_cast<unsigned>(response[1] >> 2), static_cast<unsigned>(sequence));
        if (stale + 1 >= stale_answers_most) {
            throw std::runtime_error("Cannot find IPMI transaction in response");
        }
    }
    if (response.size() < 4) {
        throw std::runtime_error("Invalid data read from BMC");
    }
    if ((response[0] >> 2) != ((netfn + 1) & 0x3F)) {
        throw std::runtime_error("Invalid IPMI response net function");
    }
    if (response[2] != cmd) {
        throw std::runtime_error("Invalid IPMI response command");
    }
    return {response[3], std::vector<std::uint8_t>(response.begin() + 4, response.end())};
}

// Asks for count bytes from offset, which is sent low byte first: 0x0108 goes out as 0x08 0x01.
// The result can be longer than count if the controller sends more, but not shorter.
std::vector<std::uint8_t> bmc::read_fru_data(std::uint16_t offset, std::uint8_t count) {
    ipmi_response_t const response = ipmi_request(
        netfn_storage, cmd_read_fru_data,
        {0, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8), count});
    if (response.completion_code != 0) {
        throw std::runtime_error(
            code_text("Error reading FRU data. Response code: ", response.completion_code));
    }
    // The count byte, then as many bytes as it announces: a cut answer is
    // refused before any of it is read.
    if (response.data.empty() || response.data[0] < count ||
        response.data.size() - 1 < response.data[0]) {
        throw std::runtime_error("Read less FRU data than expected");
    }
    return {response.data.begin() + 1, response.data.end()};
}

std::vector<std::vector<std::uint8_t>> bmc::read_fru_board_info() {
    std::vector<std::uint8_t> const header = read_fru_data(0, 8);
    if (checksum(header) != 0) {
        throw std::runtime_error("FRU common header checksum failed");
    }
    std::uint8_t const area_units = header[3];
    if (area_units == 0) {
        throw std::runtime_error("FRU board info area is not present");
    }
    // The header gives the area's start in units of 8 bytes: 2 means offset 16.
    std::uint16_t const offset = static_cast<std::uint16_t>(area_units * 8);
    std::vector<std::uint8_t> const head = read_fru_data(offset, 6);
    std::uint8_t const length = head[1];
    // The body is 8 * length - 6 bytes: 32 units give 250, which fits the one-byte count, while 33
    // would give 258 and wrap to 2.
    if (length > 32) {
        throw std::runtime_error("BMC FRU board info area size too big");
    }
    // Shorter than its own 6-byte head: 8 x 0 - 6 would wrap to a count of 250.
    if (length == 0) {
        throw std::runtime_error("BMC FRU board info area incomplete");
    }
    std::vector<std::uint8_t> const body = read_fru_data(static_cast<std::uint16_t>(offset + 6),
                                                         static_cast<std::uint8_t>(8 * length - 6));
    if (checksum(body, checksum(head)) != 0) {
        throw std::runtime_error("FRU board area info checksum failed");
    }
    std::vector<std::vector<std::uint8_t>> fields;
    for (std::size_t at = 0;;) {
        // An area that ends before its end marker.
        if (at >= body.size()) {
            throw std::runtime_error("Error parsing FRU variable length field");
        }
        std::uint8_t const type_length = body[at++];
        // The end marker is tested first, since its low six bits would otherwise read as a length
        // of 1.
        if (type_length == 0xC1) {
            break;
        }
        // The low six bits are the length: 0xC5 announces 5 bytes. A length of 0 adds an empty
        // field, which keeps the positions of the later fields right.
        std::size_t const size = type_length & 0x3F;
        if (at + size > body.size()) {
            throw std::runtime_error("Error parsing FRU variable length field");
        }
        fields.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at),
                            body.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return fields;
}

// The serial is the third field, so two fields must precede it, even if they are empty.
std::string bmc::get_serial() {
    std::vector<std::vector<std::uint8_t>> const fields = read_fru_board_info();
    if (fields.size() < 3) {
        throw std::runtime_error("BMC FRU board info area incomplete");
    }
    return {fields[2].begin(), fields[2].end()};
}

ipmi_response_t bmc::ipmi_request_bittware_oem(std::uint8_t cmd, std::vector<std::uint8_t> data) {
    // The enterprise number leads the data of an OEM request, and its three bytes are expected
    // back at the start of the answer.
    std::vector<std::uint8_t> request(std::begin(enterprise_number), std::end(enterprise_number));
    request.insert(request.end(), data.begin(), data.end());
    ipmi_response_t response = ipmi_request(netfn_oem, cmd, std::move(request));
    if (response.data.size() <= 2) {
        throw std::runtime_error("Incomplete IPMI OEM command response received from BMC");
    }
    // The size is at least 3 here, so exactly the three echoed bytes are removed and a value, if
    // there is one, moves to position 0.
    std::size_t const echoed = std::min<std::size_t>(3, response.data.size());
    response.data.erase(response.data.begin(),
                        response.data.begin() + static_cast<std::ptrdiff_t>(echoed));
    return response;
}

namespace {

// A get answer must carry its value after the echo.
std::uint8_t oem_value(ipmi_response_t const& response) {
    if (response.data.empty()) {
        throw std::runtime_error("Incomplete IPMI OEM command response received from BMC");
    }
    return response.data[0];
}

}  // namespace

boot_image_t bmc::get_boot_image() {
    ipmi_response_t const response = ipmi_request_bittware_oem(cmd_oem_get, {parameter_boot_image});
    if (response.completion_code != 0) {
        throw std::runtime_error(
            code_text("Error requesting boot image. Response code: ", response.completion_code));
    }
    switch (oem_value(response) & 7) {
        case boot_value_primary:
            return boot_image_t::primary;
        case boot_value_backup:
            return boot_image_t::backup;
        case boot_value_none:
            return boot_image_t::none;
        default:
            throw std::runtime_error("Unknown boot image value received from BMC");
    }
}

void bmc::set_boot_image(boot_image_t image) {
    std::uint8_t value = boot_value_none;
    if (image == boot_image_t::primary) {
        value = boot_value_primary;
    } else if (image == boot_image_t::backup) {
        value = boot_value_backup;
    }
    ipmi_response_t const response =
        ipmi_request_bittware_oem(cmd_oem_set, {parameter_boot_image, value});
    if (response.completion_code != 0) {
        throw std::runtime_error(
            code_text("Error setting boot image. Response code: ", response.completion_code));
    }
}

boot_image_t bmc::get_fpga_config_status() {
    ipmi_response_t const response =
        ipmi_request_bittware_oem(cmd_oem_get, {parameter_fpga_config_status});
    if (response.completion_code != 0) {
        throw std::runtime_error(
            code_text("Error requesting FPGA configuration status. Response code: ",
                      response.completion_code));
    }
    std::uint8_t const value = oem_value(response);
    if (value > 2) {
        throw std::runtime_error("Unknown FPGA configuration status value received from BMC");
    }
    // This parameter uses the values 0 to 2, unlike the boot image with its 4 for none, so the
    // cast depends on the order of the enumerators of boot_image_t.
    return static_cast<boot_image_t>(value);
}

// Returns the sensor's row and the id of the next record. It takes two requests, or three when the
// name does not fit the record.
std::pair<qorl::bsp::board::sensor_t, std::uint16_t> bmc::get_sensor(std::uint16_t record_id) {
    using namespace ipmi::sensors;
    auto const sdr = ipmi_request(get_device_sdr<full_sensor_record>{
        0, record_id, 0, static_cast<std::uint8_t>(full_record_size)});
    full_sensor_record const& record = sdr.record;
    if (record.record_type != 1) {
        throw std::runtime_error("Only full sensor records are supported");
    }
    // The low six bits give the name's length, up to 63. A name longer than id_string is fetched
    // from its offset in the record by a request of its own.
    std::size_t const length = record.id_string_type_length & 0x3F;
    std::string name;
    if (length <= short_name_most) {
        name.assign(record.id_string, length);
    } else {
        auto const long_name = ipmi_request(
            get_device_sdr<char[256]>{0, record_id, name_offset, static_cast<std::uint8_t>(length)},
            length + 2);
        name.assign(long_name.record, length);
    }
    auto const reading = ipmi_request(get_sensor_reading{record.sensor_number});
    return {qorl::bsp::board::sensor_t{name, {get_full_sensor_reading(record, reading)}},
            sdr.next_record_id};
}

qorl::bsp::board::sensors_t bmc::get_sensors() {
    qorl::bsp::board::sensors_t result;
    result.columns = {"Value"};
    // A chain that comes back to a record already read would never end.
    std::set<std::uint16_t> seen;
    // Starts at id 0 and follows each record's next id until 0xFFFF. One sensor that fails ends
    // the whole listing, since the exception from get_sensor passes through.
    for (std::uint16_t record_id = 0; record_id != last_record;) {
        if (!seen.insert(record_id).second) {
            throw std::runtime_error("Invalid SDR record chain received from BMC");
        }
        auto [row, next] = get_sensor(record_id);
        result.sensors.push_back(std::move(row));
        record_id = next;
    }
    return result;
}

namespace ipmi::sensors {

// Reads value as a ones' complement number of the given width; it must have no bits set above that
// width. With 8 bits 0xFE gives 254 + 1 - 256 = -1.
int compl1(std::uint16_t value, std::uint8_t bits) {
    if ((value >> (bits - 1) & 1) != 0) {
        return static_cast<int>(value) + 1 - (1 << bits);
    }
    return value;
}

// The same in two's complement: 0xFE in 8 bits gives 254 - 256 = -2, and 0x3FF in 10 bits gives
// -1.
int compl2(std::uint16_t value, std::uint8_t bits) {
    if ((value >> (bits - 1) & 1) != 0) {
        return static_cast<int>(value) - (1 << bits);
    }
    return value;
}

namespace {

char const* unit_text(std::uint8_t unit) {
    static char const* const texts[] = {"", "°C", "°F", "K", "V", "A", "W"};
    return unit < std::size(texts) ? texts[unit] : "?";
}

char const* rate_text(std::uint8_t rate) {
    static char const* const texts[] = {"", "/us", "/ms", "/s", "/min", "/h", "/day"};
    if (rate >= std::size(texts)) {
        throw std::runtime_error("Invalid sensor rate unit");
    }
    return texts[rate];
}

// Applies the record's curve to the scaled value y; code 0 leaves it as it is. Codes from 12 up
// are refused, with a message of its own for 0x70.
double linearize(std::uint8_t function, double y) {
    switch (function) {
        case 0:
            return y;
        case 1:
            return std::log(y);
        case 2:
            return std::log10(y);
        case 3:
            return std::log2(y);
        case 4:
            return std::exp(y);
        case 5:
            return std::pow(10.0, y);
        case 6:
            return std::pow(2.0, y);
        case 7:
            return 1.0 / y;
        case 8:
            return y * y;
        case 9:
            return y * y * y;
        case 10:
            return std::sqrt(y);
        case 11:
            return std::pow(y, 1.0 / 3.0);
        case 0x70:
            throw std::runtime_error("Unsupported OEM linearization function for sensor");
        default:
            throw std::runtime_error("Unsupported linearization function for sensor");
    }
}

}  // namespace

// sensor_units_1 is a packed byte: bits 7 and 6 give the number format of the raw reading, 5 to 3
// the rate, 2 and 1 the use of the modifier unit, and bit 0 a percent sign.
std::string get_full_sensor_reading(full_sensor_record const& record,
                                    get_sensor_reading::response_t const& reading) {
    if ((reading.flags >> 5 & 1) != 0) {
        return "Unavailable";
    }
    std::string const base = unit_text(record.base_unit);
    std::string const modifier = unit_text(record.modifier_unit);
    int x = reading.reading;
    switch (record.sensor_units_1 >> 6) {
        case 0:
            break;
        case 1:
            x = compl1(reading.reading, 8);
            break;
        case 2:
            x = compl2(reading.reading, 8);
            break;
        default:
            throw std::runtime_error("Unsupported non-analog sensor");
    }
    // The factor is ten bits wide, with its top two bits kept in the upper end of another byte:
    // m_low 0xFF with 0xC0 gives 0x3FF, which is -1.
    int const m =
        compl2(static_cast<std::uint16_t>(record.m_low | (record.m_high_tolerance >> 6) << 8), 10);
    int const b =
        compl2(static_cast<std::uint16_t>(record.b_low | (record.b_high_accuracy >> 6) << 8), 10);
    // Two signed four-bit exponents share a byte: 0xE0 gives k1 = 0 and k2 = 14 - 16 = -2. With m
    // = 2, x = 50 and b = 0, y is 100 * 0.01 = 1.
    int const k1 = compl2(record.exponents & 0x0F, 4);
    int const k2 = compl2(record.exponents >> 4, 4);
    double const y = (m * x + b * std::pow(10.0, k1)) * std::pow(10.0, k2);
    double const value = linearize(record.linearization & 0x7F, y);

    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value;
    // No space is added when there is no base unit, so a plain percentage reads "45.00%".
    if (!base.empty()) {
        text << ' ';
    }
    switch (record.sensor_units_1 >> 1 & 3) {
        case 0:
            text << base;
            break;
        case 1:
            text << base << '/' << modifier;
            break;
        case 2:
            text << base << '*' << modifier;
            break;
        default:
            throw std::runtime_error("Invalid sensor unit format");
    }
    text << rate_text(record.sensor_units_1 >> 3 & 7);
    if ((record.sensor_units_1 & 1) != 0) {
        text << '%';
    }
    return text.str();
}

}  // namespace ipmi::sensors

}  // namespace qorl::bsp::bmc::bittware

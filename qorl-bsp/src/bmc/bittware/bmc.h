// The board management controller (BMC) of the Bittware XUP-P3R and XUP-VV8
// cards, reached by IPMI messages framed over the FPGA's UART: the board
// serial from the FRU board information, the sensors of the SDR repository,
// and the boot image and FPGA configuration status through the vendor's OEM
// commands. Each request and its answer hold the named lock "bmc-bittware",
// so that processes never interleave on the UART.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "board/types.h"
#include "cores/uart.h"
#include "mutex/mutex.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp::bmc::bittware {

// The numbering of qorl::bsp::board::boot_image_t.
enum class boot_image_t : std::uint32_t { none = 0, primary = 1, backup = 2 };

struct ipmi_response_t {
    std::uint8_t completion_code = 0;
    std::vector<std::uint8_t> data;
};

namespace ipmi::sensors {

#pragma pack(push, 1)
// SDR Full Sensor Record (record type 01h) of IPMI v2.0.
struct full_sensor_record {
    std::uint16_t record_id;
    std::uint8_t sdr_version;
    std::uint8_t record_type;
    std::uint8_t record_length;
    std::uint8_t owner_id;
    std::uint8_t owner_lun;
    std::uint8_t sensor_number;
    std::uint8_t entity_id;
    std::uint8_t entity_instance;
    std::uint8_t sensor_initialization;
    std::uint8_t sensor_capabilities;
    std::uint8_t sensor_type;
    std::uint8_t event_reading_type;
    std::uint16_t assertion_mask;
    std::uint16_t deassertion_mask;
    std::uint16_t reading_mask;
    std::uint8_t sensor_units_1;  // 7..6 analog format, 5..3 rate, 2..1 modifier use, 0 percent
    std::uint8_t base_unit;
    std::uint8_t modifier_unit;
    std::uint8_t linearization;  // 6..0
    std::uint8_t m_low;
    std::uint8_t m_high_tolerance;  // 7..6: M bits 9..8
    std::uint8_t b_low;
    std::uint8_t b_high_accuracy;  // 7..6: B bits 9..8
    std::uint8_t accuracy_direction;
    std::uint8_t exponents;  // 7..4 K2 (result), 3..0 K1 (B)
    std::uint8_t analog_characteristics;
    std::uint8_t nominal_reading;
    std::uint8_t normal_maximum;
    std::uint8_t normal_minimum;
    std::uint8_t sensor_maximum;
    std::uint8_t sensor_minimum;
    std::uint8_t thresholds[6];
    std::uint8_t hysteresis[2];
    std::uint8_t reserved[2];
    std::uint8_t oem;
    std::uint8_t id_string_type_length;  // 5..0 length
    char id_string[16];
};
#pragma pack(pop)
static_assert(sizeof(full_sensor_record) == 64);

// Get Device SDR: reservation, record and the part of it to read.
template <typename T>
struct get_device_sdr {
    static constexpr std::uint8_t netfn = 0x04;
    static constexpr std::uint8_t cmd = 0x21;
#pragma pack(push, 1)
    struct response_t {
        std::uint16_t next_record_id;
        T record;
    };
#pragma pack(pop)

    std::uint16_t reservation_id = 0;
    std::uint16_t record_id = 0;
    std::uint8_t offset = 0;
    std::uint8_t count = 0;

    std::vector<std::uint8_t> bytes() const {
        return {static_cast<std::uint8_t>(reservation_id),
                static_cast<std::uint8_t>(reservation_id >> 8),
                static_cast<std::uint8_t>(record_id),
                static_cast<std::uint8_t>(record_id >> 8),
                offset,
                count};
    }
};
static_assert(sizeof(get_device_sdr<full_sensor_record>::response_t) == 66);
static_assert(sizeof(get_device_sdr<char[256]>::response_t) == 258);

struct get_sensor_reading {
    static constexpr std::uint8_t netfn = 0x04;
    static constexpr std::uint8_t cmd = 0x2D;
#pragma pack(push, 1)
    struct response_t {
        std::uint8_t reading;
        std::uint8_t flags;  // bit 5: reading unavailable
        std::uint8_t threshold;
    };
#pragma pack(pop)

    std::uint8_t sensor_number = 0;

    std::vector<std::uint8_t> bytes() const {
        return {sensor_number};
    }
};
static_assert(sizeof(get_sensor_reading::response_t) == 3);

// A bits-wide field read as one's and as two's complement.
int compl1(std::uint16_t value, std::uint8_t bits);
int compl2(std::uint16_t value, std::uint8_t bits);

// The reading as text after the record's conversion: value with 2 decimals,
// then its unit; "Unavailable" when the BMC flags it so.
std::string get_full_sensor_reading(full_sensor_record const& record,
                                    get_sensor_reading::response_t const& reading);

}  // namespace ipmi::sensors

class bmc {
  public:
    // The first UART below core; nothing is sent. std::system_error "Failed
    // to create UART subsystem" without one.
    explicit bmc(qorl::hw::v5::core const& core);
    bmc(bmc&&) noexcept = default;
    bmc& operator=(bmc&&) noexcept = default;

    // One request and its response; the completion code is the caller's.
    ipmi_response_t ipmi_request(std::uint8_t netfn, std::uint8_t cmd,
                                 std::vector<std::uint8_t> data);

    // A typed request: a zero completion code and a response of exactly the
    // response type's size (or size, when given).
    template <typename T>
    typename T::response_t ipmi_request(T const& request,
                                        std::optional<std::size_t> size = std::nullopt);

    // At least count bytes, all that the answer holds; "Read less FRU data
    // than expected" for fewer, or fewer than its count byte announces.
    std::vector<std::uint8_t> read_fru_data(std::uint16_t offset, std::uint8_t count);
    // The fields of the FRU board information area, in order.
    std::vector<std::vector<std::uint8_t>> read_fru_board_info();
    std::string get_serial();

    // OEM request of the vendor (enterprise 31512); the echoed enterprise
    // number is dropped from the response.
    ipmi_response_t ipmi_request_bittware_oem(std::uint8_t cmd, std::vector<std::uint8_t> data);
    boot_image_t get_boot_image();
    void set_boot_image(boot_image_t image);
    boot_image_t get_fpga_config_status();

    // The row of one SDR record and the identifier of the next.
    std::pair<qorl::bsp::board::sensor_t, std::uint16_t> get_sensor(std::uint16_t record_id);
    qorl::bsp::board::sensors_t get_sensors();

    // The sequence number (6 bits) of the next request; its answer must
    // carry it back.
    std::uint8_t next_sequence() const { return sequence_; }

  private:
    // Takes what the line still brings until it has been quiet for one
    // byte's time at its rate.
    void drain_line();

    qorl::hw::v5::core core_;
    qorl::v6::uart::uart uart_;
    qorl::bsp::mutex mutex_;
    std::uint8_t sequence_ = 0;
};

namespace detail {
// Lower-case hexadecimal digits of a size.
std::string hex_size(std::size_t size);
}  // namespace detail

template <typename T>
typename T::response_t bmc::ipmi_request(T const& request, std::optional<std::size_t> size) {
    static_assert(std::is_trivially_copyable_v<typename T::response_t>);
    ipmi_response_t const response = ipmi_request(T::netfn, T::cmd, request.bytes());
    if (response.completion_code != 0) {
        throw std::runtime_error("IPMI transaction error. Response code: " +
                                 std::to_string(response.completion_code));
    }
    std::size_t const expected = size.value_or(sizeof(typename T::response_t));
    if (response.data.size() != expected) {
        throw std::runtime_error("Size mismatch in IPMI response: expected 0x" +
                                 detail::hex_size(expected) + ", got 0x" +
                                 detail::hex_size(response.data.size()));
    }
    typename T::response_t result{};
    std::memcpy(&result, response.data.data(),
                std::min(response.data.size(), sizeof(typename T::response_t)));
    return result;
}

}  // namespace qorl::bsp::bmc::bittware

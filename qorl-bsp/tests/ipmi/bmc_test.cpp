// The Bittware BMC over the simulated card's UART: FRU serial, the SDR walk
// and its conversions, the OEM boot image across processes, and answers the
// controller gets wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bmc/bittware/bmc.h"
#include "bmc/bittware/ipmi_serial/ipmi_serial.h"
#include "boards.h"
#include "checks.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

namespace bittware = qorl::bsp::bmc::bittware;
namespace sensors = qorl::bsp::bmc::bittware::ipmi::sensors;
using qorl::bsp::testing::message_of;
using qorl::bsp::testing::root_of;

// A card of one UART whose BMC has these parameters (JSON members).
std::string bmc_board(std::string const& params) {
    return R"({"accelerators": [{"name": "sim0", "uid": "bmc-0000", "mmios": [{"name": "bar0",
      "uid": "bmc-0000-bar0", "root": {"id": "root", "hwid": 1, "children": [
      {"id": "uart", "hwid": 407, "base": "0x1000", "size": "0x100",
       "params": {"peer": "bmc")" +
           (params.empty() ? "" : ", " + params) + "}}]}}]}]}";
}

unsigned requests(std::string const& core = "uart") {
    std::string const status = qorl::testing::control(core, "bmc-status");
    return static_cast<unsigned>(std::stoul(status.substr(status.find("requests ") + 9)));
}

class default_bmc : public qorl::testing::sim_test {
  protected:
    bittware::bmc bmc_{root_of(0)};
};

TEST_F(default_bmc, serial_in_three_requests_and_the_sensor_walk) {
    EXPECT_EQ(bmc_.get_serial(), "QSIM0001");
    EXPECT_EQ(requests(), 3u);

    auto const list = bmc_.get_sensors();
    EXPECT_EQ(list.columns, std::vector<std::string>{"Value"});
    ASSERT_EQ(list.sensors.size(), 3u);
    EXPECT_EQ(list.sensors[0].name, "FPGA Temp");
    EXPECT_EQ(list.sensors[0].values, std::vector<std::string>{"45.00 °C"});
    EXPECT_EQ(list.sensors[1].name, "12V Input");
    EXPECT_EQ(list.sensors[1].values, std::vector<std::string>{"12.10 V"});
    // A 20-character name takes a second SDR request of its own.
    EXPECT_EQ(list.sensors[2].name, "Board Inlet Temp Max");
    EXPECT_EQ(list.sensors[2].values, std::vector<std::string>{"Unavailable"});
    EXPECT_EQ(requests(), 3u + 2 + 2 + 3);
}

TEST_F(default_bmc, boot_image_set_in_one_process_is_read_in_another) {
    EXPECT_EQ(bmc_.get_boot_image(), bittware::boot_image_t::primary);
    EXPECT_EQ(bmc_.get_fpga_config_status(), bittware::boot_image_t::primary);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        try {
            bittware::bmc(root_of(0)).set_boot_image(bittware::boot_image_t::backup);
            status = 0;
        } catch (...) {
        }
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // OEM set (net function 0x2E, command 9) of parameter 7 to 1; the
    // sequence number is the child's own.
    std::string const set = qorl::testing::control("uart", "bmc-last");
    EXPECT_EQ(set.substr(0, 3) + set.substr(6), "b8 09 18 7b 00 07 01\n");
    EXPECT_EQ(bmc_.get_boot_image(), bittware::boot_image_t::backup);
    std::uint8_t const sequence = bmc_.next_sequence();
    bmc_.set_boot_image(bittware::boot_image_t::none);
    char expected[40];
    std::snprintf(expected, sizeof expected, "b8 %02x 09 18 7b 00 07 04\n", sequence << 2);
    EXPECT_EQ(qorl::testing::control("uart", "bmc-last"), expected);
    EXPECT_EQ(bmc_.get_boot_image(), bittware::boot_image_t::none);
}

TEST_F(default_bmc, answers_the_controller_gets_wrong) {
    struct row {
        char const* hook;
        char const* expected;
    };
    row const rows[] = {
        {"bmc-short 40", "Size mismatch in IPMI response: expected 0x42, got 0x28"},
        {"bmc-code 193", "IPMI transaction error. Response code: 193"},
        {"bmc-netfn", "Invalid IPMI response net function"},
        {"bmc-command", "Invalid IPMI response command"},
    };
    for (row const& r : rows) {
        EXPECT_EQ(qorl::testing::control("uart", r.hook), "ok\n");
        EXPECT_EQ(message_of([&] { bmc_.get_sensor(0); }), r.expected) << r.hook;
    }
    EXPECT_EQ(qorl::testing::control("uart", "bmc-code 193"), "ok\n");
    EXPECT_EQ(message_of([&] { bmc_.get_serial(); }), "Error reading FRU data. Response code: 193");
    // An OEM answer without its echo is incomplete whatever its code.
    EXPECT_EQ(qorl::testing::control("uart", "bmc-code 204"), "ok\n");
    EXPECT_EQ(message_of([&] { bmc_.get_boot_image(); }),
              "Incomplete IPMI OEM command response received from BMC");
    // The echo but no value.
    EXPECT_EQ(qorl::testing::control("uart", "bmc-short 3"), "ok\n");
    EXPECT_EQ(message_of([&] { bmc_.get_fpga_config_status(); }),
              "Incomplete IPMI OEM command response received from BMC");
    // A split answer still arrives whole.
    EXPECT_EQ(qorl::testing::control("uart", "bmc-split 20 3"), "ok\n");
    EXPECT_EQ(bmc_.get_serial(), "QSIM0001");
}

TEST_F(default_bmc, a_late_answer_is_not_taken_by_the_next_request) {
    // The answer held until its request has given up, however slow the
    // machine, then let go.
    EXPECT_EQ(qorl::testing::control("uart", "bmc-late 3600000"), "ok\n");
    EXPECT_EQ(message_of([&] { bmc_.ipmi_request(sensors::get_sensor_reading{1}); }),
              "Cannot find IPMI transaction in response");
    EXPECT_EQ(qorl::testing::control("uart", "bmc-release"), "ok\n");
    // Wait until the late answer (9 bytes) has reached the receive FIFO.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (qorl::testing::control("uart", "status").find("rx 9\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(qorl::testing::control("uart", "status").find("rx 9\n"), std::string::npos);
    // The second sensor's reading, not the first's that came late.
    EXPECT_EQ(bmc_.ipmi_request(sensors::get_sensor_reading{2}).reading, 121);
}

// Answers that came after their requests gave up, queued behind a full
// receive FIFO, are not taken by the requests after them.
TEST_F(default_bmc, late_answers_queued_behind_a_full_fifo_are_left_behind) {
    // The first answer, and the three queued behind it, held until every
    // request has given up, however slow the machine.
    EXPECT_EQ(qorl::testing::control("uart", "bmc-late 3600000 1"), "ok\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(message_of([&] { bmc_.get_boot_image(); }),
                  "Cannot find IPMI transaction in response");
        EXPECT_EQ(message_of([&] { bmc_.get_fpga_config_status(); }),
                  "Cannot find IPMI transaction in response");
    }
    EXPECT_EQ(qorl::testing::control("uart", "bmc-release"), "ok\n");
    // The four answers are more than the 16-byte FIFO holds.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (qorl::testing::control("uart", "status").find("rx 16\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(qorl::testing::control("uart", "status").find("rx 16\n"), std::string::npos)
        << qorl::testing::control("uart", "status");
    bmc_.set_boot_image(bittware::boot_image_t::backup);
    EXPECT_EQ(bmc_.get_fpga_config_status(), bittware::boot_image_t::primary);
    EXPECT_EQ(bmc_.get_boot_image(), bittware::boot_image_t::backup);
}

// An answer that arrives during a later request carries the sequence number
// of its own request: it is dropped, logged, and the right one is taken.
TEST_F(default_bmc, an_answer_with_another_sequence_number_is_dropped) {
    qorl::testing::log_capture logs;
    qorl::v6::uart::uart const line(root_of(0));
    // Another request for the boot image (its answer: value 0), whose
    // answer comes 60 ms late, while the next request waits for its own.
    EXPECT_EQ(qorl::testing::control("uart", "bmc-late 60 1"), "ok\n");
    std::uint8_t const other = (bmc_.next_sequence() + 32) & 0x3F;
    bittware::ipmi::serial::send_data(
        [&line](std::uint8_t const* bytes, std::size_t size) {
            std::int64_t const written = qorl_uart_write_all(line.get(), bytes, size, 100);
            EXPECT_GE(written, 0);
            return qorl::hw::v5::result<std::size_t>::success(static_cast<std::size_t>(written));
        },
        {0x2E << 2, static_cast<std::uint8_t>(other << 2), 8, 0x18, 0x7B, 0x00, 7});
    std::uint8_t const expected = bmc_.next_sequence();
    // The configuration status (1, primary), not the boot image's value 0.
    EXPECT_EQ(bmc_.get_fpga_config_status(), bittware::boot_image_t::primary);
    std::string const record = "Dropped the IPMI answer of another request: sequence " +
                               std::to_string(other) + ", expected " + std::to_string(expected);
    ASSERT_EQ(logs.count(record), 1u);
    for (auto const& r : logs.records()) {
        if (r.message == record) {
            EXPECT_EQ(r.level, 2);
        }
    }
}

TEST(bmc_records, damaged_repositories_and_fru_images) {
    struct row {
        char const* params;
        bool serial;  // the operation: serial, else sensors
        char const* expected;
    };
    row const rows[] = {
        {R"("bmc_sensors": "A unit=1 reading=1; B type=2")", false,
         "Only full sensor records are supported"},
        {R"("bmc_sensors": "A unit=1 reading=1 next=1; B unit=1 reading=2 next=0")", false,
         "Invalid SDR record chain received from BMC"},
        {R"("bmc_sensors": "A units1=0xc0 reading=1")", false, "Unsupported non-analog sensor"},
        {R"("bmc_fru": "0100000100000000")", true, "FRU common header checksum failed"},
        {R"("bmc_fru": "01000000000000ff")", true, "FRU board info area is not present"},
        // A board area of length 0 would make its second read 250 bytes.
        {R"("bmc_fru": "01000001000000fe0100000000000000")", true,
         "BMC FRU board info area incomplete"},
        {R"("bmc_fru": "01000001000000fe0121000000000000")", true,
         "BMC FRU board info area size too big"},
        {R"("bmc_fru": "01000001000000fe01020000000001410142c100000000ff")", true,
         "FRU board area info checksum failed"},
        // Two fields: no serial.
        {R"("bmc_fru": "01000001000000fe01020000000001410142c100000000b7")", true,
         "BMC FRU board info area incomplete"},
        {R"("bmc_fru": "01000001000000fe0102000000000a41c1000000000000f1")", true,
         "Error parsing FRU variable length field"},
    };
    for (row const& r : rows) {
        qorl::testing::sim_environment sim(bmc_board(r.params));
        bittware::bmc bmc(root_of(0));
        EXPECT_EQ(message_of([&] {
                      if (r.serial) {
                          bmc.get_serial();
                      } else {
                          bmc.get_sensors();
                      }
                  }),
                  r.expected)
            << r.params;
    }
}

TEST(bmc_records, a_card_without_uart_has_no_bmc) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "sim0", "uid": "bmc-0001", "mmios": [{"name": "bar0",
          "uid": "bmc-0001-bar0", "root": {"id": "root", "hwid": 1}}]}]})");
    try {
        bittware::bmc bmc(root_of(0));
        FAIL() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Failed to create UART subsystem: ", 0), 0u);
    }
}

TEST(sensor_conversion, values_units_rates_and_formats) {
    struct row {
        std::uint8_t units1, base, modifier, linearization, m_low, m_high, b_low, exponents;
        std::uint8_t reading, flags;
        char const* expected;
    };
    row const rows[] = {
        {0x00, 1, 0, 0, 1, 0, 0, 0x00, 0x2D, 0x40, "45.00 °C"},
        {0x80, 0, 0, 0, 1, 0, 0, 0x00, 0xF6, 0x40, "-10.00"},
        {0x40, 0, 0, 0, 1, 0, 0, 0x00, 0xF6, 0x40, "-9.00"},
        // M = -1, K2 = -1, K1 = 0.
        {0x00, 4, 0, 0, 0xFF, 0xC0, 0, 0xF0, 10, 0x40, "-1.00 V"},
        // B = 5 with K1 = 1: 1 x 2 + 50.
        {0x00, 5, 0, 0, 1, 0, 5, 0x01, 2, 0x40, "52.00 A"},
        {0x01, 0, 0, 0, 1, 0, 0, 0x00, 50, 0x40, "50.00%"},
        {0x02, 6, 4, 0, 1, 0, 0, 0x00, 1, 0x40, "1.00 W/V"},
        {0x04, 6, 5, 0, 1, 0, 0, 0x00, 1, 0x40, "1.00 W*A"},
        {0x20, 4, 0, 0, 1, 0, 0, 0x00, 1, 0x40, "1.00 V/min"},
        {0x18, 2, 0, 0, 1, 0, 0, 0x00, 3, 0x40, "3.00 °F/s"},
        {0x00, 9, 0, 0, 1, 0, 0, 0x00, 3, 0x40, "3.00 ?"},
        {0x00, 3, 0, 8, 1, 0, 0, 0x00, 3, 0x40, "9.00 K"},
        {0x00, 0, 0, 11, 1, 0, 0, 0x00, 27, 0x40, "3.00"},
        {0x00, 0, 0, 5, 1, 0, 0, 0x00, 2, 0x40, "100.00"},
        {0x00, 1, 0, 0, 1, 0, 0, 0x00, 0x2D, 0x60, "Unavailable"},
        {0xC0, 1, 0, 0x70, 1, 0, 0, 0x00, 0x2D, 0x20, "Unavailable"},
        {0xC0, 1, 0, 0, 1, 0, 0, 0x00, 0x2D, 0x40, "Unsupported non-analog sensor"},
        {0x00, 1, 0, 0x70, 1, 0, 0, 0x00, 1, 0x40,
         "Unsupported OEM linearization function for sensor"},
        {0x00, 1, 0, 12, 1, 0, 0, 0x00, 1, 0x40, "Unsupported linearization function for sensor"},
        {0x00, 1, 0, 0x71, 1, 0, 0, 0x00, 1, 0x40, "Unsupported linearization function for sensor"},
        {0x06, 1, 0, 0, 1, 0, 0, 0x00, 1, 0x40, "Invalid sensor unit format"},
        {0x38, 1, 0, 0, 1, 0, 0, 0x00, 1, 0x40, "Invalid sensor rate unit"},
    };
    for (row const& r : rows) {
        sensors::full_sensor_record record{};
        record.record_type = 1;
        record.sensor_units_1 = r.units1;
        record.base_unit = r.base;
        record.modifier_unit = r.modifier;
        record.linearization = r.linearization;
        record.m_low = r.m_low;
        record.m_high_tolerance = r.m_high;
        record.b_low = r.b_low;
        record.exponents = r.exponents;
        sensors::get_sensor_reading::response_t const reading{r.reading, r.flags, 0};
        EXPECT_EQ(message_of([&] {
                      throw std::runtime_error(sensors::get_full_sensor_reading(record, reading));
                  }),
                  r.expected)
            << r.expected;
    }
    EXPECT_EQ(sensors::compl2(0x3FF, 10), -1);
    EXPECT_EQ(sensors::compl2(0x1FF, 10), 511);
    EXPECT_EQ(sensors::compl1(0xFE, 8), -1);
    EXPECT_EQ(sensors::compl2(0x8, 4), -8);
}

}  // namespace

/*
 * Exercises the driver of the XMC board controller: start-up, the card information with serial and
 * MAC addresses, the sensor tables, and the mailbox under errors and between processes. Building
 * an xmc polls the simulated controller until it is ready; each later query then reads registers
 * or runs a mailbox exchange. Tests shape the controller beforehand by replacing its payload,
 * poking registers or adding faults, and afterwards check the value or the exact message. Pauses
 * are recorded in all but the two-process test, so timeouts are checked by counting pauses.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "alveo_common.h"
#include "board/alveo/alveo.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"

namespace {

using namespace alveo_testing;
using qorl::bsp::bmc::alveo::xmc;
namespace registers = qorl::bsp::bmc::alveo::registers;

// 18 characters: six pairs of digits, five colons and the closing zero.
std::string mac_text(qorl::v6::mac_address const& address) {
    char text[18];
    qorl_print_mac_address(address.get(), text, sizeof text);
    return text;
}

class alveo_xmc : public ::testing::Test {
  protected:
    qorl::testing::sim_environment sim_{board_types()};
    recorded_sleeps sleeps_;
};

TEST_F(alveo_xmc, start_up_serial_and_macs_of_each_board) {
    struct row {
        std::size_t accelerator;
        char const* serial;
        char const* first_mac;
        std::uint64_t count;
    };
    for (row const& r : {row{0, "U50SIM0001", "00:0a:35:00:10:00", 2},
                         row{1, "U55CSIM0001", "00:0a:35:00:20:00", 4},
                         row{2, "U200SIM0001", "00:0a:35:00:30:00", 4}}) {
        SCOPED_TRACE(r.serial);
        // The fixture's recorder spans all rows, so the pauses of the previous controller have to
        // be dropped before this one starts.
        recorded_sleeps::lengths().clear();
        xmc controller(root_of(r.accelerator));
        // Ready after three reads: three pauses of 100 ms.
        EXPECT_EQ(recorded_sleeps::count_of(std::chrono::milliseconds(100)), 3u);
        EXPECT_EQ(controller.get_board_serial(), r.serial);
        auto const macs = controller.get_vendor_macs();
        EXPECT_EQ(mac_text(macs.base), r.first_mac);
        EXPECT_EQ(macs.count, r.count);
    }
}

TEST_F(alveo_xmc, vendor_mac_schemes_and_card_information_errors) {
    xmc controller(root_of(0));
    std::string const xmc_core = "u50_xmc";
    // Replaces the card information of the simulated controller. The same xmc object sees each new
    // payload, as it asks again on every query. An entry is a key byte, a length byte and that
    // many data bytes.
    auto with_payload = [&](std::string const& hex) {
        qorl::testing::control_ok(xmc_core, "payload " + hex);
    };
    // Newer scheme: count, unused, address; the four keys are not consulted.
    with_payload(
        "4b080200"
        "000a35010203"
        "2211" +
        std::string("41413a42423a43433a44443a45453a4646"));
    auto macs = controller.get_vendor_macs();
    EXPECT_EQ(mac_text(macs.base), "00:0a:35:01:02:03");
    EXPECT_EQ(macs.count, 2u);

    // Two unset keys and a valid third: that one, counted alone.
    std::string const unset = "46463a46463a46463a46463a46463a4646";  // FF:FF:FF:FF:FF:FF
    std::string const valid = "30303a31313a32323a33333a34343a3535";  // 00:11:22:33:44:55
    // Length 0x11 is 17, a MAC address written as text. The addresses under 0x22 and 0x23 are all
    // FF and skipped, which leaves the one under 0x24.
    with_payload("2211" + unset + "2311" + unset + "2411" + valid);
    macs = controller.get_vendor_macs();
    EXPECT_EQ(mac_text(macs.base), "00:11:22:33:44:55");
    EXPECT_EQ(macs.count, 1u);
    // Lower-case letters are no unset mark.
    std::string const lower = "66663a66663a66663a66663a66663a6666";
    // Only the upper-case text marks an unset key, so this address is taken as real: it becomes
    // the base, and both keys are counted.
    with_payload("2211" + lower + "2411" + valid);
    macs = controller.get_vendor_macs();
    EXPECT_EQ(mac_text(macs.base), "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(macs.count, 2u);

    struct bad {
        char const* payload;
        char const* message;
    };
    // In turn: a key without a length byte, a length of 5 with two bytes left, a well-formed entry
    // that is not the serial's key 0x21, and a payload of no bytes.
    for (bad const& b : {
             bad{"01", "Invalid XMC card info received"},
             bad{"21054142", "Invalid XMC card info field size received"},
             bad{"2200", "Cannot find board serial in XMC card info"},
             bad{"empty", "Invalid XMC mailbox packet payload size: 0"},
         }) {
        SCOPED_TRACE(b.payload);
        with_payload(b.payload);
        EXPECT_EQ(message_of([&] { controller.get_board_serial(); }), b.message);
    }
    // The entry is well formed but has 3 data bytes where the newer scheme needs 8; it is an
    // error, not a reason to fall back to the older keys.
    with_payload("4b03010203");
    EXPECT_EQ(message_of([&] { controller.get_vendor_macs(); }),
              "Invalid new MAC scheme packet read");
    // One unset address and one entry of length 0: neither counts as an address.
    with_payload("2211" + unset + "2300");
    EXPECT_EQ(message_of([&] { controller.get_vendor_macs(); }), "No MAC address found");
    // An entry of length 0: an empty serial; the first entry of a key wins.
    with_payload(
        "2100"
        "2103414243");
    EXPECT_EQ(controller.get_board_serial(), "");
}

TEST_F(alveo_xmc, sensor_tables_and_power_good) {
    struct row {
        std::size_t accelerator;
        registers::sensor_list const* list;
        std::size_t rows;
        char const* first;
    };
    for (row const& r : {row{0, &registers::u50_sensors, 24, "3V3_PEX"},
                         row{1, &registers::u55c_sensors, 26, "3V3_PEX"},
                         row{2, &registers::u200_sensors, 31, "3V3_AUX"}}) {
        xmc controller(root_of(r.accelerator));
        auto const sensors = controller.get_sensors(*r.list);
        EXPECT_EQ(sensors.columns, (std::vector<std::string>{"Current", "Average", "Maximum"}));
        // The table's rows plus the POWER_GOOD row, which comes last and has a single value
        // instead of three.
        ASSERT_EQ(sensors.sensors.size(), r.rows + 1);
        EXPECT_EQ(sensors.sensors.front().name, r.first);
        EXPECT_EQ(sensors.sensors.back().name, "POWER_GOOD");
        EXPECT_EQ(sensors.sensors.back().values, std::vector<std::string>{"Good"});
    }
    // Values unscaled, with the record's unit, instant, average, maximum.
    qorl::testing::poke("u50_xmc", registers::PEX_3V3.inst, 850);
    qorl::testing::poke("u50_xmc", registers::PEX_3V3.avg, 840);
    qorl::testing::poke("u50_xmc", registers::PEX_3V3.max, 900);
    qorl::testing::poke("u50_xmc", registers::FPGA_TEMP.inst, 41);
    xmc controller(root_of(0));
    auto sensors = controller.get_sensors(registers::u50_sensors);
    EXPECT_EQ(sensors.sensors[0].values, (std::vector<std::string>{"850 mV", "840 mV", "900 mV"}));
    EXPECT_EQ(sensors.sensors[5].name, "FPGA_TEMP");
    EXPECT_EQ(sensors.sensors[5].values[0], "41 \u00b0C");
    // The value 1 alone of these three means Bad; 2 still reads Good, so the check is not for a
    // nonzero register.
    for (auto [value, text] : {std::pair{1, "Bad"}, {0, "Good"}, {2, "Good"}}) {
        qorl::testing::poke("u50_xmc", registers::POWER_GOOD.reg, value);
        // An empty table still yields the POWER_GOOD row.
        sensors = controller.get_sensors({});
        ASSERT_EQ(sensors.sensors.size(), 1u);
        EXPECT_EQ(sensors.sensors[0].values[0], text) << value;
    }
    // The instant value is read without trouble and the average fails: the whole call throws,
    // naming the register, and gives no partial table.
    qorl::testing::add_fault("u50_xmc", QORL_SIM_FAULT_READ, registers::PEX_3V3.avg, EIO, 1);
    EXPECT_EQ(message_of([&] { controller.get_sensors(registers::u50_sensors); }),
              "Cannot read XMC sensor avg register: Input/output error");
}

TEST(alveo_xmc_start, never_ready_and_unreadable_status) {
    std::string board = board_types();
    // The U50's controller never comes up.
    auto const at = board.find("\"ready_after\": 3");
    ASSERT_NE(at, std::string::npos);
    board.replace(at, 16, "\"ready_after\": 4294967295");
    qorl::testing::sim_environment sim(board);
    recorded_sleeps sleeps;
    // Caught by hand because the error code is checked as well as the text.
    try {
        xmc controller(root_of(0));
        ADD_FAILURE() << "started";
    } catch (std::system_error const& error) {
        EXPECT_STREQ(error.what(),
                     "XMC init timeout: status: 0x1, error: 0x0: Connection timed out");
        EXPECT_EQ(error.code(), std::error_code(ETIMEDOUT, std::generic_category()));
    }
    // 150 pauses of 100 ms make a limit of 15 s. This is checked before the next controllers are
    // built, as they add pauses to the same list.
    EXPECT_EQ(recorded_sleeps::count_of(std::chrono::milliseconds(100)), 150u);
    // A readable status and an unreadable error: no comma, no error part.
    qorl::testing::add_fault("u50_xmc", QORL_SIM_FAULT_READ, registers::ERROR.reg, EIO, 1);
    EXPECT_EQ(message_of([] { xmc controller(root_of(0)); }),
              "XMC init timeout: status: 0x1: Connection timed out");
    // One failed status read ends the start-up with its own message; it is not retried until the
    // timeout.
    qorl::testing::add_fault("u50_xmc", QORL_SIM_FAULT_READ, registers::STATUS.reg, EIO, 1);
    EXPECT_EQ(message_of([] { xmc controller(root_of(0)); }),
              "Cannot read XMC status: Input/output error");
    // The board type logs it and goes on.
    qorl::testing::log_capture logs;
    // Where the constructor throws, get_xmc returns an empty result and logs the same text behind
    // its own prefix.
    EXPECT_FALSE(qorl::bsp::board::get_xmc(root_of(0)).has_value());
    EXPECT_TRUE(
        logs.has("Could not initialize Alveo XMC subsystem: XMC init timeout: status: "
                 "0x1, error: 0x0: Connection timed out"));
    // No controller core at all.
    EXPECT_EQ(message_of([] { xmc controller(root_of(0).enumerate(540).at(0)); }),
              "XMC core not found: Invalid argument");
}

TEST_F(alveo_xmc, mailbox_errors) {
    xmc controller(root_of(1));
    // A refused packet: the error bit is written back, then EIO.
    qorl::testing::control_ok("u55c_xmc", "host-msg-error 5");
    try {
        controller.get_board_serial();
        ADD_FAILURE() << "no error";
    } catch (std::system_error const& error) {
        EXPECT_STREQ(error.what(), "XMC mailbox packet error: Input/output error");
    }
    std::string const status = qorl::testing::control("u55c_xmc", "status");
    // The error was acknowledged exactly once; the register then reads 0, and the same controller
    // object can go on with its next exchange.
    EXPECT_NE(status.find("error_clears 1\n"), std::string::npos) << status;
    EXPECT_EQ(qorl::testing::peek("u55c_xmc", registers::HOST_MSG_ERROR.reg), 0u);
    EXPECT_EQ(controller.get_board_serial(), "U55CSIM0001");  // the next one goes through

    // Bit 5 never clears: 500 reads, then ETIMEDOUT.
    recorded_sleeps::lengths().clear();
    qorl::testing::add_fault("u55c_xmc", QORL_SIM_FAULT_HOLD_FIELD,
                             qorl_hw_register_description{0x28028, 5, 1}, 0, -1, 1);
    try {
        controller.get_board_serial();
        ADD_FAILURE() << "no error";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(ETIMEDOUT, std::generic_category()));
        // rfind with position 0 tests for the prefix alone; the rest of the message is left open.
        EXPECT_EQ(std::string(error.what()).rfind("XMC mailbox packet error: ", 0), 0u);
    }
    // 500 pauses of 10 ms, a limit of 5 s.
    EXPECT_EQ(recorded_sleeps::count_of(std::chrono::milliseconds(10)), 500u);
}

// No recorder is set here, so the pauses are real and the two processes can truly compete for the
// mailbox.
TEST(alveo_xmc_processes, exchanges_of_two_processes_do_not_interleave) {
    qorl::testing::sim_environment sim(board_types());
    { xmc started(root_of(0)); }
    constexpr int rounds = 6;
    // The controller started above is already gone, so parent and child each open their own and
    // share no driver object across the fork.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed EXPECT in the child would not reach the parent, so failures are counted and
        // handed over as the exit status: 0 to 6, or 100 after an exception. Leaving through _exit
        // skips the destructors of the simulator copy inherited from the parent.
        int failures = 0;
        try {
            xmc controller(root_of(0));
            for (int i = 0; i < rounds; ++i) {
                failures += controller.get_board_serial() == "U50SIM0001" ? 0 : 1;
            }
        } catch (...) {
            failures = 100;
        }
        ::_exit(failures);
    }
    xmc controller(root_of(0));
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(controller.get_board_serial(), "U50SIM0001");
    }
    int status = 0;
    // The report is read after the child has ended, when its exchanges are all counted.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string const report = qorl::testing::control("u50_xmc", "status");
    // One exchange for each serial read, 2 * 6 = 12 in all; starting a controller adds none.
    EXPECT_NE(report.find("exchanges " + std::to_string(2 * rounds) + "\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("overlaps 0\n"), std::string::npos) << report;
}

}  // namespace

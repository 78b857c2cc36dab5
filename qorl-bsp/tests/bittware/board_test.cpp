// The Bittware board types on the board-types card and the default card:
// MAC EEPROM, cages behind the multiplexers, BMC operations, and boards that
// lack the BMC or the I2C bridge.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "board/bittware/bittware.h"
#include "board/helpers/helpers.h"
#include "boards.h"
#include "checks.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::board::boot_image_t;
using qorl::bsp::board::transceivers_t;
using qorl::bsp::board::xupp3r;
using qorl::bsp::board::xupvv8;
using qorl::bsp::testing::board_types;
using qorl::bsp::testing::message_of;
using qorl::bsp::testing::root_of;
using qorl::bsp::transceiver::qsfp_power_mode_t;
using qorl::testing::control;

// These positions follow the order of the accelerators in board_types() and are what root_of
// takes. The list test of qorl-bsp-board expects the same order as IDs 3, 4 and 5, so moving an
// accelerator in that document means changing both places.
constexpr std::size_t xupp3r_position = 3;
constexpr std::size_t xupvv8_position = 4;
constexpr std::size_t arista_position = 5;

// Turns the optional range into text so that one string comparison covers base, count and absence.
// A missing range gives "none", which cannot be mistaken for a range because those are written in
// braces.
std::string range_of(std::optional<qorl::bsp::board::mac_addresses_t> const& range) {
    if (!range) {
        return "none";
    }
    std::ostringstream text;
    text << "{" << range->base << ", " << range->count << "}";
    return text.str();
}

// One word a cage: its module's vendor, "empty" for none.
std::vector<std::string> vendors(transceivers_t const& cages) {
    std::vector<std::string> result;
    for (auto const& cage : cages) {
        // An empty cage keeps its place in the result, so an index still tells which bus or
        // multiplexer channel was read.
        result.push_back(cage ? cage->vendor_name : "empty");
    }
    return result;
}

// The writes counted by the multiplexer at 0x72.
unsigned mux_writes(std::string const& i2c_core) {
    // The count is parsed out of the simulator's device listing. The searched text is 17
    // characters long, hence at + 17, and stoul stops at the first character after the digits. A
    // core that lists no such multiplexer also gives 0.
    std::string const devices = control(i2c_core, "devices");
    auto const at = devices.find(":0x72 mux writes ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(devices.substr(at + 17)));
}

class bittware_board : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so this environment is up before the
    // test body asks for a root.
    qorl::testing::sim_environment sim_{board_types()};
};

TEST_F(bittware_board, xupp3r_reads_its_eeprom_directly_and_walks_eight_cages) {
    auto root = root_of(xupp3r_position);
    xupp3r board(root);
    EXPECT_EQ(board.get_serial(), "XUPP3RSIM01");
    EXPECT_EQ(range_of(board.get_mac_addresses()), "{00:0c:d7:00:10:00, 32}");
    EXPECT_EQ(mux_writes("xupp3r_i2c"), 0u) << "nothing written to 0x72";

    // Buses 1 to 4, then the multiplexer's channels 0x01, 0x02, 0x04, 0x08.
    EXPECT_EQ(vendors(board.get_transceivers_stats()),
              (std::vector<std::string>{"P3R CAGE1", "P3R CAGE2", "empty", "P3R CAGE4", "P3R CAGE5",
                                        "empty", "P3R CAGE7", "P3R CAGE8"}));
    // One write for each of the four channels. The empty sixth cage counts too, since its channel
    // has to be open before anything can be found missing there.
    EXPECT_EQ(mux_writes("xupp3r_i2c"), 4u);
    // Empty cages are skipped; the others all get the mode.
    board.set_qsfp_power_mode(qsfp_power_mode_t::low);
    // Setting the mode walks the cages again and selects the four channels a second time: 4 + 4 =
    // 8.
    EXPECT_EQ(mux_writes("xupp3r_i2c"), 8u);
}

TEST_F(bittware_board, xupvv8_selects_the_eeprom_and_its_four_cages_behind_the_multiplexer) {
    auto root = root_of(xupvv8_position);
    xupvv8 board(root);
    // Another channel left open: the read opens the EEPROM's first.
    {
        // The write goes to the multiplexer directly, past the board class, and counts as the
        // first one. The inner scope destroys the bus and the core handle before the board is used
        // again.
        auto i2c = qorl::bsp::board::get_i2c(root);
        auto bus = qorl::bsp::board::get_i2c_bus(*i2c, 0);
        std::uint8_t const cage = 0x10;
        ASSERT_EQ(qorl_i2c_bus_write(bus.get(), 0x72, &cage, 1), 0);
    }
    EXPECT_EQ(range_of(board.get_mac_addresses()), "{00:0c:d7:00:20:00, 64}");
    // One write from the block above and one from the board opening the EEPROM's channel. The four
    // cages below then bring the count to 2 + 4 = 6.
    EXPECT_EQ(mux_writes("xupvv8_i2c"), 2u);
    EXPECT_EQ(vendors(board.get_transceivers_stats()),
              (std::vector<std::string>{"VV8 CAGE1", "empty", "VV8 CAGE3", "VV8 CAGE4"}));
    EXPECT_EQ(mux_writes("xupvv8_i2c"), 6u);

    // A selection that fails is refused rather than reading the cage left open.
    qorl::testing::add_fault("xupvv8_i2c", QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    EXPECT_EQ(message_of([&] { board.get_transceivers_stats(); }),
              "Cannot select I2C multiplexer channel: Resource deadlock avoided");
}

TEST_F(bittware_board, damaged_eeprom_records) {
    auto root = root_of(xupvv8_position);
    xupvv8 board(root);
    // Device 1 of the bridge is the EEPROM; control bytes are shown escaped.
    EXPECT_EQ(control("xupvv8_i2c", "poke 1 0 4d41433a011b"), "ok\n");
    EXPECT_EQ(message_of([&] { board.get_mac_addresses(); }),
              "Unexpected field read from MAC EEPROM: MAC:\\x01\\x1b:0C:D7:00:20:00");
    // Here the field name is right and the address digits are not, so the refusal comes from
    // parsing the address. rfind with position 0 checks just the start of the message.
    EXPECT_EQ(control("xupvv8_i2c", "poke 1 0 4d41433d7a7a"), "ok\n");
    EXPECT_EQ(message_of([&] { board.get_mac_addresses(); }).rfind("mac_address::mac_address()", 0),
              0u);
    // A zero byte in the text: its last digit is not read as missing (20:0).
    EXPECT_EQ(control("xupvv8_i2c", "poke 1 0 4d41433d30303a30433a44373a30303a32303a3000"), "ok\n");
    EXPECT_EQ(message_of([&] { board.get_mac_addresses(); }),
              "mac_address::mac_address(): Invalid argument");
    // Offset 20 is the last digit: 4 characters of "MAC=" and 16 of the address stand before it.
    // Writing a "1" there replaces the zero byte and makes the record readable again, now ending
    // in 01.
    EXPECT_EQ(control("xupvv8_i2c", "poke 1 20 31"), "ok\n");
    EXPECT_EQ(range_of(board.get_mac_addresses()), "{00:0c:d7:00:20:01, 64}");
}

TEST_F(bittware_board, boot_images_through_the_bmc) {
    auto root = root_of(xupp3r_position);
    xupp3r board(root);
    EXPECT_EQ(board.get_boot_image(), boot_image_t::primary);
    EXPECT_EQ(board.get_current_boot_image(), boot_image_t::primary);
    board.set_boot_image(boot_image_t::none);
    // The simulated controller's own status is read here, so the setting is shown to have reached
    // it and not just the board object.
    EXPECT_NE(control("xupp3r_uart", "bmc-status").find("boot 4\n"), std::string::npos);
    EXPECT_EQ(board.get_boot_image(), boot_image_t::none);
    board.set_boot_image(boot_image_t::backup);
    // A second board object on the same root reads the value back from the controller, which shows
    // that the choice is not kept in the object that set it.
    EXPECT_EQ(xupp3r(root).get_boot_image(), boot_image_t::backup);
    EXPECT_EQ(message_of([&] { board.set_boot_image(static_cast<boot_image_t>(7)); }),
              "Unknown boot image to set.");
    EXPECT_EQ(board.get_sensors().sensors.size(), 3u);
}

TEST_F(bittware_board, without_bmc_or_i2c_bridge_only_their_operations_fail) {
    // The capture has to exist before the board, because the constructor logs the missing parts
    // instead of throwing.
    qorl::testing::log_capture logs;
    auto root = root_of(arista_position);
    xupvv8 board(root);
    // An ASSERT, since the next lines index the second record and must not run on a shorter list.
    ASSERT_EQ(logs.records().size(), 2u);
    EXPECT_EQ(logs.records()[1].level, 1);
    EXPECT_EQ(logs.records()[1].message,
              "Could not initialize Bittware BMC subsystem: Failed to create UART subsystem: No "
              "such process");
    char const* const no_bmc =
        "Could not set/get boot image as Bittware BMC subsustem is not initialized.";
    EXPECT_EQ(message_of([&] { board.get_boot_image(); }), no_bmc);
    EXPECT_EQ(message_of([&] { board.get_current_boot_image(); }), no_bmc);
    // The missing BMC is named before the value is looked at.
    EXPECT_EQ(message_of([&] { board.set_boot_image(static_cast<boot_image_t>(7)); }), no_bmc);
    EXPECT_EQ(message_of([&] { board.get_serial(); }),
              "Could not get board serial as Bittware BMC subsystem is not initialized.");
    EXPECT_EQ(message_of([&] { board.get_sensors(); }),
              "Could not get board sensors as Bittware BMC subsystem is not initialized.");
    EXPECT_EQ(message_of([&] { board.get_mac_addresses(); }),
              "Could not get vendor MAC address as no I2C MM bridge core are detected");
    char const* const no_i2c =
        "Could not get transceiver statistics as no I2C MM bridge core are detected";
    EXPECT_EQ(message_of([&] { board.get_transceivers_stats(); }), no_i2c);
    // The power mode setter fails with the same text as the statistics. The temporary board logs
    // its own records too, which is harmless here because the log was checked above.
    EXPECT_EQ(message_of([&] { xupp3r(root).set_qsfp_power_mode(qsfp_power_mode_t::high); }),
              no_i2c);
}

TEST(bittware_default_card, the_default_board_walks_four_cages) {
    qorl::testing::sim_environment sim;
    auto root = root_of(0);
    xupp3r board(root);
    EXPECT_EQ(board.get_serial(), "QSIM0001");
    EXPECT_EQ(range_of(board.get_mac_addresses()), "{02:51:00:00:00:00, 32}");
    auto const cages = board.get_transceivers_stats();
    // The indexing below needs four entries, so a different size ends the test here. Two cages
    // hold modules and two are empty, and the mode setting at the end has to pass over the empty
    // ones without throwing.
    ASSERT_EQ(cages.size(), 4u);
    EXPECT_TRUE(cages[0].has_value());
    EXPECT_TRUE(cages[1].has_value());
    EXPECT_FALSE(cages[2].has_value());
    EXPECT_FALSE(cages[3].has_value());
    board.set_qsfp_power_mode(qsfp_power_mode_t::low);
}

TEST(bittware_default_card, a_bmc_less_card_with_a_sixth_bus_but_no_multiplexer) {
    // The card has an I2C bridge with buses 0 to 5 and no UART. Bus 0 carries the EEPROM, buses 1
    // to 4 the cages, and bus 5 exists with no device on it.
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "sim0", "uid": "bw-0000",
      "mmios": [{"name": "bar0", "uid": "bw-0000-bar0", "root": {"id": "root", "hwid": 1,
      "children": [{"id": "i2c", "hwid": 540, "base": "0x1000", "size": "0x100",
        "params": {"buses": 6, "devices":
          "0:0x50 eeprom text=MAC=00:11:22:33:44:55; 1:0x50 qsfp; 2:0x50 empty; 3:0x50 empty; 4:0x50 empty"},
        "children": [{"hwid": 128, "base": "0x2000", "size": "0x100"},
                     {"hwid": 123, "base": "0x3000", "size": "0x100"},
                     {"hwid": 124, "base": "0x4000", "size": "0x100"}]}]}}]}]})");
    qorl::testing::log_capture logs;
    auto root = root_of(0);
    xupp3r p3r(root);
    xupvv8 vv8(root);
    // Both boards are built on the same root, and each constructor logs the failure once, hence 2.
    EXPECT_EQ(logs.count("Could not initialize Bittware BMC subsystem: Failed to create UART "
                         "subsystem: No such process"),
              2u);
    EXPECT_EQ(message_of([&] { p3r.get_boot_image(); }),
              "Could not set/get boot image as Bittware BMC subsustem is not initialized.");
    EXPECT_EQ(range_of(p3r.get_mac_addresses()), "{00:11:22:33:44:55, 32}");
    // Nothing answers at 0x72 of bus 5: the four cages of buses 1 to 4.
    EXPECT_EQ(p3r.get_transceivers_stats().size(), 4u);
}

}  // namespace

// The Arista board type with the switch's system files under a test folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/arista/arista.h"
#include "boards.h"
#include "checks.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/testing.h"

namespace {

namespace files = qorl::bsp::board::arista_files;
using qorl::bsp::testing::message_of;
using qorl::bsp::testing::root_of;

// The system files below a folder of the test, for this process only.
class arista_switch : public qorl::testing::sim_test {
  protected:
    // folder_ is declared before previous_, so the folder exists when its path is installed, and
    // board_, declared last, is built with the test root already in place.
    arista_switch() : previous_(files::set_root(folder_.path())) {}
    // The root is process-wide; later tests must not look into a folder that has been removed.
    ~arista_switch() override { files::set_root(previous_); }

    // Joins the paths as text: with operator/ an absolute path would replace the test folder.
    // Missing parent folders are created, and existing content is overwritten.
    void write(char const* path, std::string const& content) {
        std::filesystem::path const file = folder_.path() + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }
    // Gives base and count as one text, so a row can state both in a single string; errors pass
    // through as exceptions.
    std::string range() {
        auto const macs = board_.get_mac_addresses();
        std::ostringstream text;
        text << "{" << macs->base << ", " << macs->count << "}";
        return text.str();
    }

    qorl::testing::temporary_folder folder_;
    std::string previous_;
    qorl::hw::v5::core root_ = root_of(0);
    qorl::bsp::board::arista board_{root_};
};

TEST_F(arista_switch, the_vendor_range_comes_from_the_management_address) {
    struct row {
        char const* content;  // nullptr: no file
        char const* expected;
    };
    // The base keeps the upper bits, with the last byte's low seven bits cleared and bit 7 set:
    // 0xcc and 0x05 both become 0x80. The 128 addresses then run to 0xff.
    row const rows[] = {
        {"00:1c:73:aa:bb:cc\n", "{00:1c:73:aa:bb:80, 128}"},
        {"00:1c:73:aa:bb:05", "{00:1c:73:aa:bb:80, 128}"},
        {"  00:1C:73:AA:BB:CC\n", "{00:1c:73:aa:bb:80, 128}"},
        // No word would give 00:00:00:00:00:80, a range of nobody's.
        {"\n", "Could not get MAC address from system"},
        {"", "Could not get MAC address from system"},
        {nullptr, "Could not get MAC address from system"},
        {"00:1c:73:aa:bb\n", "mac_address::mac_address(): Invalid argument"},
    };
    for (row const& r : rows) {
        // Removes the previous row's file, so that the nullptr row really finds none.
        std::remove((folder_.path() + files::address_path).c_str());
        if (r.content != nullptr) {
            write(files::address_path, r.content);
        }
        // A range that was read is thrown as the message of an exception, so message_of returns
        // either the range or the error text and both kinds of row share one comparison.
        EXPECT_EQ(message_of([&] { throw std::runtime_error(range()); }), r.expected)
            << (r.content ? r.content : "no file");
    }
}

TEST_F(arista_switch, the_serial_is_the_first_word_of_its_file) {
    {
        qorl::testing::log_capture logs;
        // A missing file gives no value and one log record, not an exception.
        EXPECT_EQ(board_.get_serial(), std::nullopt);
        ASSERT_EQ(logs.records().size(), 1u);
        EXPECT_EQ(logs.records()[0].level, 2);
        EXPECT_EQ(logs.records()[0].message, "Could not get serial of this switch");
    }
    write(files::serial_path, "JPE12345678 second\n");
    EXPECT_EQ(board_.get_serial(), "JPE12345678");
    // A file without a word gives an empty serial, distinct from the missing value above; the
    // address file with the same content is an error.
    write(files::serial_path, " \n");
    EXPECT_EQ(board_.get_serial(), "");
}

TEST_F(arista_switch, no_sensors_and_no_transceivers) {
    // Sensors come back as an empty table without an error, while the transceiver calls below
    // throw.
    auto const sensors = board_.get_sensors();
    EXPECT_TRUE(sensors.columns.empty());
    EXPECT_TRUE(sensors.sensors.empty());
    EXPECT_THROW(board_.get_transceivers_stats(), qorl::bsp::board::unsupported_feature);
    EXPECT_EQ(message_of([&] { board_.get_transceivers_stats(); }),
              "Transceiver stats are unsupported for Arista switches");
    EXPECT_EQ(message_of([&] {
                  board_.set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t::low);
              }),
              "Setting QSFP power mode is unsupported for Arista switches");
}

}  // namespace

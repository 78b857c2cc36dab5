/*
 * Checks the decoding of pluggable modules over I2C: identifiers, vendor texts, monitor values and
 * the power mode. The fixture opens the bridge of accelerator 0 and enables the modules' buffer; a
 * test then picks a bus by index, writes raw bytes into the simulated module's memory, calls the
 * transceiver functions and compares the decoded result or the bytes they wrote back. Bus 0 has an
 * SFP, bus 1 a QSFP-DD, bus 2 a module whose identifier is rewritten, and bus 3 an empty cage.
 */
#include <gtest/gtest.h>

#include <string>

#include "alveo_common.h"
#include "board/helpers/helpers.h"
#include "boards.h"
#include "qorl/testing/sim_access.h"
#include "transceiver/transceiver.h"

namespace {

using namespace alveo_testing;
namespace tr = qorl::bsp::transceiver;

class modules : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so tests may use i2c_ without
    // checking it.
    void SetUp() override {
        i2c_ = qorl::bsp::board::get_i2c(root_of(0));
        ASSERT_TRUE(i2c_.has_value());
        // The modules' buffer is enabled by control pin 0.
        ASSERT_EQ(qorl_i2c_write_control_pins(i2c_->get(), 1), 0);
    }
    qorl::v6::i2c::bus bus(unsigned index) { return qorl::bsp::board::get_i2c_bus(*i2c_, index); }
    // The offset is flat over the module's whole memory, beyond the 256 bytes that one I2C address
    // can reach; hex holds the bytes to store from there on.
    static void poke(unsigned device, unsigned offset, std::string const& hex) {
        qorl::testing::control_ok(
            "i2c", "poke " + std::to_string(device) + " " + std::to_string(offset) + " " + hex);
    }
    static std::string dump(unsigned device, unsigned offset) {
        return qorl::testing::control(
            "i2c", "dump " + std::to_string(device) + " " + std::to_string(offset) + " 1");
    }

    qorl::testing::sim_environment sim_{qorl::bsp::testing::board("modules")};
    // Declared after the simulator, so the bridge handle is released first.
    std::optional<qorl::v6::i2c::i2c> i2c_;
};

// The float steps widened to double: 0.0001f is not exactly 0.0001, and the EXPECT_DOUBLE_EQ
// checks would notice. The EXPECT_NEAR checks tie the results to the round values.
double const step_volt = static_cast<double>(0.0001f);
double const step_bias = static_cast<double>(0.002f);

TEST_F(modules, sfp_decoding_and_texts) {
    // 0xff80 is -128 as a signed number, in steps of 1/256 degree; 0x80e8 is 33000 steps of 0.0001
    // V; 0x1f40 is 8000 steps of 0.002 mA.
    poke(0, 256 + 96, "ff8080e81f40");  // -0.5 degrees, 3.3 V, 16 mA
    auto b = bus(0);
    auto info = tr::get_module_stats(b);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, "SFP/SFP+/SFP28 or later");
    EXPECT_EQ(info->vendor_name, "ACME");
    EXPECT_EQ(info->vendor_pn, "SFP-1");
    auto const& stats = std::get<tr::sfp::stats_t>(info->stats.value());
    EXPECT_DOUBLE_EQ(stats.temperature, -0.5);
    EXPECT_DOUBLE_EQ(stats.vcc, 33000 * step_volt);
    EXPECT_NEAR(stats.vcc, 3.3, 1e-6);
    EXPECT_DOUBLE_EQ(stats.tx_bias, 8000 * step_bias);
    EXPECT_NEAR(stats.tx_bias, 16.0, 1e-5);

    // Text fields: trailing spaces go, a tab stays, a leading zero byte is empty.
    poke(0, 20, "41424344202020202020202020202020");
    EXPECT_EQ(tr::sfp::read_vendor_name(b), "ABCD");
    poke(0, 20, "00424344202020202020202020202020");
    EXPECT_EQ(tr::sfp::read_vendor_name(b), "");
    poke(0, 20, "41420920202020202020202020202020");
    EXPECT_EQ(tr::sfp::read_vendor_name(b), "AB\t");

    // Externally calibrated: no diagnostics; no power mode to set.
    poke(0, 92, "48");
    info = tr::get_module_stats(b);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->stats.has_value());
    // The call returns without an error and leaves byte 93, the QSFP power byte, untouched.
    tr::set_qsfp_power_mode(b, tr::qsfp_power_mode_t::low);
    EXPECT_EQ(dump(0, 93), "00\n");
}

TEST_F(modules, qsfp_dd_monitors_and_power_mode) {
    auto b = bus(1);
    // 0x0d is binary 01101: bit 0 offers TX bias, bit 2 RX power, and bits 3 and 4 hold the
    // multiplier code. Bit 1 is clear, so no lane reports TX power.
    poke(1, 128 + 160, "0d");  // TX bias and RX power, multiplier code 1
    // Byte 170 of page 0x11: a page's upper half lies at page * 128 + byte. The raw 8000 times
    // 0.002 mA, doubled by multiplier code 1, gives 32 mA.
    poke(1, 17 * 128 + 170, "1f40");
    auto info = tr::get_module_stats(b);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, "QSFP-DD Double Density 8X pluggable transceiver");
    EXPECT_EQ(info->vendor_name, "DD");
    auto const& stats = std::get<tr::qsfp_dd::stats_t>(info->stats.value());
    ASSERT_TRUE(stats.temperature.has_value());
    EXPECT_DOUBLE_EQ(*stats.temperature, 27.0);
    for (auto const& lane : stats.channels) {
        EXPECT_FALSE(lane.tx_power.has_value());
        ASSERT_TRUE(lane.rx_power.has_value());
        ASSERT_TRUE(lane.tx_bias.has_value());
    }
    EXPECT_DOUBLE_EQ(*stats.channels[0].tx_bias, 8000 * static_cast<double>(0.002f * 2.0f));
    EXPECT_NEAR(*stats.channels[0].tx_bias, 32.0, 1e-4);
    // Page 0x11 stays selected.
    EXPECT_EQ(dump(1, 127), "11\n");

    // Byte 159 of page 1 says which module monitors exist; with it zero, temperature and voltage
    // are absent, not 0.
    poke(1, 128 + 159, "00");
    auto const bare = tr::qsfp_dd::read_stats(b);
    EXPECT_FALSE(bare->temperature.has_value());
    EXPECT_FALSE(bare->vcc.has_value());

    // From 0x4f, low power clears bit 6 and sets bit 4, giving 0x1f; high power clears bit 4
    // again, giving 0x0f. The low four bits are kept.
    poke(1, 26, "4f");
    tr::set_qsfp_power_mode(b, tr::qsfp_power_mode_t::low);
    EXPECT_EQ(dump(1, 26), "1f\n");
    tr::set_qsfp_power_mode(b, tr::qsfp_power_mode_t::high);
    EXPECT_EQ(dump(1, 26), "0f\n");
}

TEST_F(modules, identifiers_refused_and_empty_cages) {
    auto b = bus(2);
    struct row {
        char const* id;
        char const* message;
    };
    // A refused identifier with a known name shows it in brackets; 0x80 has none, so the number
    // stands alone.
    for (row const& r : {
             row{"0e", "Unsupported transceiver found with identifier 0xe (CXP or later)"},
             row{"80", "Unsupported transceiver found with identifier 0x80"},
             row{"1e",
                 "Unsupported transceiver found with identifier 0x1e (QSFP+ or later with "
                 "Common Management Interface Specification (CMIS))"},
         }) {
        poke(2, 0, r.id);
        EXPECT_EQ(message_of([&] { tr::get_module_stats(b); }), r.message);
    }
    poke(2, 0, "15");
    EXPECT_EQ(tr::get_module_type_str(b), "Shielded mini multilane HD 8X fanout cable");
    poke(2, 0, "80");
    EXPECT_EQ(tr::get_module_type_str(b), "Unknown");

    auto empty = bus(3);
    EXPECT_FALSE(tr::get_module_stats(empty).has_value());
    // Reading an empty cage gives an empty result, but setting its power mode is an error.
    EXPECT_EQ(message_of([&] { tr::set_qsfp_power_mode(empty, tr::qsfp_power_mode_t::high); }),
              "Cannot set low power mode");

    // With the buffer off the modules do not answer.
    ASSERT_EQ(qorl_i2c_write_control_pins(i2c_->get(), 0), 0);
    EXPECT_EQ(message_of([&] { tr::get_module_type(empty); }),
              "Cannot read transceived identifier: Connection timed out");
}

}  // namespace

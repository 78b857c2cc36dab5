/*
 * Drives the Alveo board types and the clock programming against simulated cores, and checks what
 * reached the simulated I2C devices. The fixture starts the simulator, records pauses instead of
 * sleeping, and clears the clock code's memory of the selected page. A test then takes a root by
 * index (0 is the U50, 1 the U55C, 2 the U200), builds a board or a bus on it, acts, and reads the
 * device state back as text or registers. Faults are queued just before the call that should meet
 * them. One test needs no simulator: it checks the clock tables themselves.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "alveo_common.h"
#include "board/alveo/alveo.h"
#include "board/helpers/helpers.h"
#include "boards.h"
#include "clocks/clocks.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"

namespace {

using namespace alveo_testing;
using qorl::bsp::board::transceiver_speed_t;
using qorl::bsp::clocks::clock_conf;
using qorl::bsp::transceiver::qsfp_power_mode_t;

// Takes the number after the first " pages " in the simulator's device report; 7 is the length of
// that marker. The count grows over the life of the simulator, so tests compare running totals. A
// report without the marker counts as 0.
unsigned clock_page_writes(std::string const& i2c_core) {
    std::string const devices = qorl::testing::control(i2c_core, "devices");
    auto const at = devices.find(" pages ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(devices.substr(at + 7)));
}

// Page changes of a program run from no known page.
unsigned pages_of(clock_conf conf) {
    unsigned changes = 0;
    // No address has page -1, so the first entry counts as a change; an empty program gives 0.
    int page = -1;
    for (auto const& entry : qorl::bsp::clocks::program(conf)) {
        // The page is the address without its low byte: going from 0x0B24 to 0x0540 changes page
        // 0x0B to page 0x05 and adds one.
        if (static_cast<int>(entry.address >> 8) != page) {
            page = static_cast<int>(entry.address >> 8);
            ++changes;
        }
    }
    return changes;
}

// Members are built in order, the simulator before the pause recorder, and both exist by the time
// SetUp runs.
class alveo_board : public ::testing::Test {
  protected:
    // The remembered page is process state that outlives a simulator. Without this, a test could
    // skip its first page write because of what an earlier test left, and the page counts below
    // would be one short.
    void SetUp() override { qorl::bsp::clocks::forget_pages(); }
    qorl::testing::sim_environment sim_{board_types()};
    recorded_sleeps sleeps_;
};

TEST_F(alveo_board, u55c_speeds_program_the_clock_chip) {
    auto root = root_of(1);
    qorl::bsp::board::u55c board(root);
    // The order of the speeds matters: 10G then 1G selects u55c_10g_1g and the id U5510.1, while
    // the swapped call below gives U551.10.
    board.set_transceiver_speeds({transceiver_speed_t::speed_10g, transceiver_speed_t::speed_1g});
    EXPECT_EQ(design_id("u55c_i2c"), "U5510.1");
    // One page write for each page change, and one pause of 500 ms.
    EXPECT_EQ(clock_page_writes("u55c_i2c"), pages_of(clock_conf::u55c_10g_1g));
    EXPECT_EQ(recorded_sleeps::count_of(std::chrono::milliseconds(500)), 1u);
    // One pause of 1 ms follows from each register write, page writes included: the 510 entries of
    // a U55C program plus its page changes.
    EXPECT_EQ(recorded_sleeps::count_of(std::chrono::milliseconds(1)),
              qorl::bsp::clocks::program(clock_conf::u55c_10g_1g).size() +
                  pages_of(clock_conf::u55c_10g_1g));

    // Program 3; the chip is still on the page the first left: no first page write.
    board.set_transceiver_speeds({transceiver_speed_t::speed_1g, transceiver_speed_t::speed_10g});
    EXPECT_EQ(design_id("u55c_i2c"), "U551.10");
    // Both programs use the same address sequence, so they have the same number of page changes.
    // The first ends on page 0x0B (address 0x0B25) and the second begins there (0x0B24), which
    // saves one write of the second run.
    EXPECT_EQ(clock_page_writes("u55c_i2c"), 2 * pages_of(clock_conf::u55c_10g_1g) - 1);

    EXPECT_EQ(qorl::bsp::board::u55c(root).get_serial(), "U55CSIM0001");
    // The 26 rows of the U55C sensor table and the added POWER_GOOD row.
    EXPECT_EQ(qorl::bsp::board::u55c(root).get_sensors().sensors.size(), 27u);
    // A wrong number of speeds is refused with a message, not filled up with a default.
    EXPECT_EQ(message_of([&] { board.set_transceiver_speeds({transceiver_speed_t::speed_1g}); }),
              "U55c board needs two transceiver speeds");
    EXPECT_EQ(message_of([&] { board.get_transceivers_stats(); }),
              "Transceiver stats are unsupported for Xilinx Alveo U55c boards");
    EXPECT_THROW(board.set_qsfp_power_mode(qsfp_power_mode_t::low),
                 qorl::bsp::board::unsupported_feature);
}

// Follows the page memory through an empty program, a failure before the first write, a failure
// between two programs, and a second bridge. The steps build on each other's page counts, so their
// order matters.
TEST_F(alveo_board, clock_program_writes_and_failures) {
    auto i2c = qorl::bsp::board::get_i2c(root_of(0));
    ASSERT_TRUE(i2c.has_value());
    auto bus = qorl::bsp::board::get_i2c_bus(*i2c, 0);
    std::string const before = qorl::testing::control("u50_i2c", "status");
    // The valid programs are 0 to 5, so 6 yields an empty one. It must leave the bridge's status
    // text unchanged and take no pause, not even the 500 ms one.
    qorl::bsp::clocks::apply_clock_configuration(bus, static_cast<clock_conf>(6));
    EXPECT_EQ(qorl::testing::control("u50_i2c", "status"), before);
    EXPECT_TRUE(recorded_sleeps::lengths().empty());

    // A failed first write: at once, without the pause.
    qorl::testing::add_fault("u50_i2c", QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    EXPECT_EQ(
        message_of([&] { qorl::bsp::clocks::apply_clock_configuration(bus, clock_conf::u50_1g); }),
        "Error writing clock I2C register: Resource deadlock avoided");
    EXPECT_TRUE(recorded_sleeps::lengths().empty());

    qorl::bsp::clocks::apply_clock_configuration(bus, clock_conf::u50_1g);
    EXPECT_EQ(design_id("u50_i2c"), "U50-1G");
    unsigned const first = clock_page_writes("u50_i2c");
    // The failed run above got no page write through, so the count is that of one full program.
    EXPECT_EQ(first, pages_of(clock_conf::u50_1g));
    // A write that fails after the page is known makes the next run write
    // its first page again (the chip's page is no longer known).
    qorl::testing::add_fault("u50_i2c", QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    EXPECT_THROW(qorl::bsp::clocks::apply_clock_configuration(bus, clock_conf::u50_10g),
                 std::system_error);
    qorl::bsp::clocks::apply_clock_configuration(bus, clock_conf::u50_10g);
    EXPECT_EQ(design_id("u50_i2c"), "U50-10G");
    // Both U50 programs have the same addresses. With the page forgotten after the failure, the
    // second run writes all its pages, giving 2 * first; a page still remembered would give one
    // less.
    EXPECT_EQ(clock_page_writes("u50_i2c"), 2 * first);
    // A second bus of another bridge does not share the first's page.
    auto other = qorl::bsp::board::get_i2c(root_of(1));
    auto other_bus = qorl::bsp::board::get_i2c_bus(*other, 0);
    qorl::bsp::clocks::apply_clock_configuration(other_bus, clock_conf::u55c_1g_1g);
    // The full count, first page write included, although the U50's bus has just been left on page
    // 0x0B, the page this program starts with.
    EXPECT_EQ(clock_page_writes("u55c_i2c"), pages_of(clock_conf::u55c_1g_1g));
}

// Guards the clock tables against accidental edits: their length, their fixed opening and closing
// entries, the address order, the embedded design id, and how far programs of one board differ.
TEST(alveo_clock_programs, keep_the_layout_of_the_vendor_programs) {
    using qorl::bsp::clocks::program;
    // In the order of clock_conf, since the loop index is cast to it: 0 and 1 are U50 programs, 2
    // to 5 those of the U55C.
    char const* const ids[] = {"U50-1G", "U50-10G", "U551.1", "U551.10", "U5510.1", "U5510.10"};
    for (unsigned c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        auto const p = program(static_cast<clock_conf>(c));
        bool const u50 = c < 2;
        // Three opening entries, the main table and five closing entries: 513 for the U50 and 510
        // for the U55C.
        ASSERT_EQ(p.size(), 3 + (u50 ? 505u : 502u) + 5);
        EXPECT_EQ(p[0].address, 0x0B24u);
        EXPECT_EQ(p[0].value, 0xC0u);
        EXPECT_EQ(p[2].address, 0x0540u);
        EXPECT_EQ(p[p.size() - 1].address, 0x0B25u);
        EXPECT_EQ(p[p.size() - 5].address, 0x0514u);
        // Drops the 3 opening and 5 closing entries, 8 in total, and leaves the main table.
        auto const main = p.subspan(3, p.size() - 8);
        EXPECT_EQ(main[3].address, 0x000Bu);
        EXPECT_EQ(main[3].value, 0x68u);
        EXPECT_EQ(main[5].address, 0x0017u);
        EXPECT_EQ(main[5].value, 0xDCu);
        EXPECT_EQ(main[main.size() - 4].address, 0x0C02u);
        EXPECT_EQ(main.back().address, 0x0C08u);
        EXPECT_EQ(main.back().value, u50 ? 1u : 0u);
        std::string id;
        bool has_extra = false;
        for (std::size_t i = 0; i < main.size(); ++i) {
            unsigned const page = main[i].address >> 8;
            EXPECT_TRUE(page <= 5 || (page >= 8 && page <= 12)) << main[i].address;
            EXPECT_LE(main[i].value, 0xFFu);
            // Strictly rising addresses rule out duplicates and keep the entries of a page
            // together, so the main table never returns to a page it has left.
            if (i > 0) {
                EXPECT_LT(main[i - 1].address, main[i].address);
            }
            // These eight registers hold the design id as text, padded with zero bytes: U50-1G
            // leaves two unused, U5510.10 fills all eight.
            if (main[i].address >= 0x026B && main[i].address <= 0x0272 && main[i].value != 0) {
                id += static_cast<char>(main[i].value);
            }
            // Address 0x053A must be present in both U50 programs and absent from the four U55C
            // ones.
            has_extra |= main[i].address == 0x053A;
        }
        EXPECT_EQ(id, ids[c]);
        EXPECT_EQ(has_extra, u50);
    }
    // Compares entry by entry at the same index, so it suits two programs of the same board, whose
    // lengths are equal. Addresses must match; differing values are counted.
    auto differences = [](unsigned a, unsigned b) {
        auto const x = program(static_cast<clock_conf>(a));
        auto const y = program(static_cast<clock_conf>(b));
        unsigned n = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].address, y[i].address);
            n += x[i].value != y[i].value ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(differences(0, 1), 32u);
    // The six pairs among the four U55C programs; a pair outside 5 to 11 differing values points
    // to a changed or copied table.
    for (unsigned a = 2; a < 6; ++a) {
        for (unsigned b = a + 1; b < 6; ++b) {
            unsigned const n = differences(a, b);
            EXPECT_GE(n, 5u) << a << " " << b;
            EXPECT_LE(n, 11u) << a << " " << b;
        }
    }
    EXPECT_TRUE(program(static_cast<clock_conf>(6)).empty());
}

TEST_F(alveo_board, u200_cage_walk_and_power_mode) {
    // The upper pins start set so that the check after the walk can tell setting pin 0 (0xF1) from
    // overwriting the whole register (0x01).
    qorl::testing::poke("u200_i2c", qorl_hw_register_description{0x18, 0, 32}, 0xF0);
    auto root = root_of(2);
    qorl::bsp::board::u200 board(root);
    auto const cages = board.get_transceivers_stats();
    // Pin 0 set, the other pins kept.
    EXPECT_EQ(qorl::testing::peek("u200_i2c", qorl_hw_register_description{0x18, 0, 32}), 0xF1u);
    ASSERT_EQ(cages.size(), 2u);
    ASSERT_TRUE(cages[0].has_value());
    EXPECT_EQ(cages[0]->type, "QSFP28 or later");
    EXPECT_EQ(cages[0]->vendor_name, "QORL SIM");
    EXPECT_EQ(cages[0]->vendor_pn, "QSIM-QSFP28-100G");
    ASSERT_TRUE(cages[0]->stats.has_value());
    auto const& stats = std::get<qorl::bsp::transceiver::qsfp::stats_t>(*cages[0]->stats);
    EXPECT_DOUBLE_EQ(stats.temperature, 26.0);
    // An empty cage keeps its place in the list as an empty entry, so an index still names the
    // cage.
    EXPECT_FALSE(cages[1].has_value());
    std::string const devices = qorl::testing::control("u200_i2c", "devices");
    // One multiplexer write for each of the two cages, the empty one included.
    EXPECT_NE(devices.find("0 0:0x74 mux writes 2"), std::string::npos) << devices;

    // Low power: cage 0 byte 93 = 0x03; the empty cage after it is skipped.
    board.set_qsfp_power_mode(qsfp_power_mode_t::low);
    // Reads one byte of device 1 at offset 93. Low and high differ in bit 1 (0x03 against 0x01);
    // bit 0 is set in both.
    EXPECT_EQ(qorl::testing::control("u200_i2c", "dump 1 93 1"), "03\n");
    board.set_qsfp_power_mode(qsfp_power_mode_t::high);
    EXPECT_EQ(qorl::testing::control("u200_i2c", "dump 1 93 1"), "01\n");

    EXPECT_EQ(board.get_serial(), "U200SIM0001");
    EXPECT_EQ(board.get_sensors().sensors.size(), 32u);
}

TEST_F(alveo_board, u200_refuses_a_failed_cage_selection) {
    auto root = root_of(2);
    qorl::bsp::board::u200 board(root);
    // Cage 1 selected, then a selection of cage 0 that fails: no answer for
    // cage 1 under cage 0's place.
    qorl::testing::control_ok("u200_i2c", "poke 0 0 02");
    qorl::testing::add_fault("u200_i2c", QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    EXPECT_EQ(message_of([&] { board.get_transceivers_stats(); }),
              "Cannot select I2C multiplexer channel: Resource deadlock avoided");
    // The first fault was used up by the failed read, so the power mode call needs its own.
    qorl::testing::add_fault("u200_i2c", QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    EXPECT_EQ(message_of([&] { board.set_qsfp_power_mode(qsfp_power_mode_t::low); }),
              "Cannot select I2C multiplexer channel: Resource deadlock avoided");
    // The module's power byte is still 0: the failed selection stopped the call before it wrote to
    // a module.
    EXPECT_EQ(qorl::testing::control("u200_i2c", "dump 1 93 1"), "00\n");
}

TEST(alveo_board_parts, a_missing_part_fails_only_its_operations) {
    // The U50 without its XMC core, the U55C without its I2C bridge.
    std::string const board = qorl::bsp::testing::board("alveo-parts");
    qorl::testing::sim_environment sim(board);
    qorl::bsp::clocks::forget_pages();
    recorded_sleeps sleeps;
    // Must exist before the boards are built, because their constructors log the missing part
    // instead of throwing.
    qorl::testing::log_capture logs;

    auto root = root_of(0);
    qorl::bsp::board::u50 u50(root);
    EXPECT_TRUE(
        logs.has("Could not initialize Alveo XMC subsystem: XMC core not found: Invalid argument"));
    EXPECT_EQ(message_of([&] { u50.get_serial(); }),
              "Could not get board serial as Alveo XMC subsystem is not initialized.");
    EXPECT_EQ(message_of([&] { u50.get_mac_addresses(); }),
              "Could not get vendor MAC as Alveo XMC subsystem is not initialized.");
    EXPECT_EQ(message_of([&] { u50.get_sensors(); }),
              "Could not get board sensors as Alveo XMC subsystem is not initialized.");
    // Clock programming goes through the I2C bridge alone, so it works on a U50 whose XMC core is
    // absent.
    u50.set_transceiver_speeds({transceiver_speed_t::speed_10g});
    EXPECT_EQ(design_id("u50_i2c"), "U50-10G");
    for (auto const& speeds :
         {std::vector<transceiver_speed_t>{},
          std::vector<transceiver_speed_t>(2, transceiver_speed_t::speed_1g)}) {
        EXPECT_EQ(message_of([&] { u50.set_transceiver_speeds(speeds); }),
                  "U50 board needs one transceiver speed");
    }

    auto root1 = root_of(1);
    qorl::bsp::board::u55c u55c(root1);
    EXPECT_TRUE(
        logs.has("Could not create I2C subsystem: Failed to create i2c object.: No such process"))
        << logs.records().size();
    // The serial comes from the XMC, which a missing I2C bridge does not affect.
    EXPECT_EQ(u55c.get_serial(), "U55CSIM0001");
    EXPECT_EQ(message_of([&] {
                  u55c.set_transceiver_speeds(
                      {transceiver_speed_t::speed_1g, transceiver_speed_t::speed_1g});
              }),
              "Could not apply speed configuration as no I2C MM bridge core are detected");
    // The number of speeds is checked before the bridge is looked for: with both wrong, the
    // message is about the speeds.
    EXPECT_EQ(message_of([&] { u55c.set_transceiver_speeds({}); }),
              "U55c board needs two transceiver speeds");
}

}  // namespace

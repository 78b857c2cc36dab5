// The board model on simulated cards: which board type each firmware name
// selects, what each type refuses (before any register access), what stops
// a board from being built, board information and the vendor MAC record.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "boards.h"
#include "checks.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/card.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::board::board;
using qorl::bsp::board::boot_image_t;
using qorl::bsp::board::transceiver_speed_t;
using qorl::bsp::board::unsupported_feature;
using qorl::bsp::testing::broken_machine;
using qorl::bsp::testing::message_of;
using qorl::bsp::transceiver::qsfp_power_mode_t;
using qorl::testing::accelerator_description;
using qorl::testing::core_description;

// An accelerator of a top-level core with these parameters and a flash,
// nothing else: no management controller, no I2C bridge, no UART.
accelerator_description plain(std::string const& name, std::string const& top_params,
                              std::string const& flash_params = {}) {
    // The ids and the uid all derive from the name, so accelerators placed in one simulated
    // machine need different names. Both parameter strings are bare JSON members without braces,
    // such as "memory_count": 0. The two cores sit at 0x1000 and 0x2000, inside the 0x10000 bytes
    // of MMIO.
    return {.name = name,
            .uid = "plain-" + name,
            .mmio_size = 0x10000,
            .root = {.id = name + "_shell",
                     .hardware_id = 1,
                     .base = 0,
                     .children = {{.id = name + "_top",
                                   .hardware_id = 106,
                                   .major = 1,
                                   .base = 0x1000,
                                   .params = top_params},
                                  {.id = name + "_flash",
                                   .hardware_id = 66,
                                   .major = 1,
                                   .base = 0x2000,
                                   .params = flash_params}}}};
}

// Describes an accelerator whose top-level core reports this board name. The name goes into the
// parameters unescaped, so it must hold no quotes or backslashes.
accelerator_description named(std::string const& board_name) {
    // Built piece by piece: GCC 12 at -O3 warns falsely of overlap on a
    // literal plus a temporary string.
    std::string id = "a";
    // The id is the letter plus at most five digits of the name's hash, not the name itself,
    // because tested names include an empty one and one ending in a space.
    id += std::to_string(std::hash<std::string>{}(board_name) % 100000);
    return plain(id, "\"board_name\": \"" + board_name + "\"");
}

// Enumerates afresh on each call, so a sim_environment must already be alive. The position counts
// in the order of the machine's description, which the tests below rely on; a position past the
// end throws std::out_of_range.
qorl::hw::v5::accelerator_descriptor at(std::size_t position) {
    return qorl::hw::v5::enumerate_accelerators().at(position);
}

// ---- Board names ----

struct name_row {
    char const* name;
    int index;  // -1: refused
};

// A row's position is also the position of its accelerator in the simulated machine. The last
// three rows show that matching is exact: other case, a trailing space and an empty name are all
// refused.
constexpr name_row names[] = {
    {"qorl_mzt3", 1},
    {"bittware_xupp3r", 1},
    {"xilinx_u200", 4},
    {"xilinx_u250", 4},
    {"bittware_xupvv8", 5},
    {"xilinx_u50", 2},
    {"xilinx_u55c", 3},
    {"m48e_emu_xcvu9p", 0},
    {"m48l_xcvu7p", 0},
    {"m48lb_xcvu9p", 0},
    {"XILINX_U50", -1},
    {"xilinx_u50 ", -1},
    {"", -1},
};

TEST(board_model, board_names_select_their_types_exactly) {
    std::vector<accelerator_description> accelerators;
    for (name_row const& row : names) {
        accelerators.push_back(named(row.name));
    }
    qorl::testing::sim_environment sim(qorl::testing::board_json(accelerators));
    qorl::testing::log_capture logs;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i].name);
        if (names[i].index < 0) {
            // The constructor itself refuses the name. The quotes in the message keep odd names
            // visible: the empty one gives "Unsupported board model: ''".
            EXPECT_EQ(message_of([&] { board b(at(i)); }),
                      std::string("Unsupported board model: '") + names[i].name + "'");
        } else {
            // The index is signed in the table just to leave room for -1, so it is cast here to
            // compare with the unsigned type_index().
            EXPECT_EQ(board(at(i)).type_index(), static_cast<std::size_t>(names[i].index));
        }
    }
}

// ---- Dispatch ----

struct refusal_row {
    char const* board_name;
    char const* operation;
    std::function<void(board&)> call;
    char const* message;  // nullptr: served
};

// Builds one row per refused pair of board and operation. The rows hold plain pointers, which stay
// valid after the return because they point at string literals.
std::vector<refusal_row> refusal_rows() {
    auto const transceivers = [](board& b) { b.get_transceivers(); };
    auto const current = [](board& b) { b.get_current_boot_image(); };
    auto const next = [](board& b) { b.get_boot_image(); };
    auto const set_image = [](board& b) { b.set_boot_image(boot_image_t::backup); };
    auto const speeds = [](board& b) {
        b.set_transceiver_speeds({transceiver_speed_t::speed_10g, transceiver_speed_t::speed_1g});
    };
    auto const power = [](board& b) { b.set_qsfp_power_mode(qsfp_power_mode_t::low); };
    char const* const current_refusal =
        "Getting current boot image is only supported on Bittware boards";
    char const* const next_refusal = "Getting boot image is only supported on Bittware boards";
    char const* const set_refusal = "Setting boot image is only supported on Bittware boards";
    char const* const speed_refusal =
        "Setting transceiver speeds is only supported on Alveo U5x boards";
    std::vector<refusal_row> rows;
    // The U200 is in this loop and in the next one: it has neither boot image selection nor
    // settable transceiver speeds. The U50 and U55c appear just here, since the speed message
    // names U5x boards as the supported ones.
    for (char const* alveo : {"xilinx_u50", "xilinx_u55c", "xilinx_u200"}) {
        rows.push_back({alveo, "current boot image", current, current_refusal});
        rows.push_back({alveo, "boot image", next, next_refusal});
        rows.push_back({alveo, "set boot image", set_image, set_refusal});
    }
    // Four boards of four different types, each refusing the speeds with the same text.
    for (char const* other : {"m48l_xcvu7p", "xilinx_u200", "qorl_mzt3", "bittware_xupvv8"}) {
        rows.push_back({other, "speeds", speeds, speed_refusal});
    }
    rows.push_back({"m48l_xcvu7p", "current boot image", current, current_refusal});
    rows.push_back({"m48l_xcvu7p", "boot image", next, next_refusal});
    rows.push_back({"m48l_xcvu7p", "set boot image", set_image, set_refusal});
    rows.push_back({"m48l_xcvu7p", "transceivers", transceivers,
                    "Transceiver stats are unsupported for Arista switches"});
    rows.push_back({"m48l_xcvu7p", "power mode", power,
                    "Setting QSFP power mode is unsupported for Arista switches"});
    rows.push_back({"xilinx_u50", "transceivers", transceivers,
                    "Transceiver stats are unsupported for Xilinx Alveo U50 boards"});
    rows.push_back({"xilinx_u50", "power mode", power,
                    "Setting QSFP power mode is unsupported for Xilinx Alveo U50 boards"});
    rows.push_back({"xilinx_u55c", "transceivers", transceivers,
                    "Transceiver stats are unsupported for Xilinx Alveo U55c boards"});
    rows.push_back({"xilinx_u55c", "power mode", power,
                    "Setting QSFP power mode is unsupported for Xilinx Alveo U55c boards"});
    return rows;
}

TEST(board_model, refusals_are_unsupported_feature_before_any_register_access) {
    // The order here is the order of the simulated accelerators. The switch m48l_xcvu7p must stay
    // at index 3, because the checks after the loop address it as at(3).
    std::vector<char const*> const boards = {"xilinx_u50",  "xilinx_u55c", "xilinx_u200",
                                             "m48l_xcvu7p", "qorl_mzt3",   "bittware_xupvv8"};
    std::vector<accelerator_description> accelerators;
    for (char const* name : boards) {
        accelerators.push_back(named(name));
    }
    qorl::testing::sim_environment sim(qorl::testing::board_json(accelerators));
    qorl::testing::log_capture logs;
    qorl_sim_trace_start();
    for (refusal_row const& row : refusal_rows()) {
        SCOPED_TRACE(std::string(row.board_name) + ": " + row.operation);
        // Searching for a string_view compares the names by their text; two char pointers would be
        // compared by address. A row naming a board outside the list gives position 6, and at()
        // then throws.
        std::size_t const position =
            std::find(boards.begin(), boards.end(), std::string_view(row.board_name)) -
            boards.begin();
        board b(at(position));
        // Discards what was traced while the board was being built, so that the comparison after
        // the call covers the refused operation alone.
        qorl::testing::take_trace_lines();
        try {
            row.call(b);
            // A call that returns is a failure. An exception of a type unrelated to
            // unsupported_feature is not caught here and fails the test as well.
            ADD_FAILURE() << "served";
        } catch (unsupported_feature const& refusal) {
            EXPECT_STREQ(refusal.what(), row.message);
        }
        // Comparing with an empty vector, instead of testing for emptiness, makes a failure print
        // the register accesses that happened.
        EXPECT_EQ(qorl::testing::take_trace_lines(), std::vector<std::string>{});
    }
    // The capture sees what a served operation reads.
    board(at(3)).get_mac_addresses();
    EXPECT_FALSE(qorl::testing::take_trace_lines().empty());
    qorl_sim_trace_stop();
    // The switch has no sensors: an empty record, not a refusal.
    qorl::bsp::board::sensors_t const sensors = board(at(3)).get_sensors();
    EXPECT_TRUE(sensors.columns.empty());
    EXPECT_TRUE(sensors.sensors.empty());
}

// ---- Construction ----

TEST(board_model, what_stops_a_board_from_being_built) {
    qorl::testing::sim_environment sim(broken_machine());
    qorl::testing::log_capture logs;
    struct row {
        std::size_t position;
        char const* message;
    };
    // The positions follow the machine from broken_machine(). Positions 3 and 6 are left out
    // because those boards can be built; they are used further down.
    for (row const& r : {row{0, "Could not find an MMIO for this accelerator"},
                         row{1, "Failed to create hw_top subsystem: No such process"},
                         row{2, "Unsupported board model: 'XILINX_U50'"},
                         row{4, "Failed to create flash management subsystem: No such process"},
                         row{5, "Failed to create flash management subsystem: Invalid argument"}}) {
        EXPECT_EQ(message_of([&] { board b(at(r.position)); }), r.message) << r.position;
    }
    // Built although its controller is missing: only what needs it fails.
    board noxmc(at(6));
    // The constructor reports the controller's failure in the log instead of throwing, so the
    // board stays usable for whatever does not need it.
    EXPECT_TRUE(
        logs.has("Could not initialize Alveo XMC subsystem: XMC core not found: Invalid "
                 "argument"));
    EXPECT_EQ(message_of([&] { noxmc.get_serial(); }),
              "Could not get board serial as Alveo XMC subsystem is not initialized.");
    // MAC addresses are served without the controller, unlike the serial number just above.
    EXPECT_EQ(noxmc.get_mac_addresses().size(), 8u);
    // This board builds too, but has no addresses to give. The setup test further down shows the
    // same position serving four once the record is written and reloaded.
    EXPECT_EQ(message_of([&] { board(at(3)).get_mac_addresses(); }),
              "Could not get available MAC addresses");
}

// ---- Board information ----

TEST(board_info, texts_of_the_top_level_core_and_flash) {
    qorl::testing::sim_environment sim(broken_machine());
    qorl::testing::log_capture logs;
    board b(at(6));
    qorl::bsp::board::board_info_t const info = b.get_info();
    // Twelve bytes that count down from 0b to 00, so any swap of bytes or words in the text would
    // show.
    EXPECT_EQ(info.fpga_serial, "0x0b0a09080706050403020100");
    EXPECT_DOUBLE_EQ(info.temperature, 45.2);
    EXPECT_FALSE(info.device_id.empty());

    // Starts at 0, 16 MiB and 32 MiB: seven digits, the end never padded.
    qorl::bsp::board::flash_info_t const flash = b.get_flash_info();
    EXPECT_EQ(flash.memory_size, 256u * 1024 * 1024);
    using pair = std::pair<std::string, std::string>;
    // The end is inclusive: 0x2000000 + 0x10000 - 1 = 0x200ffff. Starts are padded to the seven
    // digits of the largest one, 0x2010000. Both PARAMS sections must appear, so the list cannot
    // be keyed by name.
    EXPECT_EQ(flash.sections, (std::vector<pair>{{"PROGRAM", "0x0000000 - 0xffffff"},
                                                 {"USER", "0x1000000 - 0x1ffffff"},
                                                 {"PARAMS", "0x2000000 - 0x200ffff"},
                                                 {"PARAMS", "0x2010000 - 0x201ffff"}}));

    qorl::bsp::section report("Board");
    b.add_memory_init_status(report);
    b.add_clock_info(report);
    // Must be an ASSERT: the code below takes the first, second and last items, which needs all
    // three to exist. Their order is the memories section, the clock frequency, then the clock
    // count.
    ASSERT_EQ(report.items.size(), 3u);
    auto const& memories = std::get<qorl::bsp::section>(report.items.front());
    EXPECT_EQ(memories.name, "Memories status");
    EXPECT_EQ(memories.depth, 1);
    std::vector<std::tuple<std::string, std::string, qorl::bsp::color>> stats;
    // Flattened into tuples so that one comparison checks names, texts, colors and order together.
    // std::get throws if an item is a nested section instead of a stat.
    for (auto const& item : memories.items) {
        auto const& stat = std::get<qorl::bsp::section::stat_t>(item);
        stats.emplace_back(stat.name, stat.value, stat.color);
    }
    using qorl::bsp::color;
    EXPECT_EQ(stats, (std::vector<std::tuple<std::string, std::string, color>>{
                         {"Memory 0", "Not initialized", color::red},
                         {"Memory 1", "Initialized", color::green},
                         {"Memory 2", "Not initialized", color::red}}));
    auto const& frequency = std::get<qorl::bsp::section::stat_t>(*std::next(report.items.begin()));
    EXPECT_EQ(frequency.name, "Clock frequency");
    EXPECT_EQ(frequency.value, "156.25 MHz");
    auto const& count = std::get<qorl::bsp::section::stat_t>(report.items.back());
    EXPECT_EQ(count.name, "Clock count");
    EXPECT_EQ(count.value, "1");
}

TEST(board_info, width_of_the_start_addresses) {
    // Starts up to exactly 16 MiB: six digits, while 16 MiB itself needs seven.
    qorl::testing::sim_environment sim(qorl::testing::board_json(
        {plain("narrow", "\"board_name\": \"xilinx_u50\", \"memory_count\": 0",
               "\"address_width\": 25, \"sections\": \"PROGRAM 0 0x800000;USER 0x800000 "
               "0x400000;PARAMS 0xc00000 0x10000;PARAMS 0x1000000 0x10000\"")}));
    qorl::testing::log_capture logs;
    board b(at(0));
    // Initializing from a member of the temporary gives a vector of its own, which outlives the
    // flash information it came from.
    auto const sections = b.get_flash_info().sections;
    ASSERT_EQ(sections.size(), 4u);
    // The largest start is 0x1000000, which is 16 to the sixth power, and the padding is still six
    // digits. The last section's start then prints with its natural seven.
    EXPECT_EQ(sections[0].second, "0x000000 - 0x7fffff");
    EXPECT_EQ(sections[2].second, "0xc00000 - 0xc0ffff");
    EXPECT_EQ(sections[3].second, "0x1000000 - 0x100ffff");
    // No memory: no "Memories status".
    qorl::bsp::section report("Board");
    b.add_memory_init_status(report);
    EXPECT_TRUE(report.items.empty());
}

TEST(board_info, range_and_clock_texts) {
    using qorl::bsp::board::flash_range_text;
    // The arguments are start, size and the digits of the start. The width is a minimum, never a
    // cut: in the next line a start of 0x1000000 with width 6 keeps its seven digits.
    EXPECT_EQ(flash_range_text(0, 0x1000000, 7), "0x0000000 - 0xffffff");
    EXPECT_EQ(flash_range_text(0x1000000, 0x10000, 6), "0x1000000 - 0x100ffff");
    // An empty section ends where it starts, not at start - 1.
    EXPECT_EQ(flash_range_text(0, 0, 2), "0x00 - 0x0");
    EXPECT_EQ(flash_range_text(0x300000, 0, 6), "0x300000 - 0x300000");
    struct row {
        std::uint32_t khz;
        char const* text;
    };
    // 1000 kHz is still shown in kHz and 1001 is the first value in MHz. Trailing zeros are
    // dropped: 156250 gives 156.25, not 156.250.
    for (row const& r : {row{1000, "1000 kHz"}, row{1001, "1.001 MHz"}, row{156250, "156.25 MHz"},
                         row{322265, "322.265 MHz"}, row{0, "0 kHz"}}) {
        EXPECT_EQ(qorl::bsp::board::clock_frequency_text(r.khz), r.text) << r.khz;
    }
}

// ---- Vendor MAC record ----

std::string hex(qorl::bsp::board::vendor_mac_record_t const& record) {
    return qorl::testing::hex(std::vector<std::uint8_t>(record.begin(), record.end()));
}

TEST(vendor_mac, record_bytes_and_the_count_that_does_not_fit) {
    using qorl::bsp::board::make_vendor_mac_record;
    qorl::v6::mac_address const base("00:11:22:33:44:55");
    // The record is 24 bytes: 16 leading bytes, the base address with its lowest byte first, then
    // the count in two bytes, also low byte first, so 32 (0x20) reads 2000.
    EXPECT_EQ(hex(make_vendor_mac_record({base, 32})),
              "5a5aa5a50100"
              "00000000000000000000"
              "554433221100"
              "2000");
    // Each byte takes two characters, so the count at byte 22 starts at character 44.
    EXPECT_EQ(hex(make_vendor_mac_record({base, 255})).substr(44, 4), "ff00");
    EXPECT_EQ(message_of([&] {
                  make_vendor_mac_record({base, 0});
              }),
              "The vendor MAC address range of this board is empty");
    // 255 was taken just above, so 256 is the first count refused as too large.
    for (std::uint64_t count : {256u, 300u}) {
        EXPECT_EQ(message_of([&] {
                      make_vendor_mac_record({base, count});
                  }),
                  "Too many vendor MAC addresses for the flash record: " + std::to_string(count));
    }
}

TEST(vendor_mac, every_address_of_the_range_is_unicast_and_in_the_48_bit_space) {
    using qorl::bsp::board::make_vendor_mac_record;
    std::string const wraps =
        "The vendor MAC address range of this board passes the end of the address space: ";
    std::string const group = "The vendor MAC base address of this board is a group address: ";
    std::string const reaches =
        "The vendor MAC address range of this board reaches group addresses: ";
    struct row {
        char const* base;
        std::uint64_t count;
        std::string refusal;  // empty: taken
    };
    // The rows fix the order of the checks. The range end comes first: ff:ff:ff:ff:ff:ff with 2
    // addresses is reported as wrapping, although its base is also a group address. Then comes the
    // base, then the rest of the range. A range ends at base + count - 1: from 00:ff:ff:ff:ff:01,
    // 255 addresses end at 00:ff:ff:ff:ff:ff and are taken, while starting at :02 the last would
    // be 01:00:00:00:00:00, whose first byte is odd and so marks a group.
    row const rows[] = {
        {"ff:ff:ff:ff:ff:ff", 1, group + "ff:ff:ff:ff:ff:ff"},
        {"ff:ff:ff:ff:ff:ff", 2, wraps + "2 addresses from ff:ff:ff:ff:ff:ff"},
        {"ff:ff:ff:ff:ff:02", 255, wraps + "255 addresses from ff:ff:ff:ff:ff:02"},
        {"ff:ff:ff:ff:ff:00", 255, group + "ff:ff:ff:ff:ff:00"},
        {"03:00:00:00:00:00", 1, group + "03:00:00:00:00:00"},
        {"fe:ff:ff:ff:ff:ff", 1, ""},
        {"fe:ff:ff:ff:ff:ff", 2, reaches + "2 addresses from fe:ff:ff:ff:ff:ff"},
        {"00:ff:ff:ff:ff:01", 255, ""},
        {"00:ff:ff:ff:ff:02", 255, reaches + "255 addresses from 00:ff:ff:ff:ff:02"},
        // The locally administered bit is no group bit.
        {"02:00:00:00:00:00", 255, ""},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(std::string(r.base) + " + " + std::to_string(r.count));
        // message_of gives "no exception" when the call returns, which is what a row with an empty
        // refusal expects.
        std::string const got = message_of([&] {
            make_vendor_mac_record({qorl::v6::mac_address(r.base), r.count});
        });
        EXPECT_EQ(got, r.refusal.empty() ? "no exception" : r.refusal);
    }
}

TEST(vendor_mac, setup_writes_the_record_and_reload_serves_the_range) {
    qorl::testing::sim_environment sim(broken_machine());
    qorl::testing::log_capture logs;
    board b(at(3));  // its XMC gives 4 addresses from 00:0a:35:00:40:00
    std::uint64_t start = 0;
    // The record goes to the start of the flash section that b.flash.otp refers to, so the dump
    // has to begin there. ASSERT, because without that address the rest would compare the wrong
    // bytes.
    ASSERT_EQ(qorl_flash_get_section_start_address(b.flash.otp, &start), 0);
    std::string const request = "dump " + std::to_string(start) + " 32";
    b.setup_macs();
    std::string const once = qorl::testing::control("nomac_flash", request);
    // The address 00:0a:35:00:40:00 appears reversed and the count 4 as 0400. The dump is 8 bytes
    // longer than the record, and those stay ff: nothing is written past its end.
    EXPECT_EQ(once,
              "5a5aa5a50100"
              "00000000000000000000"
              "004000350a00"
              "0400"
              "ffffffffffffffff\n");
    // Running the setup again must leave the same bytes behind, so repeating it on a board already
    // set up does no harm.
    b.setup_macs();
    EXPECT_EQ(qorl::testing::control("nomac_flash", request), once);

    // The core served no address until the reload.
    EXPECT_EQ(message_of([&] { b.get_mac_addresses(); }), "Could not get available MAC addresses");
    // Writing the flash does not change what the core serves; the reload is the step that makes
    // the new range visible, so it has to follow setup_macs().
    b.reload_macs();
    auto const macs = b.get_mac_addresses();
    ASSERT_EQ(macs.size(), 4u);
    EXPECT_EQ(macs.front(), qorl::v6::mac_address("00:0a:35:00:40:00"));
    // Four addresses from :00 end at :03, as the base itself counts as the first.
    EXPECT_EQ(macs.back(), qorl::v6::mac_address("00:0a:35:00:40:03"));
}

TEST(vendor_mac, an_empty_vendor_range_leaves_the_flash_untouched) {
    std::string machine = broken_machine();
    std::string const range = "\"mac_range\": \"4 00:0A:35:00:40:00\"";
    // Stops with a clear failure if the machine's text no longer holds this range; replace() would
    // otherwise throw on npos.
    ASSERT_NE(machine.find(range), std::string::npos);
    machine.replace(machine.find(range), range.size(), "\"mac_range\": \"0 00:0A:35:00:40:00\"");
    qorl::testing::sim_environment sim(machine);
    qorl::testing::log_capture logs;
    board b(at(3));
    std::uint64_t start = 0;
    ASSERT_EQ(qorl_flash_get_section_start_address(b.flash.otp, &start), 0);
    // 24 bytes is exactly the length of the record, so a partly written one would show too.
    std::string const request = "dump " + std::to_string(start) + " 24";
    std::string const before = qorl::testing::control("nomac_flash", request);
    // The refusal is the one make_vendor_mac_record gives for a count of 0, and it has to come
    // before any write, which the second dump confirms.
    EXPECT_EQ(message_of([&] { b.setup_macs(); }),
              "The vendor MAC address range of this board is empty");
    EXPECT_EQ(qorl::testing::control("nomac_flash", request), before);
}

TEST(vendor_mac, a_missing_vendor_source_leaves_the_flash_untouched) {
    qorl::testing::sim_environment sim(broken_machine());
    qorl::testing::log_capture logs;
    board b(at(6));
    // Started after the board is built, so flash accesses made during construction cannot be
    // mistaken for accesses by setup_macs().
    qorl_sim_trace_start();
    EXPECT_EQ(message_of([&] { b.setup_macs(); }),
              "Could not get vendor MAC as Alveo XMC subsystem is not initialized.");
    // Trace lines are matched by the id of the flash core. Taking them here also empties the
    // trace, so the second loop sees just what get_flash_info() causes.
    for (std::string const& line : qorl::testing::take_trace_lines()) {
        EXPECT_EQ(line.find("noxmc_flash"), std::string::npos) << line;
    }
    // The capture sees the flash when it is read.
    b.get_flash_info();
    bool flash_read = false;
    for (std::string const& line : qorl::testing::take_trace_lines()) {
        // One matching line is enough; the other lines may belong to other cores.
        flash_read = flash_read || line.find("noxmc_flash") != std::string::npos;
    }
    EXPECT_TRUE(flash_read);
    qorl_sim_trace_stop();
}

}  // namespace

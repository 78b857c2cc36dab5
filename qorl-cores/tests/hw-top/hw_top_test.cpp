// The top-level core component on both generations: every getter, the MAC
// list, the resets and the parameter update, and the parameter text of the
// second generation.
#include "qorl/cores_c/hw_top.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qorl/cores_c/flash.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/testing.h"

namespace hw_top_test {
namespace {

using qorl::testing::log_capture;

// A board whose root is the top-level core of that major with those params
// (JSON members), a flash manager below it.
std::string board(unsigned major, const std::string& params = "") {
    qorl::testing::accelerator_description board{.mmio_name = ""};
    // The text in params is placed between the braces: "mac_count": 4 becomes "params":
    // {"mac_count": 4}, and the default leaves an empty object. It must therefore be a list of
    // members without braces of its own.
    board.root = {.id = "top",
                  .hardware_id = 106,
                  .major = major,
                  .size = 0x100,
                  .members = "\"params\": {" + params + "}"};
    // The base lies beyond the 0x100 bytes of the top core, so the two ranges do not overlap. The
    // test of the vendor record needs this core.
    board.root.children = {{.id = "flash",
                            .hardware_id = 66,
                            .major = 1,
                            .base = 0x1000,
                            .size = 0x100,
                            .params = "\"address_width\": 16, \"sector_count\": 64"}};
    return qorl::testing::board_json(board);
}

// Sends a request straight to the simulated model, past the driver under test. A failed request is
// recorded but does not stop the test, and the zeroed buffer then still gives a valid string.
std::string control(qorl_hw_core* core, const std::string& request) {
    char reply[512] = {};
    EXPECT_EQ(qorl_sim_model_control(qorl_sim_core_of(core), request.c_str(), reply, sizeof reply),
              0);
    return reply;
}

std::string text_of(int (*getter)(const qorl_hw_top*, char*, size_t), const qorl_hw_top* top) {
    // Filled with 'x' rather than zeros, so that a getter that writes no terminator cannot pass by
    // luck.
    std::vector<char> buffer(QORL_HW_TOP_STRLEN_MAX, 'x');
    EXPECT_EQ(getter(top, buffer.data(), buffer.size()), 0);
    return buffer.data();
}

// The parameter is the major version of the top core, so each test runs once for each generation
// and branches only where the two differ.
class hw_top_generations : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // If creation fails, GoogleTest skips the test body but still calls TearDown, which then
        // passes null to the destroy function; the refusals test below covers that call.
        top_ = qorl_hw_top_create(card_.root());
        ASSERT_NE(top_, nullptr) << std::strerror(errno);
    }
    void TearDown() override { qorl_hw_top_destroy(top_); }

    // Declared before the card because members are built in this order: the board must exist when
    // the card is opened, and it outlives the card at the end. The base is 0x0200000000ff, chosen
    // so that the second address carries into the next byte.
    qorl::testing::sim_environment sim_{
        board(GetParam(), R"("mac_base": 2199023255807, "mac_count": 4)")};
    qorl::testing::card card_;
    qorl_hw_top* top_ = nullptr;
};

// Both generations must give the same values here, whatever way each of them stores its
// parameters.
TEST_P(hw_top_generations, values_read_at_creation) {
    uint64_t date = 0;
    EXPECT_EQ(qorl_hw_top_get_build_date(top_, &date), 0);
    EXPECT_EQ(date, 1700000000u);
    uint32_t value = 0;
    EXPECT_EQ(qorl_hw_top_get_seed(top_, &value), 0);
    EXPECT_EQ(value, 0x5eedu);
    EXPECT_EQ(qorl_hw_top_get_clock_frequency(top_, &value), 0);
    EXPECT_EQ(value, 322266u);
    uint8_t count = 0;
    EXPECT_EQ(qorl_hw_top_get_stream_count(top_, &count), 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(qorl_hw_top_get_memory_count(top_, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(qorl_hw_top_get_clock_count(top_, &count), 0);
    EXPECT_EQ(count, 1);

    // Byte i of the serial id holds i.
    qorl_hw_top_fpga_serial_id serial{};
    EXPECT_EQ(qorl_hw_top_get_fpga_serial_id(top_, &serial), 0);
    char printed[32];
    // Twelve bytes give 24 digits, printed from byte 11 down to byte 0, so the text begins with 0b
    // and ends with 00.
    EXPECT_EQ(qorl_hw_top_print_fpga_serial_id(&serial, printed, sizeof printed), 24);
    EXPECT_STREQ(printed, "0b0a09080706050403020100");
    // The result is the full length and not what was written, as with snprintf: a buffer of 10
    // holds 9 digits and the terminator, yet 24 comes back.
    EXPECT_EQ(qorl_hw_top_print_fpga_serial_id(&serial, printed, 10), 24);
    EXPECT_STREQ(printed, "0b0a09080");

    EXPECT_EQ(text_of(qorl_hw_top_get_top_name, top_), "qorl_sim_top");
    EXPECT_EQ(text_of(qorl_hw_top_get_product_id, top_), "NONE");
    EXPECT_EQ(text_of(qorl_hw_top_get_build_host, top_), "sim-builder");
    EXPECT_EQ(text_of(qorl_hw_top_get_build_tool, top_), "Vivado 2023.2");
    EXPECT_EQ(text_of(qorl_hw_top_get_device_id, top_), "xcu50-fsvh2104-2-e");
    EXPECT_EQ(text_of(qorl_hw_top_get_board_name, top_), "qorl_sim");
    EXPECT_EQ(text_of(qorl_hw_top_get_firmware_identifier, top_), "1a2b3c4d");
    uint64_t identifier = 0;
    EXPECT_EQ(qorl_hw_top_get_unique_identifier(top_, &identifier), 0);
    // The identifier is its text read as a hexadecimal number.
    EXPECT_EQ(identifier, 0x1a2b3c4du);

    // A text that fills the buffer is cut and terminated.
    char small[4] = {'x', 'x', 'x', 'x'};
    // Cutting is not an error: four bytes hold "qor" and the terminator, and the call still
    // returns 0.
    EXPECT_EQ(qorl_hw_top_get_top_name(top_, small, sizeof small), 0);
    EXPECT_STREQ(small, "qor");
    char fw[5];
    EXPECT_EQ(qorl_hw_top_get_firmware_identifier(top_, fw, sizeof fw), 0);
    EXPECT_STREQ(fw, "1a2b");
}

TEST_P(hw_top_generations, live_values) {
    double degrees = 0;
    EXPECT_EQ(qorl_hw_top_get_temperature(top_, &degrees), 0);
    EXPECT_DOUBLE_EQ(degrees, 45.2);
    qorl_hw_core* core = card_.root();
    ASSERT_EQ(control(core, "set temperature 0"), "ok\n");
    // The handle is the one created before the change, so the getter has to read the register
    // again at each call.
    EXPECT_EQ(qorl_hw_top_get_temperature(top_, &degrees), 0);
    EXPECT_DOUBLE_EQ(degrees, 0.0);
    // Cleared first so that an EINVAL found afterwards must come from this call.
    errno = 0;
    EXPECT_EQ(qorl_hw_top_get_temperature(top_, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // A failed read stores 0.
    const qorl_hw_register_description temperature{GetParam() == 1 ? 0x44u : 0x28u, 0, 16};
    ASSERT_EQ(control(core, "set temperature 452"), "ok\n");
    qorl_sim_fault fault{QORL_SIM_FAULT_READ, temperature, 0, EIO, 1};
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(core), &fault), 0);
    // A value other than 0 beforehand shows that the failing getter itself stores the 0.
    degrees = 1;
    EXPECT_EQ(qorl_hw_top_get_temperature(top_, &degrees), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(degrees, 0.0);

    uint32_t mask = 0;
    EXPECT_EQ(qorl_hw_top_get_memories_init_status(top_, &mask), 0);
    // The mask 3 has its two lowest bits set, in line with the memory count of 2.
    EXPECT_EQ(mask, 3u);

    uint32_t serial = 0;
    errno = 0;
    // Only the first generation provides a board serial id; the second answers ENOSYS.
    if (GetParam() == 1) {
        EXPECT_EQ(qorl_hw_top_get_board_serial_id(top_, &serial), 0);
        EXPECT_EQ(serial, 12345u);
    } else {
        EXPECT_EQ(qorl_hw_top_get_board_serial_id(top_, &serial), -1);
        EXPECT_EQ(errno, ENOSYS);
    }
}

TEST_P(hw_top_generations, uptime_starts_again_at_an_accelerator_reset) {
    // Starts at 99 so that the 0 expected next must have been written by the getter.
    uint32_t uptime = 99;
    EXPECT_EQ(qorl_hw_top_get_fpga_uptime(top_, &uptime), 0);
    EXPECT_EQ(uptime, 0u);
    // Uptime comes in whole seconds, so the wait is a little longer than one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(qorl_hw_top_get_fpga_uptime(top_, &uptime), 0);
    EXPECT_GE(uptime, 1u);

    const qorl_hw_accelerator_descriptor* descriptor = nullptr;
    ASSERT_EQ(qorl_hw_enumerate_all_accelerators(&descriptor, 1), 1);
    // The accelerator is reset while the top handle stays open, and the same handle must go on
    // working and count from 0 again.
    EXPECT_EQ(qorl_hw_accelerator_reset(descriptor), 0);
    // The enumeration hands out a descriptor that the caller has to give back.
    qorl_hw_accelerator_put_descriptor(descriptor);
    EXPECT_EQ(qorl_hw_top_get_fpga_uptime(top_, &uptime), 0);
    EXPECT_EQ(uptime, 0u);
}

TEST_P(hw_top_generations, mac_addresses_count_up_from_the_base) {
    // A null array with a capacity of 0 only asks for the number of addresses.
    EXPECT_EQ(qorl_hw_top_get_mac_addresses(top_, nullptr, 0), 4);
    // Three zeroed entries but a capacity of 2: the call still returns the total of 4, and the
    // third entry must stay zero, which proves that the capacity is kept.
    qorl_mac_address macs[3] = {};
    EXPECT_EQ(qorl_hw_top_get_mac_addresses(top_, macs, 2), 4);
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char text[18];
    qorl_print_mac_address(&macs[0], text, sizeof text);
    EXPECT_STREQ(text, "02:00:00:00:00:ff");
    qorl_print_mac_address(&macs[1], text, sizeof text);
    EXPECT_STREQ(text, "02:00:00:00:01:00");
    qorl_print_mac_address(&macs[2], text, sizeof text);
    EXPECT_STREQ(text, "00:00:00:00:00:00");
    errno = 0;
    // Null is accepted only together with a capacity of 0.
    EXPECT_EQ(qorl_hw_top_get_mac_addresses(top_, nullptr, 2), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_P(hw_top_generations, resets_and_parameter_update) {
    qorl_hw_core* core = card_.root();
    EXPECT_EQ(qorl_hw_top_reset_global(top_), 0);
    EXPECT_EQ(qorl_hw_top_reset_module(top_), 0);
    EXPECT_EQ(qorl_hw_top_reset_module(top_), 0);
    EXPECT_EQ(qorl_hw_top_reset_phy(top_, 0x5), 0);
    EXPECT_EQ(qorl_hw_top_update_params(top_), 0);
    // The model counts each kind of request, so the two module resets show as 2, and the selection
    // passed to the PHY reset comes back as 0x5.
    EXPECT_EQ(control(core, "status"), "global 1\nmodule 2\nphy 1\nphy_selection 0x5\nupdates 1\n");

    // A reset that never finishes fails after its time-out, the lock released.
    control(core, "stuck -1");
    const auto began = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(qorl_hw_top_reset_module(top_), -1);
    // Cleared before the call, errno only has to be set; the test does not fix which error a
    // time-out gives.
    EXPECT_NE(errno, 0);
    // Only a lower bound is checked, slightly under a second, so a slow machine cannot fail the
    // test.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(950));
    EXPECT_EQ(qorl_hw_core_try_lock(core), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core), 0);

    errno = 0;
    EXPECT_EQ(qorl_hw_top_reset_global(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_P(hw_top_generations, parameter_update_takes_the_vendor_record_from_flash) {
    qorl_flash* flash = qorl_flash_create(card_.root());
    ASSERT_NE(flash, nullptr);
    const uint8_t record[24] = {0x5a, 0x5a, 0xa5, 0xa5, 0x01, 0x00, 0,    0,    0,    0,    0,  0,
                                0,    0,    0,    0,    0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 32, 0};
    ASSERT_EQ(qorl_flash_write_section(qorl_flash_get_section_otp(flash), record, 0, 24), 0);
    qorl_flash_destroy(flash);
    // Writing the record changes nothing by itself: the count is still the 4 of the board
    // description until the update is requested.
    EXPECT_EQ(qorl_hw_top_get_mac_addresses(top_, nullptr, 0), 4);
    ASSERT_EQ(qorl_hw_top_update_params(top_), 0);
    qorl_mac_address mac{};
    // The update replaces both the count and the base address. The capacity is 1, yet the total of
    // 32 is returned.
    EXPECT_EQ(qorl_hw_top_get_mac_addresses(top_, &mac, 1), 32);
    char text[18];
    qorl_print_mac_address(&mac, text, sizeof text);
    EXPECT_STREQ(text, "00:11:22:33:44:55");
}

INSTANTIATE_TEST_SUITE_P(generations, hw_top_generations, ::testing::Values(1, 2),
                         [](const auto& info) { return "major_" + std::to_string(info.param); });

// The second generation's parameter text, line by line.
TEST(hw_top_parameters, text_cases) {
    // Creation fails on an empty text, an empty line, a line without '=', an unknown key or a
    // build date without a leading number. "12x" is read as 12. A bad identifier does not stop
    // creation: its text is kept and only the numeric getter fails. The value starts after the
    // first '=', so "BOARD_NAME=a=b" gives "a=b", and a repeated key takes its last value.
    struct {
        const char* text;
        bool created;
        const char* top_name;
        uint64_t build_date;
        const char* identifier_text;
        int identifier_result;  // 0, or the errno of get_unique_identifier
        uint64_t identifier;
        const char* board_name;
        // Null means that the log is not checked for this case.
        const char* message;
    } cases[] = {
        {"TOP_NAME=top\nBUILD_DATE=42\nIDENTIFIER=1a2b\n", true, "top", 42, "1a2b", 0, 0x1a2b, "",
         nullptr},
        {"TOP_NAME=top\nBUILD_DATE=42\nIDENTIFIER=1a2b", true, "top", 42, "1a2b", 0, 0x1a2b, "",
         nullptr},
        {"", false, nullptr, 0, nullptr, 0, 0, nullptr, nullptr},
        {"TOP_NAME=a\n\nBOARD_NAME=b", false, nullptr, 0, nullptr, 0, 0, nullptr, nullptr},
        {"TOP_NAME", false, nullptr, 0, nullptr, 0, 0, nullptr, nullptr},
        {"BUILD_DATE=abc", false, nullptr, 0, nullptr, 0, 0, nullptr,
         "Cannot parse HW top build date"},
        {"BUILD_DATE=-5", false, nullptr, 0, nullptr, 0, 0, nullptr,
         "Cannot parse HW top build date"},
        {"BUILD_DATE=12x", true, "", 12, "", EOPNOTSUPP, 0, "", nullptr},
        {"COLOR=red", false, nullptr, 0, nullptr, 0, 0, nullptr,
         "Unknown firmware param found: COLOR"},
        // Keys are whole words: a short key never takes a longer one.
        {"TOP=x", false, nullptr, 0, nullptr, 0, 0, nullptr, "Unknown firmware param found: TOP"},
        {"=x", false, nullptr, 0, nullptr, 0, 0, nullptr, "Unknown firmware param found: "},
        {"TOP_NAMES=x", false, nullptr, 0, nullptr, 0, 0, nullptr,
         "Unknown firmware param found: TOP_NAMES"},
        {"IDENTIFIER=12 34", true, "", 0, "12 34", EOPNOTSUPP, 0, "", nullptr},
        {"IDENTIFIER=0x1f", true, "", 0, "0x1f", 0, 31, "", nullptr},
        {"IDENTIFIER=-1", true, "", 0, "-1", EOPNOTSUPP, 0, "", nullptr},
        {"BOARD_NAME=a=b", true, "", 0, "", EOPNOTSUPP, 0, "a=b", nullptr},
        {"TOP_NAME=a\nTOP_NAME=b\n", true, "b", 0, "", EOPNOTSUPP, 0, "", nullptr},
    };
    for (const auto& c : cases) {
        std::string escaped;
        for (const char* at = c.text; *at != '\0'; ++at) {
            // A raw line break is not allowed inside a JSON string, so it becomes a backslash and
            // an n. Nothing else is escaped, so a case must not contain quotes or backslashes.
            escaped += *at == '\n' ? std::string("\\n") : std::string(1, *at);
        }
        // The text is a member named "params" inside the core's "params" object, hence the same
        // name twice in the description.
        qorl::testing::sim_environment sim(board(2, "\"params\": \"" + escaped + "\""));
        qorl::testing::card card;
        // Must exist before the creation below, whose messages it is to catch.
        log_capture logs;
        errno = 0;
        qorl_hw_top* top = qorl_hw_top_create(card.root());
        EXPECT_EQ(top != nullptr, c.created) << c.text;
        // Checked before the handle, because refused cases leave the loop body early and are the
        // ones that expect a message.
        if (c.message != nullptr) {
            EXPECT_TRUE(log_capture::has(c.message)) << c.text;
        }
        if (top == nullptr) {
            EXPECT_EQ(errno, EINVAL) << c.text;
            continue;
        }
        EXPECT_EQ(text_of(qorl_hw_top_get_top_name, top), c.top_name) << c.text;
        EXPECT_EQ(text_of(qorl_hw_top_get_board_name, top), c.board_name) << c.text;
        // No case sets a build host, so this shows that a missing key reads as an empty text and
        // not as an error.
        EXPECT_EQ(text_of(qorl_hw_top_get_build_host, top), "") << c.text;
        EXPECT_EQ(text_of(qorl_hw_top_get_firmware_identifier, top), c.identifier_text) << c.text;
        uint64_t date = 99;
        EXPECT_EQ(qorl_hw_top_get_build_date(top, &date), 0);
        EXPECT_EQ(date, c.build_date) << c.text;
        uint64_t identifier = 0;
        errno = 0;
        if (c.identifier_result == 0) {
            EXPECT_EQ(qorl_hw_top_get_unique_identifier(top, &identifier), 0) << c.text;
            EXPECT_EQ(identifier, c.identifier) << c.text;
        } else {
            EXPECT_EQ(qorl_hw_top_get_unique_identifier(top, &identifier), -1) << c.text;
            EXPECT_EQ(errno, c.identifier_result) << c.text;
        }
        qorl_hw_top_destroy(top);
    }
}

TEST(hw_top_creation, refusals) {
    {
        // Each block ends its board and card before the next one begins. Major 3 is neither of the
        // two generations that creation accepts.
        qorl::testing::sim_environment sim(board(3));
        qorl::testing::card card;
        log_capture logs;
        qorl::testing::expect_null([&] { return qorl_hw_top_create(card.root()); }, EINVAL);
        EXPECT_TRUE(log_capture::has("Failed to create HW top: major descriptor mismatch"));
    }
    {
        qorl::testing::sim_environment sim(board(1));
        qorl::testing::card card;
        log_capture logs;
        // This is the build date register of the first generation, read as 64 bits during
        // creation.
        qorl_sim_fault fault{QORL_SIM_FAULT_READ, {0x28, 0, 64}, 0, EIO, 1};
        ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(card.root()), &fault), 0);
        errno = 0;
        EXPECT_EQ(qorl_hw_top_create(card.root()), nullptr);
        EXPECT_EQ(errno, EIO);  // the read's error, not EINVAL
        EXPECT_TRUE(log_capture::has("Error reading build date"));
        // The lock was released.
        EXPECT_EQ(qorl_hw_core_try_lock(card.root()), 0);
        EXPECT_EQ(qorl_hw_core_unlock(card.root()), 0);
    }
    {
        // The root here is not a top-level core, so creation reports ESRCH, for a core not found,
        // instead of EINVAL.
        qorl::testing::sim_environment sim(
            R"({"accelerators": [{"mmios": [{"root": {"hwid": 1}}]}]})");
        qorl::testing::card card;
        qorl::testing::expect_null([&] { return qorl_hw_top_create(card.root()); }, ESRCH);
    }
    qorl::testing::expect_null([&] { return qorl_hw_top_create(nullptr); }, EINVAL);
    qorl_hw_top_destroy(nullptr);
    // Room for 2048 characters and the terminator.
    EXPECT_EQ(QORL_HW_TOP_STRLEN_MAX, 2049);
    EXPECT_EQ(qorl_hw_top_print_fpga_serial_id(nullptr, nullptr, 0), -1);
}

TEST(hw_top_creation, longest_texts_come_whole) {
    // Exactly the longest text that fits QORL_HW_TOP_STRLEN_MAX with its terminator, so a limit
    // that is off by one would lose the last character.
    const std::string longest(2048, 'n');
    qorl::testing::sim_environment sim(board(1, "\"board_name\": \"" + longest + "\""));
    qorl::testing::card card;
    qorl_hw_top* top = qorl_hw_top_create(card.root());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(text_of(qorl_hw_top_get_board_name, top), longest);
    qorl_hw_top_destroy(top);
}

}  // namespace
}  // namespace hw_top_test

// Top-level core of major 1: every value and text in a register of its own.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cores/hw_top_1_0/hw_top_1_0.h"
#include "frame.h"
#include "hw_top/hw_top_generation.h"

using qorl::cores::fail;
namespace top_frame = qorl::cores::hw_top;

namespace {

// The major-1 driver's functions, for the operations both generations share.
struct driver_1 {
    using registers = qorl_hw_hw_top_1_0;
    static constexpr unsigned major = 1;
    static constexpr auto open = qorl_hw_hw_top_1_0_open;
    static constexpr auto lock = qorl_hw_hw_top_1_0_lock;
    static constexpr auto unlock = qorl_hw_hw_top_1_0_unlock;
    static constexpr auto get_fpga_uptime = qorl_hw_hw_top_1_0_get_fpga_uptime;
    static constexpr auto get_temperature = qorl_hw_hw_top_1_0_get_temperature;
    static constexpr auto get_memories_init_status = qorl_hw_hw_top_1_0_get_memories_init_status;
    static constexpr auto get_mac_count = qorl_hw_hw_top_1_0_get_mac_count;
    static constexpr auto get_mac_base = qorl_hw_hw_top_1_0_get_mac_base;
    static constexpr auto reset_global = qorl_hw_hw_top_1_0_reset_global;
    static constexpr auto reset_module = qorl_hw_hw_top_1_0_reset_module;
    static constexpr auto reset_phy = qorl_hw_hw_top_1_0_reset_phy;
    static constexpr auto update_params = qorl_hw_hw_top_1_0_update_params;
};
using shared = top_frame::generation<driver_1>;
constexpr auto driver_of = shared::driver_of;

int get_board_serial_id(const qorl_hw_top* top, uint32_t* serial) {
    return qorl_hw_hw_top_1_0_get_board_serial_id(driver_of(top), serial);
}

int get_identifier(const qorl_hw_top* top, uint64_t* identifier) {
    *identifier = top->identifier;
    return 0;
}

int get_firmware_identifier(const qorl_hw_top* top, char* buffer, size_t size) {
    if (size != 0) {
        std::snprintf(buffer, size, "%" PRIx64, top->identifier);
    }
    return 0;
}

void destroy(qorl_hw_top* top) {
    std::free(top);
}

constexpr qorl_hw_top slots{
    .lock = shared::lock,
    .unlock = shared::unlock,
    .get_fpga_uptime = shared::get_fpga_uptime,
    .get_temperature = shared::get_temperature,
    .get_memories_init_status = shared::get_memories_init_status,
    .get_mac_addresses = shared::get_mac_addresses,
    .get_board_serial_id = get_board_serial_id,
    .get_identifier = get_identifier,
    .get_firmware_identifier = get_firmware_identifier,
    .reset_global = shared::reset_global,
    .reset_module = shared::reset_module,
    .reset_phy = shared::reset_phy,
    .update_params = shared::update_params,
    .destroy = destroy,
    .build_date = 0,
    .seed = 0,
    .serial = {},
    .stream_count = 0,
    .memory_count = 0,
    .clock_count = 0,
    .clock_frequency = 0,
    .top_name = nullptr,
    .product_id = nullptr,
    .build_host = nullptr,
    .build_tool = nullptr,
    .device_id = nullptr,
    .board_name = nullptr,
    .core = nullptr,
    .identifier = 0,
    .identifier_text = nullptr,
    .driver = nullptr,
};

struct text_register {
    int (*read)(const qorl_hw_hw_top_1_0*, char*, size_t);
    char* qorl_hw_top::*field;
    const char* label;
};

// The order in which the texts are read.
constexpr text_register texts[] = {
    {qorl_hw_hw_top_1_0_read_top_name_string, &qorl_hw_top::top_name, "top name"},
    {qorl_hw_hw_top_1_0_read_product_id_string, &qorl_hw_top::product_id, "product id"},
    {qorl_hw_hw_top_1_0_read_hostname_string, &qorl_hw_top::build_host, "build host"},
    {qorl_hw_hw_top_1_0_read_tool_version_string, &qorl_hw_top::build_tool, "build tool"},
    {qorl_hw_hw_top_1_0_read_device_id_string, &qorl_hw_top::device_id, "FPGA device"},
    {qorl_hw_hw_top_1_0_read_board_name_string, &qorl_hw_top::board_name, "board name"},
};

int fill(qorl_hw_top* top, const qorl_hw_hw_top_1_0* driver) {
    if (qorl_hw_hw_top_1_0_get_build_date(driver, &top->build_date) != 0) {
        return top_frame::step_failed("Error reading build date");
    }
    if (qorl_hw_hw_top_1_0_get_seed(driver, &top->seed) != 0) {
        return top_frame::step_failed("Error reading seed");
    }
    if (qorl_hw_hw_top_1_0_get_identifier(driver, &top->identifier) != 0) {
        return top_frame::step_failed("Error reading identifier");
    }
    if (qorl_hw_hw_top_1_0_get_stream_count(driver, &top->stream_count) != 0) {
        return top_frame::step_failed("Error reading stream count");
    }
    if (qorl_hw_hw_top_1_0_get_memory_count(driver, &top->memory_count) != 0) {
        return top_frame::step_failed("Error reading memory count");
    }
    if (qorl_hw_hw_top_1_0_get_clock_count(driver, &top->clock_count) != 0) {
        return top_frame::step_failed("Error reading clock count");
    }
    if (qorl_hw_hw_top_1_0_get_clock_frequency(driver, &top->clock_frequency) != 0) {
        return top_frame::step_failed("Error reading clock frequency");
    }
    // One more than the longest text, for its terminator.
    char buffer[top_frame::text_max + 1];
    for (const text_register& text : texts) {
        buffer[0] = '\0';
        if (text.read(driver, buffer, sizeof buffer) != 0) {
            const int error = errno;
            QORL_LOG(0, "Error reading %s", text.label);
            return fail(error);
        }
        buffer[top_frame::text_max] = '\0';
        top->*text.field = top_frame::copy_text(buffer, std::strlen(buffer));
        if (top->*text.field == nullptr) {
            return -1;
        }
    }
    for (unsigned word = 0; word < 3; ++word) {
        uint32_t value = 0;
        if (qorl_hw_hw_top_1_0_get_fpga_serial_word(driver, word, &value) != 0) {
            return top_frame::step_failed("Error reading FPGA serial");
        }
        top_frame::store_serial_word(top, word, value);
    }
    return 0;
}

}  // namespace

qorl_hw_top* hw_top_1_create(qorl_hw_core* core) {
    return shared::create(core, slots, fill);
}

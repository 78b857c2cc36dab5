// Top-level core of major 1: every value and text in a register of its own.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cores/hw_top_1_0/hw_top_1_0.h"
#include "frame.h"
#include "hw_top/hw_top_object.h"

using qorl::cores::fail;
namespace top_frame = qorl::cores::hw_top;

namespace {

// The object and its driver in one zeroed allocation.
struct hw_top_1_object {
    qorl_hw_top top;
    qorl_hw_hw_top_1_0 registers;
};

const qorl_hw_hw_top_1_0* driver_of(const qorl_hw_top* top) {
    return static_cast<const qorl_hw_hw_top_1_0*>(top->driver);
}

int lock(const qorl_hw_top* top) {
    return qorl_hw_hw_top_1_0_lock(driver_of(top));
}

int unlock(const qorl_hw_top* top) {
    if (qorl_hw_hw_top_1_0_unlock(driver_of(top)) != 0) {
        QORL_LOG(0, top_frame::unlock_message, std::strerror(errno));
        std::abort();
    }
    return 0;
}

int get_fpga_uptime(const qorl_hw_top* top, uint32_t* seconds) {
    return qorl_hw_hw_top_1_0_get_fpga_uptime(driver_of(top), seconds);
}

int get_temperature(const qorl_hw_top* top, double* degrees) {
    return top_frame::temperature(driver_of(top), qorl_hw_hw_top_1_0_get_temperature, degrees);
}

int get_memories_init_status(const qorl_hw_top* top, uint32_t* mask) {
    return qorl_hw_hw_top_1_0_get_memories_init_status(driver_of(top), mask);
}

int64_t get_mac_addresses(const qorl_hw_top* top, qorl_mac_address* addresses, size_t capacity) {
    return top_frame::mac_addresses(driver_of(top), qorl_hw_hw_top_1_0_get_mac_count,
                                    qorl_hw_hw_top_1_0_get_mac_base, addresses, capacity);
}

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

int reset_global(qorl_hw_top* top) {
    return qorl_hw_hw_top_1_0_reset_global(driver_of(top));
}

int reset_module(qorl_hw_top* top) {
    return qorl_hw_hw_top_1_0_reset_module(driver_of(top));
}

int reset_phy(qorl_hw_top* top, uint64_t selection) {
    return qorl_hw_hw_top_1_0_reset_phy(driver_of(top), selection);
}

int update_params(qorl_hw_top* top) {
    return qorl_hw_hw_top_1_0_update_params(driver_of(top));
}

void destroy(qorl_hw_top* top) {
    std::free(top);
}

constexpr qorl_hw_top slots{
    .lock = lock,
    .unlock = unlock,
    .get_fpga_uptime = get_fpga_uptime,
    .get_temperature = get_temperature,
    .get_memories_init_status = get_memories_init_status,
    .get_mac_addresses = get_mac_addresses,
    .get_board_serial_id = get_board_serial_id,
    .get_identifier = get_identifier,
    .get_firmware_identifier = get_firmware_identifier,
    .reset_global = reset_global,
    .reset_module = reset_module,
    .reset_phy = reset_phy,
    .update_params = update_params,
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

// Logs message at level 0 and fails with the errno of the step.
int step_failed(const char* message) {
    const int error = errno;
    QORL_LOG(0, "%s", message);
    return fail(error);
}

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
        return step_failed("Error reading build date");
    }
    if (qorl_hw_hw_top_1_0_get_seed(driver, &top->seed) != 0) {
        return step_failed("Error reading seed");
    }
    if (qorl_hw_hw_top_1_0_get_identifier(driver, &top->identifier) != 0) {
        return step_failed("Error reading identifier");
    }
    if (qorl_hw_hw_top_1_0_get_stream_count(driver, &top->stream_count) != 0) {
        return step_failed("Error reading stream count");
    }
    if (qorl_hw_hw_top_1_0_get_memory_count(driver, &top->memory_count) != 0) {
        return step_failed("Error reading memory count");
    }
    if (qorl_hw_hw_top_1_0_get_clock_count(driver, &top->clock_count) != 0) {
        return step_failed("Error reading clock count");
    }
    if (qorl_hw_hw_top_1_0_get_clock_frequency(driver, &top->clock_frequency) != 0) {
        return step_failed("Error reading clock frequency");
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
            return step_failed("Error reading FPGA serial");
        }
        top_frame::store_serial_word(top, word, value);
    }
    return 0;
}

}  // namespace

qorl_hw_top* hw_top_1_create(qorl_hw_core* core) {
    auto* object = static_cast<hw_top_1_object*>(std::calloc(1, sizeof(hw_top_1_object)));
    if (object == nullptr) {
        return nullptr;
    }
    const int entry_errno = errno;
    if (core != nullptr && qorl_hw_core_get_descriptor(core)->major != 1) {
        QORL_LOG(0, top_frame::mismatch_message);
        std::free(object);
        errno = EINVAL;
        return nullptr;
    }
    if (!qorl_hw_hw_top_1_0_open(&object->registers, core)) {
        std::free(object);
        errno = EINVAL;
        return nullptr;
    }
    object->top = slots;
    object->top.core = core;
    object->top.driver = &object->registers;
    if (fill(&object->top, &object->registers) != 0) {
        const int error = errno;
        top_frame::free_texts(&object->top);
        std::free(object);
        errno = error;
        return nullptr;
    }
    errno = entry_errno;
    return &object->top;
}

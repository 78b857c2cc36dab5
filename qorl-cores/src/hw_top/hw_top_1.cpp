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
QORL_HW_TOP_DRIVER_TABLE(driver_1, qorl_hw_hw_top_1_0, 1);
using shared = top_frame::generation<driver_1>;
constexpr auto driver_of = shared::driver_of;

int get_board_serial_id(const qorl_hw_top* top, uint32_t* serial) {
    // Asks the driver on each call, unlike the identifier, which is kept from creation.
    return qorl_hw_hw_top_1_0_get_board_serial_id(driver_of(top), serial);
}

int get_identifier(const qorl_hw_top* top, uint64_t* identifier) {
    *identifier = top->identifier;
    // Cannot fail: fill() has already read the value, and single_step_into() has tested the
    // out-parameter.
    return 0;
}

int get_firmware_identifier(const qorl_hw_top* top, char* buffer, size_t size) {
    if (size != 0) {
        // Lower-case hex without prefix or leading zeros: 0x00ab gives "ab". A short buffer cuts
        // the text, so 0x1f40 with size 3 gives "1f", and the result is still 0.
        std::snprintf(buffer, size, "%" PRIx64, top->identifier);
    }
    return 0;
}

void destroy(qorl_hw_top* top) {
    // Frees only the object; qorl_hw_top_destroy() has released the texts before calling this
    // slot.
    std::free(top);
}

// Designated initialisers must follow the declaration order of the members, so a new slot has to
// be inserted at its place.
constexpr qorl_hw_top slots = shared::slots_with({
    .get_board_serial_id = get_board_serial_id,
    .get_identifier = get_identifier,
    .get_firmware_identifier = get_firmware_identifier,
    .destroy = destroy,
});

// Ties a driver read to the field that receives the copy and to the label logged if the read
// fails.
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

// Stops at the first failing step. Texts copied before it stay in top, so whoever discards the
// object must free them too.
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
    if (shared::read_sizes(top, driver) != 0) {
        return -1;
    }
    // One more than the longest text, for its terminator.
    char buffer[top_frame::text_max + 1];
    for (const text_register& text : texts) {
        // Keeps the previous text from being taken again if a read succeeds without writing
        // anything.
        buffer[0] = '\0';
        if (text.read(driver, buffer, sizeof buffer) != 0) {
            // Saved before logging, which may change errno.
            const int error = errno;
            QORL_LOG(0, "Error reading %s", text.label);
            return fail(error);
        }
        // Bounds the strlen() below even if the read filled the whole buffer. The length is then
        // at most text_max, so copy_text() cuts nothing.
        buffer[top_frame::text_max] = '\0';
        top->*text.field = top_frame::copy_text(buffer, std::strlen(buffer));
        if (top->*text.field == nullptr) {
            return -1;
        }
    }
    return shared::read_serial(top, driver);
}

}  // namespace

qorl_hw_top* hw_top_1_create(qorl_hw_core* core) {
    // Called with the core's lock held, so fill() reads the registers without locking.
    return shared::create(core, slots, fill);
}

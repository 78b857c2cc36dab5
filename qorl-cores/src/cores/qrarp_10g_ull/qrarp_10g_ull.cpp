/*
 * Drives the ARP core through its registers: settings are single field reads and writes, while the
 * ARP table is reached by loading operand fields, starting a command and picking up its results.
 * The table calls meet in table_outcome; run_command sits on top of it for callers that want a
 * refusal as an ordinary error. Operand and result registers are shared by the table commands, so
 * the core lock must cover a command from its first write to its last read. The availability
 * queries pass through minor_1_core, which ends the process on a minor-0 driver.
 */
#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// Fields are given as byte offset, lowest bit and width in bits: client_available is bit 1 of the
// byte at 0x2c, beside server_available in bit 0.
constexpr register_field server_enable{0x10, 0, 1};
constexpr register_field client_timeout{0x28, 0, 12};
constexpr register_field server_available{0x2c, 0, 1};
constexpr register_field client_available{0x2c, 1, 1};
constexpr register_field command_start{0x50, 0, 1};
constexpr register_field command{0x51, 0, 2};
constexpr register_field command_error{0x52, 0, 1};
// 48 bits from 0x54 fill the bytes up to 0x59, which is why command_index starts at 0x5a.
constexpr register_field command_mac{0x54, 0, 48};
constexpr register_field command_index{0x5a, 0, 16};
constexpr register_field command_ip{0x5c, 0, 32};
constexpr register_field result_mac{0x60, 0, 48};
constexpr register_field result_ip{0x68, 0, 32};
constexpr register_field table_size{0x6c, 0, 16};
constexpr register_field dynamic_lifetime{0x70, 0, 16};

constexpr uint32_t command_timeout_ms = 100;

// The values go unchanged into the two-bit command field, so 0 to 3 use it up.
enum class table_command : uint64_t { add = 0, remove = 1, read = 2, flush = 3 };

qorl_hw_core* minor_1_core(const qrarp_10g_ull* driver) {
    // Callers test the minor first; reaching here otherwise is a bug.
    if (driver->core_minor_1 == nullptr) {
        std::abort();
    }
    return driver->core_minor_1;
}

// 0 done, 1 refused by the core (its error bit), -1 with errno when a step
// failed: a refusal is the core's answer, a failed step is no answer.
int table_outcome(const qrarp_10g_ull* driver, table_command kind, uint16_t index, uint32_t ip,
                  uint64_t mac, uint32_t* ip_out, uint64_t* mac_out) {
    qorl_hw_core* core = driver->core;
    // Operands come before the start bit, because the command runs on what the registers hold at
    // that moment. The chain stops at the first failed write, so no command starts on a partly
    // loaded set.
    if (write_field(core, command, static_cast<uint64_t>(kind)) != 0 ||
        write_field(core, command_mac, mac) != 0 || write_field(core, command_index, index) != 0 ||
        write_field(core, command_ip, ip) != 0 ||
        start_and_wait(core, command_start, command_timeout_ms) != 0) {
        return -1;
    }
    uint64_t error = 0;
    uint64_t value = 0;
    // The error bit is kept aside until the results are read: a failed result read gives -1 even
    // when the core also refused.
    if (read_field(core, command_error, &error) != 0 || read_field(core, result_mac, &value) != 0) {
        return -1;
    }
    // Results are stored whatever the error bit says, so after a refusal (1) the caller's
    // variables have been overwritten and must not be used as an entry.
    if (mac_out != nullptr) {
        *mac_out = value;
    }
    if (read_field(core, result_ip, &value) != 0) {
        return -1;
    }
    if (ip_out != nullptr) {
        *ip_out = static_cast<uint32_t>(value);
    }
    return error != 0 ? 1 : 0;
}

int run_command(const qrarp_10g_ull* driver, table_command kind, uint16_t index, uint32_t ip,
                uint64_t mac, uint32_t* ip_out, uint64_t* mac_out) {
    const int outcome = table_outcome(driver, kind, index, ip, mac, ip_out, mac_out);
    // Folds 1 into a failure with EBUSY; 0 and -1 pass through, the latter with the errno of the
    // failed step.
    return outcome == 1 ? fail(EBUSY) : outcome;
}

}  // namespace

qrarp_10g_ull* qrarp_10g_ull_create(qorl_hw_core* core) {
    auto* driver = create_driver<qrarp_10g_ull>(core, hardware_ids::ull_arp, 0);
    if (driver != nullptr) {
        driver->minor = qorl_hw_core_get_descriptor(core)->minor;
        // The same pointer as core, not a second core: non-null marks that the minor-1 registers
        // exist.
        driver->core_minor_1 = driver->minor >= 1 ? core : nullptr;
    }
    return driver;
}

bool qrarp_10g_ull_is_arp_server_enabled(const qrarp_10g_ull* driver) {
    return bit_set(driver->core, server_enable);
}

int qrarp_10g_ull_enable_arp_server(const qrarp_10g_ull* driver) {
    return write_field(driver->core, server_enable, 1);
}

int qrarp_10g_ull_disable_arp_server(const qrarp_10g_ull* driver) {
    return write_field(driver->core, server_enable, 0);
}

int qrarp_10g_ull_get_arp_client_timeout(const qrarp_10g_ull* driver, uint16_t* value) {
    return read_field(driver->core, client_timeout, value);
}

int qrarp_10g_ull_set_arp_client_timeout(const qrarp_10g_ull* driver, uint16_t value) {
    // Cutting the value to the field would set another time-out than asked.
    if (!fits(client_timeout, value)) {
        return fail(ERANGE);
    }
    return write_field(driver->core, client_timeout, value);
}

int qrarp_10g_ull_get_dynamic_lifetime(const qrarp_10g_ull* driver, uint16_t* value) {
    return read_field(driver->core, dynamic_lifetime, value);
}

int qrarp_10g_ull_set_dynamic_lifetime(const qrarp_10g_ull* driver, uint16_t value) {
    // No range check as for the client time-out: this field is as wide as the uint16_t argument.
    return write_field(driver->core, dynamic_lifetime, value);
}

uint16_t qrarp_10g_ull_get_max_arp_entry_count(const qrarp_10g_ull* driver) {
    return read_count(driver->core, table_size);
}

int qrarp_10g_ull_read_max_arp_entry_count(const qrarp_10g_ull* driver, uint16_t* count) {
    return read_field(driver->core, table_size, count);
}

int qrarp_10g_ull_add_arp_entry(const qrarp_10g_ull* driver, uint32_t ip, uint64_t mac) {
    // The index is sent as 0 because ip and mac name the entry; the null pointers drop the
    // results.
    return run_command(driver, table_command::add, 0, ip, mac, nullptr, nullptr);
}

int qrarp_10g_ull_delete_arp_entry(const qrarp_10g_ull* driver, uint32_t ip, uint64_t mac) {
    return run_command(driver, table_command::remove, 0, ip, mac, nullptr, nullptr);
}

int qrarp_10g_ull_read_arp_entry(const qrarp_10g_ull* driver, uint16_t index, uint32_t* ip,
                                 uint64_t* mac) {
    // The index is the sole operand in use; ip and mac are loaded as 0 and come back through the
    // result registers.
    return run_command(driver, table_command::read, index, 0, 0, ip, mac);
}

int qrarp_10g_ull_read_arp_position(const qrarp_10g_ull* driver, uint16_t index, uint32_t* ip,
                                    uint64_t* mac) {
    // Skips run_command so that an empty position stays 1: a scan can step over it and still stop
    // on -1.
    return table_outcome(driver, table_command::read, index, 0, 0, ip, mac);
}

int qrarp_10g_ull_flush_dynamic_arp_entries(const qrarp_10g_ull* driver) {
    return run_command(driver, table_command::flush, 0, 0, 0, nullptr, nullptr);
}

bool qrarp_10g_ull_is_arp_server_available(const qrarp_10g_ull* driver) {
    return bit_set(minor_1_core(driver), server_available);
}

bool qrarp_10g_ull_is_arp_client_available(const qrarp_10g_ull* driver) {
    return bit_set(minor_1_core(driver), client_available);
}

int qrarp_10g_ull_read_availability(const qrarp_10g_ull* driver, bool* server, bool* client) {
    uint64_t server_bit = 0;
    uint64_t client_bit = 0;
    // Both bits land in locals first, so the caller's variables change after two good reads or not
    // at all.
    if (read_field(minor_1_core(driver), server_available, &server_bit) != 0 ||
        read_field(minor_1_core(driver), client_available, &client_bit) != 0) {
        return -1;
    }
    *server = server_bit != 0;
    *client = client_bit != 0;
    return 0;
}

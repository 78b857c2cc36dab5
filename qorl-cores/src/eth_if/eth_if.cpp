// Ethernet interface descriptor component: one handle over one descriptor
// core, each query one register read, the texts read under the core lock.
#include "qorl/cores_c/eth_if.h"

#include <cerrno>
#include <cstdlib>

#include "cores/eth_if_0/eth_if_0.h"
#include "frame.h"

using qorl::cores::fail;

// The driver is held by value, so the handle is one allocation and a single free releases it.
struct qorl_eth_if {
    qorl_hw_eth_if_0 driver;
};

namespace {

constexpr const char* unlock_message = "Failed to unlock ETH_IF core: %s";

// A one-bit flag as 0 or 1, -1 on a failed read.
int read_flag(const qorl_eth_if* eth_if, int (*getter)(const qorl_hw_eth_if_0*, uint8_t*)) {
    // The getter writes a whole byte; any non-zero value is folded to 1 below, which keeps the
    // result apart from the -1 of a failure.
    uint8_t value = 0;
    if (qorl::cores::read_from_driver(eth_if, getter, &value) != 0) {
        return -1;
    }
    return value != 0 ? 1 : 0;
}

// Shared by the four text queries, which differ just in the text they ask for. A zero size is
// refused with EINVAL because no terminated string could fit.
int read_text(const qorl_eth_if* eth_if, qorl_hw_eth_if_0_text text, char* buffer, size_t size) {
    if (eth_if == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    const qorl_hw_eth_if_0* driver = &eth_if->driver;
    // The lock spans the whole read of the text, so another user of the same core lock cannot step
    // in between its parts. The arguments are tested before this point, so a bad call never takes
    // the lock.
    return qorl::cores::locked_core(driver->core, unlock_message, [&] {
        return qorl_hw_eth_if_0_read_text(driver, text, buffer, size);
    });
}

}  // namespace

extern "C" {

// The new handle's driver is set up by qorl_hw_eth_if_0_open on core; the caller ends it with
// qorl_eth_if_destroy.
qorl_eth_if* qorl_eth_if_create(qorl_hw_core* core) {
    return qorl::cores::create_opened<qorl_eth_if>(core, qorl_hw_eth_if_0_open);
}

// A NULL handle is accepted, since free ignores it. The core given at creation is left alone here.
void qorl_eth_if_destroy(qorl_eth_if* eth_if) {
    std::free(eth_if);
}

// Builds a bit mask with one driver call for each rate: flags 0 and 3 set give 1 | 8 = 9. A mask
// of 0 means that no flag is set, which differs from the -1 of a failure.
int qorl_eth_if_get_supported_data_rates(const qorl_eth_if* eth_if) {
    if (eth_if == nullptr) {
        return fail(EINVAL);
    }
    int mask = 0;
    for (unsigned bit = 0; bit < qorl_hw_eth_if_0_rate_count; ++bit) {
        uint8_t set = 0;
        // One failed read gives up the whole query, so a caller never takes a partly filled mask
        // for the full set of rates.
        if (qorl_hw_eth_if_0_get_rate_flag(&eth_if->driver, bit, &set) != 0) {
            return -1;
        }
        if (set != 0) {
            mask |= 1 << bit;
        }
    }
    return mask;
}

// Answers 1, 0 or -1, so callers compare with 1: a plain non-zero test would take a failed read
// for support.
int qorl_eth_if_get_i2c_support(const qorl_eth_if* eth_if) {
    return read_flag(eth_if, qorl_hw_eth_if_0_get_i2c_support);
}

// The id goes out through the pointer and the return value carries just the status, so an id of 0
// cannot be mistaken for a failure.
int qorl_eth_if_get_i2c_controller_id(const qorl_eth_if* eth_if, uint8_t* id) {
    return qorl::cores::read_from_driver(eth_if, qorl_hw_eth_if_0_get_i2c_controller_id, id);
}

int qorl_eth_if_get_clock_frequency(const qorl_eth_if* eth_if, uint32_t* frequency) {
    return qorl::cores::read_from_driver(eth_if, qorl_hw_eth_if_0_get_clock_frequency, frequency);
}

int qorl_eth_if_get_data_width(const qorl_eth_if* eth_if, uint32_t* width) {
    return qorl::cores::read_from_driver(eth_if, qorl_hw_eth_if_0_get_data_width, width);
}

int qorl_eth_if_get_netif_id(const qorl_eth_if* eth_if, uint8_t* id) {
    return qorl::cores::read_from_driver(eth_if, qorl_hw_eth_if_0_get_netif_id, id);
}

// Three answers as in qorl_eth_if_get_i2c_support, -1 being a failed read and not a disabled
// interface.
int qorl_eth_if_is_netif_enabled(const qorl_eth_if* eth_if) {
    return read_flag(eth_if, qorl_hw_eth_if_0_get_netif_enabled);
}

int qorl_eth_if_get_physical_id(const qorl_eth_if* eth_if, uint32_t* id) {
    return qorl::cores::read_from_driver(eth_if, qorl_hw_eth_if_0_get_physical_id, id);
}

// The caller owns buffer and states its full size; read_text checks both before it touches the
// core.
int qorl_eth_if_get_physical_name(const qorl_eth_if* eth_if, char* buffer, size_t size) {
    return read_text(eth_if, qorl_hw_eth_if_0_text::physical_name, buffer, size);
}

int qorl_eth_if_get_usage_name(const qorl_eth_if* eth_if, char* buffer, size_t size) {
    return read_text(eth_if, qorl_hw_eth_if_0_text::usage_name, buffer, size);
}

int qorl_eth_if_get_i2c_configuration(const qorl_eth_if* eth_if, char* buffer, size_t size) {
    return read_text(eth_if, qorl_hw_eth_if_0_text::i2c_configuration, buffer, size);
}

int qorl_eth_if_get_raw_configuration(const qorl_eth_if* eth_if, char* buffer, size_t size) {
    return read_text(eth_if, qorl_hw_eth_if_0_text::raw_configuration, buffer, size);
}

}  // extern "C"

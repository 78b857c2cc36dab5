// A pluggable module's memory on any bytes: identifier, vendor texts and
// diagnostics of SFP, QSFP and QSFP-DD modules, and the power-mode write.
// The I2C calls are stood in for here by the module: the lower page and
// upper pages 0x00, 0x01 and 0x11 of device 0x50 (page select at byte 127)
// and the SFP diagnostics of device 0x51, with one transfer that may fail.
// A refusal is a std::runtime_error; texts and values are what the memory
// can give.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.h"
#include "qorl/cores_c/i2c.h"
#include "transceiver/transceiver.h"

namespace {

namespace transceiver = qorl::bsp::transceiver;
using qorl::fuzz::refused_or_done;

constexpr uint8_t pages[] = {0x00, 0x01, 0x11};

struct module_memory {
    uint8_t lower[128] = {};
    uint8_t upper[3][128] = {};
    uint8_t diagnostics[256] = {};
    uint8_t page = 0;
    unsigned transfers = 0;
    unsigned failing = 0;  // the transfer that fails (0: none)
    size_t partial = 0;    // bytes a failed read still gives
    // Writes other than a page selection: offset, value.
    std::vector<std::pair<uint8_t, uint8_t>> writes;
};
module_memory module;

uint8_t* byte_at(uint8_t device, unsigned offset) {
    offset &= 0xFF;
    if (device == 0x51) {
        return &module.diagnostics[offset];
    }
    if (offset < 128) {
        return &module.lower[offset];
    }
    for (size_t i = 0; i < std::size(pages); ++i) {
        if (pages[i] == module.page) {
            return &module.upper[i][offset - 128];
        }
    }
    return nullptr;  // a page the module lacks reads as 0
}

bool fails() {
    return ++module.transfers == module.failing;
}

void check_text(const std::string& text, const char* what) {
    QORL_FUZZ_CHECK(text.size() <= 16 && text.find('\0') == std::string::npos &&
                        (text.empty() || text.back() != ' '),
                    "%s of %zu bytes: '%s'", what, text.size(), text.c_str());
}

void check_range(double value, double low, double high, const char* what) {
    QORL_FUZZ_CHECK(std::isfinite(value) && value >= low && value <= high, "%s %g", what, value);
}

// The largest 16-bit readings; the steps are single-precision constants.
constexpr double most_power = 65535 * 0.0001 * 1.0001;    // mW or V
constexpr double most_bias = 65535 * 0.002 * 4 * 1.0001;  // mA, the largest multiplier

}  // namespace

struct qorl_i2c_bus {
    int unused;
};
struct qorl_i2c {
    int unused;
};

extern "C" {

int64_t qorl_i2c_bus_read_register(const qorl_i2c_bus*, uint8_t address, uint8_t reg,
                                   uint8_t* buffer, size_t size) {
    if (size > 32) {
        errno = EOVERFLOW;
        return -1;
    }
    const bool failed = fails();
    const size_t count = failed ? std::min(module.partial, size) : size;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at =
            (address == 0x50 || address == 0x51) ? byte_at(address, reg + i) : nullptr;
        buffer[i] = at != nullptr ? *at : 0;
    }
    if (failed || (address != 0x50 && address != 0x51)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int64_t>(size);
}

int qorl_i2c_bus_write_register(const qorl_i2c_bus*, uint8_t address, uint8_t reg,
                                const uint8_t* data, size_t size) {
    if (fails() || address != 0x50) {
        errno = EIO;
        return -1;
    }
    QORL_FUZZ_CHECK(size == 1, "a write of %zu bytes", size);
    if (reg == 127) {
        module.page = data[0];
        module.lower[127] = data[0];
    } else {
        module.writes.emplace_back(reg, data[0]);
        module.lower[reg & 0x7F] = data[0];
    }
    return 0;
}

void qorl_i2c_bus_destroy(qorl_i2c_bus*) {}
void qorl_i2c_destroy(qorl_i2c*) {}

}  // extern "C"

// Input: the transfer that fails (0: none), the bytes a failed read still
// gives and the power mode (bit 7: low), then the lower page, upper pages
// 0x00, 0x01 and 0x11, and device 0x51, each 128 (device 0x51: 256) bytes;
// what the input lacks reads as 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    module = module_memory{};
    module.failing = data[0];
    module.partial = data[1] & 0x1F;
    const bool low = (data[1] & 0x80) != 0;
    std::vector<uint8_t> memory(data + 2, data + size);
    memory.resize(128 * 4 + 256);
    std::memcpy(module.lower, memory.data(), 128);
    for (size_t i = 0; i < 3; ++i) {
        std::memcpy(module.upper[i], memory.data() + 128 * (i + 1), 128);
    }
    std::memcpy(module.diagnostics, memory.data() + 512, 256);
    const uint8_t identifier = module.lower[0];
    const uint8_t controls_before[2] = {module.lower[93], module.lower[26]};
    const bool no_fault = module.failing == 0;

    static qorl_i2c_bus handle{};
    qorl::v6::i2c::bus bus(nullptr, &handle);

    std::set<std::string> known{"Unknown"};
    for (const auto& [id, text] : transceiver::identifier_t::to_str) {
        known.insert(text);
    }
    refused_or_done("get_module_stats", [&] {
        const auto info = transceiver::get_module_stats(bus);
        if (!info) {
            QORL_FUZZ_CHECK(identifier == 0xFF || !no_fault, "an empty cage of identifier 0x%x",
                            identifier);
            return;
        }
        QORL_FUZZ_CHECK(known.count(info->type) == 1, "type text '%s'", info->type.c_str());
        check_text(info->vendor_name, "a vendor name");
        check_text(info->vendor_pn, "a vendor part number");
        if (!info->stats) {
            return;
        }
        if (const auto* sfp = std::get_if<transceiver::sfp::stats_t>(&*info->stats)) {
            check_range(sfp->temperature, -128, 128, "SFP temperature");
            check_range(sfp->vcc, 0, most_power, "SFP supply");
            check_range(sfp->rx_power, 0, most_power, "SFP RX power");
            check_range(sfp->tx_power, 0, most_power, "SFP TX power");
            check_range(sfp->tx_bias, 0, most_bias, "SFP TX bias");
        } else if (const auto* qsfp = std::get_if<transceiver::qsfp::stats_t>(&*info->stats)) {
            check_range(qsfp->temperature, -128, 128, "QSFP temperature");
            check_range(qsfp->vcc, 0, most_power, "QSFP supply");
            for (const auto& lane : qsfp->channels) {
                check_range(lane.rx_power, 0, most_power, "QSFP RX power");
                check_range(lane.tx_bias, 0, most_bias, "QSFP TX bias");
            }
        } else {
            const auto& dd = std::get<transceiver::qsfp_dd::stats_t>(*info->stats);
            const uint8_t modules = module.upper[1][159 - 128];
            const uint8_t lanes = module.upper[1][160 - 128];
            if (no_fault) {
                QORL_FUZZ_CHECK(dd.temperature.has_value() == ((modules & 1) != 0) &&
                                    dd.vcc.has_value() == ((modules & 2) != 0),
                                "module monitors against 0x%x", modules);
            }
            if (dd.temperature) {
                check_range(*dd.temperature, -128, 128, "QSFP-DD temperature");
            }
            if (dd.vcc) {
                check_range(*dd.vcc, 0, most_power, "QSFP-DD supply");
            }
            for (const auto& lane : dd.channels) {
                if (no_fault) {
                    QORL_FUZZ_CHECK(lane.tx_bias.has_value() == ((lanes & 1) != 0) &&
                                        lane.tx_power.has_value() == ((lanes & 2) != 0) &&
                                        lane.rx_power.has_value() == ((lanes & 4) != 0),
                                    "lane monitors against 0x%x", lanes);
                }
                check_range(lane.rx_power.value_or(0), 0, most_power, "QSFP-DD RX power");
                check_range(lane.tx_power.value_or(0), 0, most_power, "QSFP-DD TX power");
                check_range(lane.tx_bias.value_or(0), 0, most_bias, "QSFP-DD TX bias");
            }
        }
    });
    QORL_FUZZ_CHECK(module.writes.empty(), "a read wrote byte %u", module.writes.front().first);

    refused_or_done("set_qsfp_power_mode", [&] {
        transceiver::set_qsfp_power_mode(
            bus, low ? transceiver::qsfp_power_mode_t::low : transceiver::qsfp_power_mode_t::high);
    });
    for (const auto& [offset, value] : module.writes) {
        // Only the power bits change: 0 and 1 of byte 93 (QSFP), 4 and 6 of
        // byte 26 (QSFP-DD).
        const bool qsfp = offset == 93;
        QORL_FUZZ_CHECK(qsfp || offset == 26, "a power-mode write to byte %u", offset);
        const uint8_t before = controls_before[qsfp ? 0 : 1];
        const uint8_t kept = qsfp ? 0xFC : 0xAF;
        QORL_FUZZ_CHECK((value & kept) == (before & kept), "byte %u went from 0x%x to 0x%x", offset,
                        before, value);
    }

    refused_or_done("get_module_type_str", [&] {
        const std::string text = transceiver::get_module_type_str(bus);
        QORL_FUZZ_CHECK(known.count(text) == 1, "type text '%s'", text.c_str());
    });
    return 0;
}

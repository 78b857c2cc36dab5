#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "clocks/clocks.h"
#include "sleep/sleep.h"

namespace qorl::bsp::clocks {

namespace {

constexpr std::uint8_t chip_address = 0x68;
constexpr std::uint8_t page_register = 0x01;
constexpr std::uint8_t no_page = 0xFF;

// The page register of a chip, as last written: per bridge, bus and device,
// so that a program never trusts a page that another chip, or a write that
// failed, left. A bridge that has gone forgets its pages.
struct remembered {
    std::weak_ptr<qorl_i2c> bridge;
    qorl_i2c const* handle;
    unsigned bus;
    std::uint8_t device;
    std::uint8_t page;
};

std::vector<remembered>& pages() {
    static std::vector<remembered> table;
    return table;
}

remembered* find(qorl::v6::i2c::bus const& bus, std::uint8_t device) {
    auto& table = pages();
    std::erase_if(table, [](remembered const& entry) { return entry.bridge.expired(); });
    for (remembered& entry : table) {
        if (entry.handle == bus.i2c.get() && entry.bus == bus.index && entry.device == device) {
            return &entry;
        }
    }
    return nullptr;
}

std::uint8_t page_of(qorl::v6::i2c::bus const& bus) {
    remembered const* entry = find(bus, chip_address);
    return entry == nullptr ? no_page : entry->page;
}

void remember(qorl::v6::i2c::bus const& bus, std::uint8_t page) {
    if (bus.index == qorl::v6::i2c::bus::unknown_index || !bus.i2c) {
        return;  // a bus we cannot tell apart from others: always write the page
    }
    if (remembered* entry = find(bus, chip_address)) {
        entry->page = page;
        return;
    }
    pages().push_back({bus.i2c, bus.i2c.get(), bus.index, chip_address, page});
}

void forget(qorl::v6::i2c::bus const& bus) {
    auto& table = pages();
    std::erase_if(table, [&bus](remembered const& entry) {
        return entry.handle == bus.i2c.get() && entry.bus == bus.index &&
               entry.device == chip_address;
    });
}

void write(qorl::v6::i2c::bus& bus, std::uint8_t reg, std::uint8_t value) {
    if (qorl_i2c_bus_write_register(bus.get(), chip_address, reg, &value, 1) < 0) {
        int const error = errno;
        // Whether the chip took the byte is unknown: its page may be anything.
        forget(bus);
        throw std::system_error(error, std::generic_category(), "Error writing clock I2C register");
    }
    qorl::bsp::sleep_for(std::chrono::milliseconds(1));
}

void write_entry(qorl::v6::i2c::bus& bus, clock_reg_t const& entry) {
    auto const page = static_cast<std::uint8_t>(entry.address >> 8);
    auto const reg = static_cast<std::uint8_t>(entry.address);
    if (page != page_of(bus)) {
        write(bus, page_register, page);
        remember(bus, page);
    }
    write(bus, reg, static_cast<std::uint8_t>(entry.value));
}

}  // namespace

void apply_clock_configuration(qorl::v6::i2c::bus& bus, clock_conf conf) {
    std::span<clock_reg_t const> const entries = program(conf);
    if (entries.empty()) {
        return;
    }
    for (std::size_t i = 0; i < preamble_size; ++i) {
        write_entry(bus, entries[i]);
    }
    qorl::bsp::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = preamble_size; i < entries.size(); ++i) {
        write_entry(bus, entries[i]);
    }
}

void forget_pages() {
    pages().clear();
}

}  // namespace qorl::bsp::clocks

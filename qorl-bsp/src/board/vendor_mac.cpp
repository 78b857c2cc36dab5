// The vendor MAC range written into the flash as the 24-byte record that the
// top-level core reloads, and the addresses the core serves.
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "board/board.h"

namespace qorl::bsp::board {

namespace {

constexpr std::uint64_t last_address = (std::uint64_t{1} << 48) - 1;
// Bit 0 of the first byte in text form.
constexpr std::uint64_t group_bit = std::uint64_t{1} << 40;

std::string range_text(mac_addresses_t const& range) {
    std::ostringstream text;
    text << range.count << " addresses from " << range.base;
    return text.str();
}

}  // namespace

vendor_mac_record_t make_vendor_mac_record(mac_addresses_t const& range) {
    // An empty range would leave the core serving no address at all.
    if (range.count == 0) {
        throw std::runtime_error("The vendor MAC address range of this board is empty");
    }
    // The record keeps the count in one byte: a larger count would be cut to
    // its low bits and announce a range the vendor never gave.
    if (range.count > 0xff) {
        throw std::runtime_error("Too many vendor MAC addresses for the flash record: " +
                                 std::to_string(range.count));
    }
    // The core counts its addresses up from the base: each one must be an
    // address of an interface of its own, never a group address (the
    // broadcast address among them), and the count must not wrap past the
    // last address of the 48-bit space.
    std::uint64_t const base = range.base.to_int();
    if (range.count - 1 > last_address - base) {
        throw std::runtime_error(
            "The vendor MAC address range of this board passes the end of the address space: " +
            range_text(range));
    }
    if ((base & group_bit) != 0) {
        std::ostringstream text;
        text << "The vendor MAC base address of this board is a group address: " << range.base;
        throw std::runtime_error(text.str());
    }
    if (((base + range.count - 1) & group_bit) != 0) {
        throw std::runtime_error(
            "The vendor MAC address range of this board reaches group addresses: " +
            range_text(range));
    }
    vendor_mac_record_t record{};
    record[0] = 0x5a;
    record[1] = 0x5a;
    record[2] = 0xa5;
    record[3] = 0xa5;
    record[4] = 0x01;
    for (int i = 0; i < 6; ++i) {
        record[16 + i] = range.base.get()->bytes[5 - i];
    }
    record[22] = static_cast<std::uint8_t>(range.count);
    return record;
}

void board::setup_macs() {
    std::optional<mac_addresses_t> const range = get_vendor_mac_addresses();
    if (!range) {
        throw std::runtime_error("No vendor MAC available for this board");
    }
    vendor_mac_record_t const record = make_vendor_mac_record(*range);
    auto listed = flash.get_sections(QORL_FLASH_SECTION_PARAMS);
    if (listed.failed) {
        throw std::system_error(listed.error, "Could not get PARAMS sections from flash");
    }
    auto const& sections = listed.access_value_or_throw();
    if (sections.size() < 2) {
        throw std::runtime_error("Expected at least 2 PARAMS flash sections, got " +
                                 std::to_string(sections.size()));
    }
    if (qorl_flash_write_section(sections[1], record.data(), 0, record.size()) < 0) {
        throw std::system_error(errno, std::generic_category(), "Failed to setup board flash");
    }
}

void board::reload_macs() {
    if (qorl_hw_top_update_params(hw_top.get()) < 0) {
        throw std::system_error(errno, std::generic_category(), "Failed to reload board MACs");
    }
}

std::vector<qorl::v6::mac_address> board::get_mac_addresses() {
    std::int64_t const count = qorl_hw_top_get_mac_addresses(hw_top.get(), nullptr, 0);
    if (count < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Could not get available MAC addresses");
    }
    if (count == 0) {
        throw std::runtime_error("Could not get available MAC addresses");
    }
    std::vector<qorl_mac_address> buffer(static_cast<std::size_t>(count), qorl_mac_address{});
    if (qorl_hw_top_get_mac_addresses(hw_top.get(), buffer.data(), buffer.size()) < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Could not get available MAC addresses");
    }
    std::vector<qorl::v6::mac_address> addresses;
    addresses.reserve(buffer.size());
    for (qorl_mac_address const& address : buffer) {
        addresses.emplace_back(address);
    }
    return addresses;
}

}  // namespace qorl::bsp::board

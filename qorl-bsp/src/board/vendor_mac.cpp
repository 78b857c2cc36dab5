// The vendor MAC range written into the flash as the 24-byte record that the
// top-level core reloads, and the addresses the core serves.
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "board/board.h"

namespace qorl::bsp::board {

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
    if (count <= 0) {
        throw std::runtime_error("Could not get available MAC addresses");
    }
    std::vector<qorl_mac_address> buffer(static_cast<std::size_t>(count), qorl_mac_address{});
    if (qorl_hw_top_get_mac_addresses(hw_top.get(), buffer.data(), buffer.size()) < 0) {
        throw std::runtime_error("Could not get available MAC addresses");
    }
    std::vector<qorl::v6::mac_address> addresses;
    addresses.reserve(buffer.size());
    for (qorl_mac_address const& address : buffer) {
        addresses.emplace_back(address);
    }
    return addresses;
}

}  // namespace qorl::bsp::board

/*
 * Answers the board queries for Arista switches from two text files of the running system rather
 * than from the FPGA. Both files are opened through one helper that puts a process-wide prefix
 * before the path, so set_root redirects every later read. Nothing is cached: each query opens its
 * file again.
 */
#include "board/arista/arista.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "qorl/log/log.h"
#include "qorl/v6/address.h"

namespace qorl::bsp::board {

namespace arista_files {

namespace {
std::string& root_prefix() {
    static std::string prefix;
    return prefix;
}
}  // namespace

std::ifstream open(std::string const& path) {
    return std::ifstream(root_prefix() + path, std::ios::in);
}

// Handing back the old prefix lets a caller restore it with a second call.
std::string set_root(std::string root) {
    return std::exchange(root_prefix(), std::move(root));
}

}  // namespace arista_files

arista::arista(qorl::hw::v5::core&) {}

std::optional<std::string> arista::get_serial() {
    std::ifstream file = arista_files::open(arista_files::serial_path);
    if (!file.is_open()) {
        qorl_log_log(2, __FILE__, __LINE__, "get_serial", "Could not get serial of this switch");
        return std::nullopt;
    }
    std::string serial;
    file >> serial;
    return serial;
}

std::optional<mac_addresses_t> arista::get_mac_addresses() {
    std::ifstream file = arista_files::open(arista_files::address_path);
    if (!file.is_open()) {
        throw std::runtime_error("Could not get MAC address from system");
    }
    std::string word;
    // No word would give 00:00:00:00:00:80, a range that is nobody's.
    if (!(file >> word)) {
        throw std::runtime_error("Could not get MAC address from system");
    }
    qorl::v6::mac_address const address(word);
    // Keeps the upper five bytes and starts at 0x80, so 128 addresses end at 0xff without a carry:
    // 02:00:00:12:34:56 gives 02:00:00:12:34:80 to 02:00:00:12:34:ff.
    std::uint64_t const first = (address.to_int() & 0xFFFFFFFFFF00ull) | 0x80;
    return mac_addresses_t{qorl::v6::mac_address(first), 128};
}

sensors_t arista::get_sensors() {
    return {};
}

// Defined although it only refuses, because board calls this method on whichever type it holds.
std::vector<std::optional<qorl::bsp::transceiver::transceiver_info_t>>
arista::get_transceivers_stats() {
    throw unsupported_feature("Transceiver stats are unsupported for Arista switches");
}

void arista::set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t) {
    throw unsupported_feature("Setting QSFP power mode is unsupported for Arista switches");
}

}  // namespace qorl::bsp::board

/*
 * Drives the card's management controller through its registers: start-up, a mailbox for card
 * information, and sensor values. In a mailbox exchange mailbox_send writes the request words,
 * sets the handover bit and waits, and mailbox_recv then reads the answer from the mailbox.
 * read_card_info holds the mutex over both, so that another holder of that mutex cannot put its
 * packet between them; the serial and MAC getters work on the map it returns. Failed register
 * accesses surface as std::system_error with errno, malformed content as std::runtime_error.
 */
#include "bmc/alveo/xmc.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "bmc/alveo/card_info.h"
#include "sleep/sleep.h"

namespace qorl::bsp::bmc::alveo {

namespace {

constexpr unsigned short xmc_hardware_id = 475;
constexpr int startup_reads = 150;
constexpr int wait_reads = 500;
constexpr std::uint64_t running = 0x10000001;
constexpr std::uint64_t control_handover = 0x20;
constexpr std::uint64_t control_clear_error = 0x2;
constexpr std::size_t send_most = 4092;
constexpr std::size_t receive_most = 4091;
constexpr std::uint8_t card_info_opcode = 4;

// The default argument is evaluated at each call, so a call without an error takes errno as it
// stands there; protocol failures pass their own code.
[[noreturn]] void fail(char const* text, int error = errno) {
    throw std::system_error(error, std::generic_category(), text);
}

std::uint64_t read(qorl::hw::v5::core const& core, qorl_hw_register_description const& reg,
                   char const* text) {
    std::uint64_t value = 0;
    if (qorl_hw_read(core.get(), &reg, &value) != 0) {
        fail(text);
    }
    return value;
}

void write(qorl::hw::v5::core const& core, qorl_hw_register_description const& reg,
           std::uint64_t value, char const* text) {
    if (qorl_hw_write(core.get(), &reg, value) != 0) {
        fail(text);
    }
}

qorl::hw::v5::core find_core(qorl::hw::v5::core const& core) {
    std::vector<qorl::hw::v5::core> found;
    try {
        found = core.enumerate(xmc_hardware_id);
    } catch (std::system_error const& error) {
        // The card could not say: its error, under the lookup's text.
        throw std::system_error(error.code(), "XMC core not found");
    }
    if (found.empty()) {
        throw std::system_error(EINVAL, std::generic_category(), "XMC core not found");
    }
    return found.front();
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

xmc::xmc(qorl::hw::v5::core const& core) : core_(find_core(core)), mutex_("bmc-alveo", core) {
    // Held until the constructor returns, so that reset and start-up do not fall into another
    // holder's mailbox exchange.
    qorl::bsp::mutex_guard const guard(mutex_);
    write(core_, registers::RESET, 1, "Cannot unset XMC reset");
    for (int i = 0; i < startup_reads; ++i) {
        std::uint64_t const status = read(core_, registers::STATUS.reg, "Cannot read XMC status");
        // Both bits of the mask must be set: 0x10000000 alone keeps the loop waiting. 150 turns of
        // 100 ms give the bound of 15 s.
        if ((status & running) == running) {
            return;
        }
        qorl::bsp::sleep_for(std::chrono::milliseconds(100));
    }
    std::uint64_t status = 0;
    std::uint64_t error = 0;
    // Each register is tried on its own so that the timeout message carries whatever can be read,
    // for example "XMC init timeout: status: 0x1, error: 0x0".
    bool const status_read = qorl_hw_read(core_.get(), &registers::STATUS.reg, &status) == 0;
    bool const error_read = qorl_hw_read(core_.get(), &registers::ERROR.reg, &error) == 0;
    // Saved at once, because later library calls could change errno before it is reported.
    int const error_errno = errno;
    if (!status_read && !error_read) {
        fail("Cannot read XMC status and error", error_errno);
    }
    std::string text = "XMC init timeout: ";
    if (status_read) {
        text += "status: " + hex(status);
    }
    if (status_read && error_read) {
        text += ", ";
    }
    if (error_read) {
        text += "error: " + hex(error);
    }
    throw std::system_error(ETIMEDOUT, std::generic_category(), text);
}

// The position is read from the controller for each transfer. An offset of 0x1000 puts the first
// word at 0x29010.
qorl_hw_register_description xmc::mailbox_get_register() {
    std::uint64_t const offset =
        read(core_, registers::HOST_MSG_OFFSET.reg, "Cannot get XMC mailbox offset");
    return {offset + registers::mailbox_base, 0, 32};
}

void xmc::mailbox_send(std::uint8_t opcode, std::vector<std::uint8_t> payload) {
    qorl_hw_register_description word = mailbox_get_register();
    if (payload.size() > send_most) {
        fail("Cannot send packet to XMC mailbox", EOVERFLOW);
    }
    // One header word, then the payload rounded up to whole words: 5 bytes need 1 + (5 + 3) / 4 =
    // 3 words, the last padded with zeros.
    std::vector<std::uint32_t> packet(1 + (payload.size() + 3) / 4, 0);
    // The opcode sits in the top byte and the payload length in the low 12 bits; the
    // card-information request has no payload and is 0x04000000.
    packet[0] = static_cast<std::uint32_t>(opcode) << 24 |
                static_cast<std::uint32_t>(payload.size() & 0xfff);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The first byte goes to the low end of the word: 0x11 0x22 0x33 0x44 become 0x44332211.
        packet[1 + i / 4] |= static_cast<std::uint32_t>(payload[i]) << (8 * (i % 4));
    }
    for (std::uint32_t value : packet) {
        write(core_, word, value, "Cannot write to XMC mailbox");
        word.address += 4;
    }
    std::uint64_t const control =
        read(core_, registers::CONTROL.reg, "Cannot read XMC control register");
    // The handover bit is set after the whole packet is written, since it gives the packet to the
    // controller; the other control bits keep their values.
    write(core_, registers::CONTROL.reg, control | control_handover,
          "Cannot write to XMC control register");
    mailbox_wait();
}

// Polls until the handover bit is clear, giving up at the 500th read, about 5 s in, and then
// checks for a reported error.
void xmc::mailbox_wait() {
    std::uint64_t control = 0;
    for (int reads = 1;; ++reads) {
        control = read(core_, registers::CONTROL.reg, "Cannot read XMC control");
        qorl::bsp::sleep_for(std::chrono::milliseconds(10));
        if (reads == wait_reads) {
            fail("XMC mailbox packet error", ETIMEDOUT);
        }
        if ((control & control_handover) == 0) {
            break;
        }
    }
    std::uint64_t const error =
        read(core_, registers::HOST_MSG_ERROR.reg, "Cannot read XMC host msg error");
    if (error != 0) {
        // The error is cleared before the throw so that it does not fail the next exchange as
        // well.
        write(core_, registers::CONTROL.reg, (control & 0xffffffff) | control_clear_error,
              "Cannot reset XMC control error");
        fail("XMC mailbox packet error", EIO);
    }
}

std::vector<std::uint8_t> xmc::mailbox_recv() {
    qorl_hw_register_description word = mailbox_get_register();
    std::uint64_t const header = read(core_, word, "Cannot read XMC mailbox content");
    std::size_t const length = header & 0xfff;
    if (length == 0 || length > receive_most) {
        throw std::runtime_error("Invalid XMC mailbox packet payload size: " +
                                 std::to_string(length));
    }
    std::vector<std::uint8_t> payload(length, 0);
    for (std::size_t at = 0; at < length; at += 4) {
        word.address += 4;
        std::uint64_t const value = read(core_, word, "Cannot read XMC mailbox content");
        // The last word may be partly used: a length of 6 takes four bytes of the first word and
        // two of the second.
        for (std::size_t b = 0; b < 4 && at + b < length; ++b) {
            payload[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    }
    mailbox_wait();
    return payload;
}

std::map<std::uint8_t, std::vector<std::uint8_t>> xmc::read_card_info() {
    qorl::bsp::mutex_guard const guard(mutex_);
    mailbox_send(card_info_opcode, {});
    return parse_card_info(mailbox_recv());
}

std::string xmc::get_board_serial() {
    auto const info = read_card_info();
    auto const found = info.find(0x21);
    if (found == info.end()) {
        throw std::runtime_error("Cannot find board serial in XMC card info");
    }
    return std::string(found->second.begin(), found->second.end());
}

qorl::bsp::board::mac_addresses_t xmc::get_vendor_macs() {
    auto const info = read_card_info();
    if (auto const range = info.find(0x4B); range != info.end()) {
        std::vector<std::uint8_t> const& value = range->second;
        // Byte 0 is the count of addresses and bytes 2 to 7 are the first address; byte 1 is not
        // used here.
        if (value.size() != 8) {
            throw std::runtime_error("Invalid new MAC scheme packet read");
        }
        qorl_mac_address address{};
        for (int i = 0; i < 6; ++i) {
            address.bytes[i] = value[2 + static_cast<std::size_t>(i)];
        }
        return {qorl::v6::mac_address(address), value[0]};
    }
    std::uint64_t count = 0;
    std::string first;
    // Without key 0x4B, each of these keys may hold one address as text. With addresses under 0x22
    // and 0x23, all FF under 0x24 and no 0x25, the count is 2 and the address is the one under
    // 0x22.
    for (std::uint8_t key = 0x22; key <= 0x25; ++key) {
        auto const found = info.find(key);
        if (found == info.end() || found->second.empty()) {
            continue;
        }
        std::string const text(found->second.begin(), found->second.end());
        if (text == "FF:FF:FF:FF:FF:FF") {
            continue;
        }
        if (count++ == 0) {
            first = text;
        }
    }
    if (count == 0) {
        throw std::runtime_error("No MAC address found");
    }
    return {qorl::v6::mac_address(first), count};
}

qorl::bsp::board::sensors_t xmc::get_sensors(registers::sensor_list sensors) {
    qorl::bsp::board::sensors_t result;
    result.columns = {"Current", "Average", "Maximum"};
    for (registers::sensor_reg_t const& sensor : sensors) {
        std::string const unit = std::string(" ") + sensor.unit;
        std::uint64_t const inst = read(core_, sensor.inst, "Cannot read XMC sensor inst register");
        std::uint64_t const avg = read(core_, sensor.avg, "Cannot read XMC sensor avg register");
        std::uint64_t const max = read(core_, sensor.max, "Cannot read XMC sensor max register");
        result.sensors.push_back({sensor.name,
                                  {std::to_string(inst) + unit, std::to_string(avg) + unit,
                                   std::to_string(max) + unit}});
    }
    std::uint64_t const power =
        read(core_, registers::POWER_GOOD.reg, "Cannot read XMC POWER GOOD register");
    result.sensors.push_back({registers::POWER_GOOD.name, {(power & 1) != 0 ? "Bad" : "Good"}});
    return result;
}

}  // namespace qorl::bsp::bmc::alveo

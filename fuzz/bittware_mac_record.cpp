// The Bittware MAC EEPROM record on any 21 bytes. A refusal is a
// std::runtime_error whose text shows no control byte; an address taken is
// the record's whole text.
#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "board/bittware/mac_record.h"
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qorl::bsp::board::mac_record_size;
    char record[mac_record_size] = {};
    std::memcpy(record, data, std::min(size, mac_record_size));
    const uint64_t count = size > mac_record_size ? data[mac_record_size] : 32;
    qorl::bsp::board::mac_addresses_t range;
    try {
        range = qorl::bsp::board::parse_mac_record(record, count);
    } catch (const std::runtime_error& error) {
        for (const char* at = error.what(); *at != '\0'; ++at) {
            const auto byte = static_cast<unsigned char>(*at);
            QORL_FUZZ_CHECK(byte >= 0x20 && byte < 0x7F, "a refusal shows byte 0x%02x", byte);
        }
        return 0;
    } catch (const std::exception& error) {
        QORL_FUZZ_CHECK(false, "refused with %s", error.what());
    }
    QORL_FUZZ_CHECK(std::memcmp(record, "MAC=", 4) == 0, "a record without its prefix taken");
    QORL_FUZZ_CHECK(range.count == count, "a count of %llu for %llu",
                    static_cast<unsigned long long>(range.count),
                    static_cast<unsigned long long>(count));
    // Every byte of the text was read: none ends it early.
    QORL_FUZZ_CHECK(std::memchr(record + 4, '\0', mac_record_size - 4) == nullptr,
                    "an address taken from a text cut by a zero byte");
    return 0;
}

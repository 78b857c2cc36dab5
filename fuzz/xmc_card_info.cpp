// The XMC mailbox's card-information payload on any bytes. A refusal is a
// std::runtime_error; the records it reads, laid out again key after key,
// read back the same.
#include <stdexcept>
#include <vector>

#include "bmc/alveo/card_info.h"
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qorl::bsp::bmc::alveo::parse_card_info;
    const std::vector<uint8_t> payload(data, data + size);
    std::map<uint8_t, std::vector<uint8_t>> info;
    try {
        info = parse_card_info(payload);
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::vector<uint8_t> again;
    for (const auto& [key, value] : info) {
        QORL_FUZZ_CHECK(value.size() <= 255, "a value of %zu bytes", value.size());
        again.push_back(key);
        again.push_back(static_cast<uint8_t>(value.size()));
        again.insert(again.end(), value.begin(), value.end());
    }
    QORL_FUZZ_CHECK(again.size() <= payload.size(), "records grew when laid out again");
    QORL_FUZZ_CHECK(parse_card_info(again) == info, "records laid out again read as others");
    return 0;
}

// The Bittware controller's IPMI serial framing on any answer from the UART,
// handed over in reads of the sizes the first byte chooses. A message it
// reads, framed again and read back in one read, is the same message; a
// refusal is the documented exception.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "bmc/bittware/ipmi_serial/ipmi_serial.h"
#include "common.h"
#include "sleep/sleep.h"

namespace {

namespace serial = qorl::bsp::bmc::bittware::ipmi::serial;
using qorl::hw::v5::result;

// Reads the bytes in turn, count bytes a read at most (0: all that is asked).
serial::read_function reader(const std::vector<uint8_t>& bytes, size_t count) {
    auto at = std::make_shared<size_t>(0);
    return [&bytes, count, at](uint8_t* buffer, size_t size) {
        size_t n = std::min(bytes.size() - *at, count == 0 ? size : std::min(size, count));
        if (n != 0) {
            std::memcpy(buffer, bytes.data() + *at, n);
        }
        *at += n;
        return result<size_t>::success(n);
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    // 100 reads with a pause after each: no time lost on them.
    qorl::bsp::set_sleep_function([](std::chrono::nanoseconds) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<uint8_t> answer(data + 1, data + size);
    std::vector<uint8_t> message;
    try {
        message = serial::recv_data(reader(answer, data[0] % 70));
    } catch (const std::runtime_error&) {
        return 0;  // no whole frame in 100 reads
    }
    std::vector<uint8_t> frame;
    const size_t length = serial::send_data(
        [&frame](const uint8_t* bytes, size_t count) {
            frame.assign(bytes, bytes + count);
            return result<size_t>::success(count);
        },
        message);
    if (message.empty()) {
        QORL_FUZZ_CHECK(length == 0 && frame.empty(), "an empty message was sent");
        return 0;
    }
    QORL_FUZZ_CHECK(length <= frame.size() && frame[0] == serial::start_byte &&
                        frame[length - 1] == serial::stop_byte,
                    "a frame of %zu bytes is not framed", length);
    frame.resize(length);
    const std::vector<uint8_t> back = serial::recv_data(reader(frame, 0));
    QORL_FUZZ_CHECK(back == message, "a message framed again reads back as another");
    return 0;
}

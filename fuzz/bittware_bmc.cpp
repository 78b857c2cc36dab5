// The Bittware controller's answers, past the framing: the FRU header and
// board area, the SDR records and their reading conversion, the OEM boot
// image and configuration status. The UART calls are stood in for here by
// the controller's end of the line, which answers each request with the
// input's next answer; the rest (lock, core) is the simulated card's. A
// refusal is a std::runtime_error, never the standard library's own error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmc/bittware/bmc.h"
#include "bmc/bittware/ipmi_serial/ipmi_serial.h"
#include "common.h"
#include "qorl/cores_c/uart.h"
#include "sleep/sleep.h"

namespace {

namespace bittware = qorl::bsp::bmc::bittware;
namespace serial = bittware::ipmi::serial;
using qorl::fuzz::refused_or_done;
using qorl::hw::v5::result;

// The controller's side: the answers still to give, the bytes on the line.
struct line {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    std::deque<uint8_t> to_host;
    size_t read_size = 0;  // bytes a read hands over at most (0: all)
    unsigned requests = 0;
    // Requests of each kind: (network function, command).
    std::vector<std::pair<uint8_t, uint8_t>> asked;
};
line wire;

void queue_frame(const std::vector<uint8_t>& message) {
    serial::send_data(
        [](const uint8_t* bytes, size_t count) {
            wire.to_host.insert(wire.to_host.end(), bytes, bytes + count);
            return result<size_t>::success(count);
        },
        message);
}

// One answer of the input: a flags byte (bit 0: the bytes are the whole
// message, else completion code and data after a header that fits the
// request; bit 1: an answer of another request first; bits 4-7: the size of
// the host's reads), a length byte, the bytes.
void answer(const std::vector<uint8_t>& request) {
    ++wire.requests;
    if (request.size() >= 3) {
        wire.asked.emplace_back(static_cast<uint8_t>(request[0] >> 2), request[2]);
    }
    if (wire.end - wire.next < 2) {
        wire.next = wire.end;
        return;  // the controller says nothing
    }
    const uint8_t flags = wire.next[0];
    const size_t length =
        std::min<size_t>(wire.next[1], static_cast<size_t>(wire.end - wire.next - 2));
    const uint8_t* bytes = wire.next + 2;
    wire.next = bytes + length;
    const uint8_t sequence = request.size() >= 2 ? static_cast<uint8_t>(request[1] & 0xFC) : 0;
    std::vector<uint8_t> message;
    if ((flags & 1) != 0) {
        message.assign(bytes, bytes + length);
        // The sequence number is the request's: the first one is random.
        if (message.size() >= 2) {
            message[1] = static_cast<uint8_t>(sequence | (message[1] & 3));
        }
    } else {
        message = {static_cast<uint8_t>(request.empty() ? 0 : request[0] + 4), sequence,
                   static_cast<uint8_t>(request.size() >= 3 ? request[2] : 0)};
        message.insert(message.end(), bytes, bytes + length);
    }
    if ((flags & 2) != 0 && message.size() >= 2) {
        std::vector<uint8_t> stale = message;
        stale[1] = static_cast<uint8_t>(stale[1] + 4);
        queue_frame(stale);
    }
    wire.read_size = flags >> 4;
    queue_frame(message);
}

std::optional<bittware::bmc> controller;

}  // namespace

struct qorl_uart {
    int unused;
};

extern "C" {

qorl_uart* qorl_uart_create(qorl_hw_core*) {
    static qorl_uart one{};
    return &one;
}

void qorl_uart_destroy(qorl_uart*) {}

int qorl_uart_get_baudrate(const qorl_uart*, uint32_t* baudrate) {
    *baudrate = 100000000;  // a byte's time of quiet: 1 us
    return 0;
}

int64_t qorl_uart_read(const qorl_uart*, uint8_t* buffer, size_t size) {
    size_t count = std::min(size, wire.to_host.size());
    if (wire.read_size != 0) {
        count = std::min(count, wire.read_size);
    }
    std::copy_n(wire.to_host.begin(), count, buffer);
    wire.to_host.erase(wire.to_host.begin(), wire.to_host.begin() + static_cast<long>(count));
    return static_cast<int64_t>(count);
}

int64_t qorl_uart_write_all(const qorl_uart*, const uint8_t* data, size_t size, uint64_t) {
    QORL_FUZZ_CHECK(size >= 2 && data[0] == serial::start_byte, "a request of %zu bytes unframed",
                    size);
    const std::vector<uint8_t> frame(data, data + size);
    size_t at = 0;
    const std::vector<uint8_t> request = serial::recv_data([&](uint8_t* buffer, size_t count) {
        const size_t n = std::min(count, frame.size() - at);
        std::copy_n(frame.begin() + static_cast<long>(at), n, buffer);
        at += n;
        return result<size_t>::success(n);
    });
    QORL_FUZZ_CHECK(request.size() >= 3, "a request of %zu bytes", request.size());
    answer(request);
    return static_cast<int64_t>(size);
}

}  // extern "C"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    qorl::bsp::set_sleep_function([](std::chrono::nanoseconds) {});
    // The lock and the core come from a card of the run's own.
    const char* folder = std::getenv("TMPDIR");
    std::string state = std::string(folder != nullptr ? folder : "/tmp") + "/qorl-fuzz-bmc-XXXXXX";
    QORL_FUZZ_CHECK(mkdtemp(state.data()) != nullptr, "no state folder %s", state.c_str());
    setenv("QORL_SIM_STATE", state.c_str(), 1);
    const qorl::hw::v5::accelerator accelerator(qorl::hw::v5::enumerate_accelerators().at(0));
    const qorl::hw::v5::mmio region(accelerator.enumerate_mmios().at(0));
    controller.emplace(qorl::hw::v5::core_tree(region).root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    wire = line{};
    wire.next = data + 1;
    wire.end = data + size;
    bittware::bmc& bmc = *controller;

    refused_or_done("get_serial", [&] {
        const std::string serial = bmc.get_serial();
        QORL_FUZZ_CHECK(serial.size() <= 63, "a serial of %zu bytes", serial.size());
    });
    refused_or_done("get_boot_image", [&] {
        const auto image = static_cast<uint32_t>(bmc.get_boot_image());
        QORL_FUZZ_CHECK(image <= 2, "boot image %u", image);
    });
    refused_or_done("get_fpga_config_status", [&] {
        const auto image = static_cast<uint32_t>(bmc.get_fpga_config_status());
        QORL_FUZZ_CHECK(image <= 2, "configuration status %u", image);
    });
    refused_or_done("set_boot_image",
                    [&] { bmc.set_boot_image(static_cast<bittware::boot_image_t>(data[0] % 3)); });
    const unsigned before = wire.requests;
    refused_or_done("get_sensors", [&] {
        const qorl::bsp::board::sensors_t list = bmc.get_sensors();
        QORL_FUZZ_CHECK(list.sensors.size() * 2 <= wire.requests - before,
                        "%zu sensors from %u requests", list.sensors.size(),
                        wire.requests - before);
        for (const auto& sensor : list.sensors) {
            QORL_FUZZ_CHECK(
                sensor.name.size() <= 63 && sensor.values.size() == 1 && !sensor.values[0].empty(),
                "a sensor row of a %zu-byte name and %zu values", sensor.name.size(),
                sensor.values.size());
        }
    });
    for (const auto& [netfn, command] : wire.asked) {
        const bool known = (netfn == 0x0A && command == 0x11) ||
                           (netfn == 0x04 && (command == 0x21 || command == 0x2D)) ||
                           (netfn == 0x2E && (command == 8 || command == 9));
        QORL_FUZZ_CHECK(known, "a request of network function 0x%x, command 0x%x", netfn, command);
    }
    return 0;
}

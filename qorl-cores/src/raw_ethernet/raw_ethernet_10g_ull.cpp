// The backends of the ULL TCP and UDP stacks: the raw Ethernet registers lie
// at the same addresses in both stack cores, so one table serves both and
// only the stack kind each accepts differs.
#include <cerrno>
#include <cstdlib>

#include "cores/raw_ethernet_ull/raw_ethernet_ull.h"
#include "frame.h"
#include "hardware_ids.h"
#include "raw_ethernet/raw_ethernet_object.h"

namespace {

template <typename T>
using getter = int (*)(qorl_hw_core*, T*);

template <typename T, getter<T> read>
int get(const qorl_raw_ethernet* raw, T* out) {
    T value = 0;
    if (read(raw->core, &value) != 0) {
        return -1;
    }
    *out = value;
    return 0;
}

// An availability flag: a read that fails takes the interface to be there.
template <getter<uint8_t> read>
bool available(const qorl_raw_ethernet* raw) {
    uint8_t value = 0;
    return read(raw->core, &value) != 0 || value != 0;
}

bool capture_enabled(const qorl_raw_ethernet* raw) {
    uint8_t value = 0;
    return qorl_hw_raw_ethernet_ull_get_capture(raw->core, &value) == 0 && value != 0;
}

template <bool enabled>
int set_capture(const qorl_raw_ethernet* raw) {
    return qorl_hw_raw_ethernet_ull_set_capture(raw->core, enabled);
}

void destroy(qorl_raw_ethernet* raw) {
    std::free(raw);
}

constexpr qorl_raw_ethernet ull_slots{
    .destroy = destroy,
    .get_mac_data_width = get<uint8_t, qorl_hw_raw_ethernet_ull_get_mac_data_width>,
    .get_data_width = get<uint8_t, qorl_hw_raw_ethernet_ull_get_data_width>,
    .capture_enabled = capture_enabled,
    .enable_capture = set_capture<true>,
    .disable_capture = set_capture<false>,
    .rx_interface_available = available<qorl_hw_raw_ethernet_ull_get_rx_available>,
    .get_rx_packet_count = get<uint32_t, qorl_hw_raw_ethernet_ull_get_rx_packet_count>,
    .get_rx_error_count = get<uint32_t, qorl_hw_raw_ethernet_ull_get_rx_error_count>,
    .tx_interface_available = available<qorl_hw_raw_ethernet_ull_get_tx_available>,
    .get_tx_packet_count = get<uint32_t, qorl_hw_raw_ethernet_ull_get_tx_packet_count>,
    .get_tx_error_count = get<uint32_t, qorl_hw_raw_ethernet_ull_get_tx_error_count>,
    .core = nullptr,
};

qorl_raw_ethernet* create_on(qorl_hw_core* core, uint16_t stack_kind) {
    auto* raw = qorl::cores::allocate_for<qorl_raw_ethernet>(core);
    if (raw == nullptr) {
        return nullptr;
    }
    const int entry_errno = errno;
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    if (descriptor->hardware_id != stack_kind || descriptor->major != 0) {
        std::free(raw);
        errno = EINVAL;
        return nullptr;
    }
    uint8_t present = 0;
    if (qorl_hw_raw_ethernet_ull_get_present(core, &present) != 0 || present == 0) {
        // No raw Ethernet interface on this stack: no failure of the call.
        std::free(raw);
        errno = entry_errno;
        return nullptr;
    }
    *raw = ull_slots;
    raw->core = core;
    return raw;
}

}  // namespace

qorl_raw_ethernet* qorl_raw_ethernet_create_from_qrtcp_ip_10g_ull(qorl_hw_core* core) {
    return create_on(core, qorl::cores::hardware_ids::tcp_ull);
}

qorl_raw_ethernet* qorl_raw_ethernet_create_from_qrudp_ip_10g_ull(qorl_hw_core* core) {
    return create_on(core, qorl::cores::hardware_ids::udp_ull);
}

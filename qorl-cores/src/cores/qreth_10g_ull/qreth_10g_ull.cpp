#include "cores/qreth_10g_ull/qreth_10g_ull.h"

#include <cerrno>
#include <cstdlib>

#include "frame.h"

namespace {

constexpr uint16_t hardware_id = 502;

constexpr qorl_hw_register_description mtu_field{0x10, 0, 16};
constexpr qorl_hw_register_description mac_count_field{0x14, 0, 16};
constexpr qorl_hw_register_description vlan_count_field{0x18, 0, 16};
constexpr qorl_hw_register_description mac_page_select{0x1c, 0, 16};
constexpr qorl_hw_register_description mac_page_flag{0x1e, 0, 1};
constexpr qorl_hw_register_description mac_field{0x20, 0, 48};
constexpr qorl_hw_register_description mac_up_field{0x28, 0, 1};
constexpr qorl_hw_register_description fc_available{0x2c, 0, 1};
constexpr qorl_hw_register_description fc_enabled{0x30, 0, 1};
constexpr qorl_hw_register_description fc_start_pause_threshold{0x34, 0, 16};
constexpr qorl_hw_register_description fc_stop_pause_threshold{0x36, 0, 16};
constexpr qorl_hw_register_description fc_mac_id{0x38, 0, 16};
constexpr qorl_hw_register_description fc_pause_time{0x3a, 0, 16};
constexpr qorl_hw_register_description vlan_page_select{0x3c, 0, 16};
constexpr qorl_hw_register_description vlan_page_flag{0x3e, 0, 1};
constexpr qorl_hw_register_description vlan_id_field{0x40, 0, 12};
constexpr qorl_hw_register_description vlan_dei_field{0x41, 4, 1};
constexpr qorl_hw_register_description vlan_pcp_field{0x41, 5, 3};
constexpr qorl_hw_register_description vlan_up_field{0x44, 0, 1};
constexpr qorl_hw_register_description fc_buffer_size{0x48, 0, 32};
constexpr qorl_hw_register_description fc_word_size{0x4c, 0, 32};
constexpr qorl_hw_register_description etherrx_packet_count{0x50, 0, 32};
constexpr qorl_hw_register_description etherrx_crc_error_count{0x54, 0, 32};
constexpr qorl_hw_register_description fc_used_buffer{0x58, 0, 32};
constexpr qorl_hw_register_description fc_pause_frame_count{0x5c, 0, 32};
constexpr qorl_hw_register_description ethertx_packet_count{0x64, 0, 32};
constexpr qorl_hw_register_description ethertx_error_count{0x68, 0, 32};

constexpr uint16_t vlan_id_max = 0xfff;
constexpr uint32_t vlan_pcp_max = 7;

template <typename T>
int read_into(qorl_hw_core* core, const qorl_hw_register_description& field, T* out) {
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return -1;
    }
    *out = static_cast<T>(value);
    return 0;
}

int write(qorl_hw_core* core, const qorl_hw_register_description& field, uint64_t value) {
    return qorl_hw_write(core, &field, value) != 0 ? -1 : 0;
}

bool bit_set(qorl_hw_core* core, const qorl_hw_register_description& field) {
    uint64_t value = 0;
    return qorl_hw_read(core, &field, &value) == 0 && value != 0;
}

uint16_t count(qorl_hw_core* core, const qorl_hw_register_description& field) {
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return 0;
    }
    return static_cast<uint16_t>(value);
}

qorl_hw_core* flow_control_core(const qreth_10g_ull* driver) {
    QORL_REQUIRE(driver->core_minor_1 != nullptr,
                 "flow control accessor called on a minor-0 Ethernet core");
    return driver->core_minor_1;
}

}  // namespace

qreth_10g_ull* qreth_10g_ull_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    if (descriptor->hardware_id != hardware_id || descriptor->major != 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* driver = static_cast<qreth_10g_ull*>(std::calloc(1, sizeof(qreth_10g_ull)));
    if (driver == nullptr) {
        return nullptr;
    }
    driver->minor = descriptor->minor;
    driver->core = core;
    driver->core_minor_1 = descriptor->minor >= 1 ? core : nullptr;
    return driver;
}

void qreth_10g_ull_destroy(qreth_10g_ull* driver) {
    std::free(driver);
}

uint8_t qreth_10g_ull_get_major_version(const qreth_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}

uint8_t qreth_10g_ull_get_minor_version(const qreth_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}

uint16_t qreth_10g_ull_get_revision(const qreth_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}

int qreth_10g_ull_lock(const qreth_10g_ull* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qreth_10g_ull_try_lock(const qreth_10g_ull* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}

int qreth_10g_ull_unlock(const qreth_10g_ull* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

int qreth_10g_ull_reset(const qreth_10g_ull* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

int qreth_10g_ull_get_mtu(const qreth_10g_ull* driver, uint16_t* mtu) {
    return read_into(driver->core, mtu_field, mtu);
}

uint16_t qreth_10g_ull_get_mac_count(const qreth_10g_ull* driver) {
    return count(driver->core, mac_count_field);
}

uint16_t qreth_10g_ull_get_vlan_count(const qreth_10g_ull* driver) {
    return count(driver->core, vlan_count_field);
}

int qreth_10g_ull_select_mac(const qreth_10g_ull* driver, uint16_t index) {
    return qorl_hw_change_page(driver->core, &mac_count_field, &mac_page_select, &mac_page_flag,
                               index) < 0
               ? -1
               : 0;
}

int qreth_10g_ull_select_vlan(const qreth_10g_ull* driver, uint16_t index) {
    return qorl_hw_change_page(driver->core, &vlan_count_field, &vlan_page_select, &vlan_page_flag,
                               index) < 0
               ? -1
               : 0;
}

int qreth_10g_ull_get_mac(const qreth_10g_ull* driver, uint64_t* mac) {
    return read_into(driver->core, mac_field, mac);
}

int qreth_10g_ull_set_mac(const qreth_10g_ull* driver, uint64_t mac) {
    return write(driver->core, mac_field, mac);
}

bool qreth_10g_ull_is_mac_up(const qreth_10g_ull* driver) {
    return bit_set(driver->core, mac_up_field);
}

int qreth_10g_ull_set_mac_up(const qreth_10g_ull* driver) {
    return write(driver->core, mac_up_field, 1);
}

int qreth_10g_ull_set_mac_down(const qreth_10g_ull* driver) {
    return write(driver->core, mac_up_field, 0);
}

int qreth_10g_ull_get_vlan(const qreth_10g_ull* driver, uint16_t* id, uint32_t* pcp, bool* dei) {
    uint64_t value = 0;
    if (qorl_hw_read(driver->core, &vlan_id_field, &value) != 0) {
        return -1;
    }
    *id = static_cast<uint16_t>(value);
    if (qorl_hw_read(driver->core, &vlan_pcp_field, &value) != 0) {
        return -1;
    }
    *pcp = static_cast<uint32_t>(value);
    if (qorl_hw_read(driver->core, &vlan_dei_field, &value) != 0) {
        return -1;
    }
    *dei = value != 0;
    return 0;
}

int qreth_10g_ull_set_vlan(const qreth_10g_ull* driver, uint16_t id, uint32_t pcp, uint8_t dei) {
    // A cut value would silently tag traffic with another VLAN or priority.
    if (id > vlan_id_max || pcp > vlan_pcp_max || dei > 1) {
        return qorl::cores::fail(ERANGE);
    }
    if (write(driver->core, vlan_id_field, id) != 0 ||
        write(driver->core, vlan_pcp_field, pcp) != 0) {
        return -1;
    }
    return write(driver->core, vlan_dei_field, dei);
}

bool qreth_10g_ull_is_vlan_up(const qreth_10g_ull* driver) {
    return bit_set(driver->core, vlan_up_field);
}

int qreth_10g_ull_set_vlan_up(const qreth_10g_ull* driver) {
    return write(driver->core, vlan_up_field, 1);
}

int qreth_10g_ull_set_vlan_down(const qreth_10g_ull* driver) {
    return write(driver->core, vlan_up_field, 0);
}

int qreth_10g_ull_get_etherrx_packet_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_into(driver->core, etherrx_packet_count, count);
}

int qreth_10g_ull_get_etherrx_crc_error_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_into(driver->core, etherrx_crc_error_count, count);
}

int qreth_10g_ull_get_ethertx_packet_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_into(driver->core, ethertx_packet_count, count);
}

int qreth_10g_ull_get_ethertx_error_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_into(driver->core, ethertx_error_count, count);
}

bool qreth_10g_ull_is_flow_control_available(const qreth_10g_ull* driver) {
    return bit_set(flow_control_core(driver), fc_available);
}

bool qreth_10g_ull_is_flow_control_enabled(const qreth_10g_ull* driver) {
    return bit_set(flow_control_core(driver), fc_enabled);
}

int qreth_10g_ull_enable_flow_control(const qreth_10g_ull* driver) {
    return write(flow_control_core(driver), fc_enabled, 1);
}

int qreth_10g_ull_disable_flow_control(const qreth_10g_ull* driver) {
    return write(flow_control_core(driver), fc_enabled, 0);
}

int qreth_10g_ull_get_flow_control_buffer_size(const qreth_10g_ull* driver, uint32_t* words) {
    return read_into(flow_control_core(driver), fc_buffer_size, words);
}

int qreth_10g_ull_get_flow_control_word_size(const qreth_10g_ull* driver, uint32_t* bytes) {
    return read_into(flow_control_core(driver), fc_word_size, bytes);
}

int qreth_10g_ull_get_flow_control_used_buffer(const qreth_10g_ull* driver, uint32_t* words) {
    return read_into(flow_control_core(driver), fc_used_buffer, words);
}

int qreth_10g_ull_get_flow_control_pause_frame_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_into(flow_control_core(driver), fc_pause_frame_count, count);
}

int qreth_10g_ull_get_flow_control_start_pause_threshold(const qreth_10g_ull* driver,
                                                         uint16_t* words) {
    return read_into(flow_control_core(driver), fc_start_pause_threshold, words);
}

int qreth_10g_ull_get_flow_control_stop_pause_threshold(const qreth_10g_ull* driver,
                                                        uint16_t* words) {
    return read_into(flow_control_core(driver), fc_stop_pause_threshold, words);
}

int qreth_10g_ull_get_flow_control_mac_id(const qreth_10g_ull* driver, uint16_t* id) {
    return read_into(flow_control_core(driver), fc_mac_id, id);
}

int qreth_10g_ull_get_flow_control_pause_time(const qreth_10g_ull* driver, uint16_t* quanta) {
    return read_into(flow_control_core(driver), fc_pause_time, quanta);
}

int qreth_10g_ull_set_flow_control_start_pause_threshold(const qreth_10g_ull* driver,
                                                         uint16_t words) {
    return write(flow_control_core(driver), fc_start_pause_threshold, words);
}

int qreth_10g_ull_set_flow_control_stop_pause_threshold(const qreth_10g_ull* driver,
                                                        uint16_t words) {
    return write(flow_control_core(driver), fc_stop_pause_threshold, words);
}

int qreth_10g_ull_set_flow_control_mac_id(const qreth_10g_ull* driver, uint16_t id) {
    return write(flow_control_core(driver), fc_mac_id, id);
}

int qreth_10g_ull_set_flow_control_pause_time(const qreth_10g_ull* driver, uint16_t quanta) {
    return write(flow_control_core(driver), fc_pause_time, quanta);
}

/*
 * Drives the Ethernet core through its registers: one MTU, two paged tables (MAC and VLAN),
 * counters and flow control. Table access has two steps, first a select call that moves the page,
 * then field calls that take no index and reach whatever entry is selected. That selection lives
 * in the core and is shared by its users, so the lock must be held across both steps. Flow-control
 * calls get their core from flow_control_core, which stops the process on a minor-0 driver rather
 * than touch registers that core lacks.
 */
#include "cores/qreth_10g_ull/qreth_10g_ull.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

constexpr register_field mtu_field{0x10, 0, 16};
constexpr register_field mac_count_field{0x14, 0, 16};
constexpr register_field vlan_count_field{0x18, 0, 16};
// Each table has its own select and flag registers, so choosing a VLAN entry does not move the MAC
// page.
constexpr register_field mac_page_select{0x1c, 0, 16};
constexpr register_field mac_page_flag{0x1e, 0, 1};
constexpr register_field mac_field{0x20, 0, 48};
constexpr register_field mac_up_field{0x28, 0, 1};
constexpr register_field fc_available{0x2c, 0, 1};
constexpr register_field fc_enabled{0x30, 0, 1};
constexpr register_field fc_start_pause_threshold{0x34, 0, 16};
constexpr register_field fc_stop_pause_threshold{0x36, 0, 16};
constexpr register_field fc_mac_id{0x38, 0, 16};
constexpr register_field fc_pause_time{0x3a, 0, 16};
constexpr register_field vlan_page_select{0x3c, 0, 16};
constexpr register_field vlan_page_flag{0x3e, 0, 1};
constexpr register_field vlan_id_field{0x40, 0, 12};
// The tag is packed into 16 bits from 0x40: the id takes bits 0 to 11 and so reaches into the low
// half of 0x41, dei is bit 4 of that byte and pcp its bits 5 to 7. Id 0x123, dei 1 and pcp 5 give
// 0x23 at 0x40 and 0xb1 at 0x41.
constexpr register_field vlan_dei_field{0x41, 4, 1};
constexpr register_field vlan_pcp_field{0x41, 5, 3};
constexpr register_field vlan_up_field{0x44, 0, 1};
constexpr register_field fc_buffer_size{0x48, 0, 32};
constexpr register_field fc_word_size{0x4c, 0, 32};
constexpr register_field etherrx_packet_count{0x50, 0, 32};
constexpr register_field etherrx_crc_error_count{0x54, 0, 32};
constexpr register_field fc_used_buffer{0x58, 0, 32};
constexpr register_field fc_pause_frame_count{0x5c, 0, 32};
constexpr register_field ethertx_packet_count{0x64, 0, 32};
constexpr register_field ethertx_error_count{0x68, 0, 32};

qorl_hw_core* flow_control_core(const qreth_10g_ull* driver) {
    // Checked on each flow-control call, since the minor is a property of the core found at
    // creation and not something a caller can change later.
    QORL_REQUIRE(driver->core_minor_1 != nullptr,
                 "flow control accessor called on a minor-0 Ethernet core");
    return driver->core_minor_1;
}

}  // namespace

qreth_10g_ull* qreth_10g_ull_create(qorl_hw_core* core) {
    auto* driver = create_driver<qreth_10g_ull>(core, hardware_ids::ull_ethernet, 0);
    if (driver != nullptr) {
        driver->minor = qorl_hw_core_get_descriptor(core)->minor;
        // Set to the same core when the minor is 1 or more; flow_control_core tests this pointer,
        // not the minor.
        driver->core_minor_1 = driver->minor >= 1 ? core : nullptr;
    }
    return driver;
}

int qreth_10g_ull_get_mtu(const qreth_10g_ull* driver, uint16_t* mtu) {
    return read_field(driver->core, mtu_field, mtu);
}

uint16_t qreth_10g_ull_get_mac_count(const qreth_10g_ull* driver) {
    // A count of 0 may be an empty table or a failed read; qreth_10g_ull_read_mac_count tells them
    // apart.
    return read_count(driver->core, mac_count_field);
}

uint16_t qreth_10g_ull_get_vlan_count(const qreth_10g_ull* driver) {
    return read_count(driver->core, vlan_count_field);
}

int qreth_10g_ull_read_mac_count(const qreth_10g_ull* driver, uint16_t* count) {
    return read_field(driver->core, mac_count_field, count);
}

int qreth_10g_ull_read_vlan_count(const qreth_10g_ull* driver, uint16_t* count) {
    return read_field(driver->core, vlan_count_field, count);
}

int qreth_10g_ull_select_mac(const qreth_10g_ull* driver, uint16_t index) {
    // The count field goes along as the bound for index: with 4 entries, 0 to 3 can be selected
    // and 4 fails with ERANGE.
    return select_page(driver->core, mac_count_field, mac_page_select, mac_page_flag, index);
}

int qreth_10g_ull_select_vlan(const qreth_10g_ull* driver, uint16_t index) {
    return select_page(driver->core, vlan_count_field, vlan_page_select, vlan_page_flag, index);
}

int qreth_10g_ull_get_mac(const qreth_10g_ull* driver, uint64_t* mac) {
    return read_field(driver->core, mac_field, mac);
}

int qreth_10g_ull_set_mac(const qreth_10g_ull* driver, uint64_t mac) {
    // Changes the entry selected last, so a missing or failed select would put the address into
    // another entry.
    return write_field(driver->core, mac_field, mac);
}

bool qreth_10g_ull_is_mac_up(const qreth_10g_ull* driver) {
    // False has two meanings here. A caller that must know sets errno to 0 first: it stays 0 if
    // the bit was read and clear.
    return bit_set(driver->core, mac_up_field);
}

int qreth_10g_ull_set_mac_up(const qreth_10g_ull* driver) {
    return write_field(driver->core, mac_up_field, 1);
}

int qreth_10g_ull_set_mac_down(const qreth_10g_ull* driver) {
    return write_field(driver->core, mac_up_field, 0);
}

int qreth_10g_ull_get_vlan(const qreth_10g_ull* driver, uint16_t* id, uint32_t* pcp, bool* dei) {
    uint64_t dei_value = 0;
    // Reads stop at the first failure, so on -1 the id and pcp may already be replaced while dei
    // is untouched. The dei bit goes through a 64-bit local because the caller's variable is a
    // bool.
    if (read_field(driver->core, vlan_id_field, id) != 0 ||
        read_field(driver->core, vlan_pcp_field, pcp) != 0 ||
        read_field(driver->core, vlan_dei_field, &dei_value) != 0) {
        return -1;
    }
    *dei = dei_value != 0;
    return 0;
}

int qreth_10g_ull_set_vlan(const qreth_10g_ull* driver, uint16_t id, uint32_t pcp, uint8_t dei) {
    // A cut value would silently tag traffic with another VLAN or priority.
    if (!fits(vlan_id_field, id) || !fits(vlan_pcp_field, pcp) || !fits(vlan_dei_field, dei)) {
        return fail(ERANGE);
    }
    // The parts are written one by one, id, pcp, then dei. A failed write leaves the earlier parts
    // new and the later ones old, so after -1 the tag has to be set again before it is relied on.
    if (write_field(driver->core, vlan_id_field, id) != 0 ||
        write_field(driver->core, vlan_pcp_field, pcp) != 0) {
        return -1;
    }
    return write_field(driver->core, vlan_dei_field, dei);
}

bool qreth_10g_ull_is_vlan_up(const qreth_10g_ull* driver) {
    return bit_set(driver->core, vlan_up_field);
}

int qreth_10g_ull_set_vlan_up(const qreth_10g_ull* driver) {
    // The up bit is a field apart from the tag: changing the tag with qreth_10g_ull_set_vlan does
    // not write it.
    return write_field(driver->core, vlan_up_field, 1);
}

int qreth_10g_ull_set_vlan_down(const qreth_10g_ull* driver) {
    return write_field(driver->core, vlan_up_field, 0);
}

int qreth_10g_ull_get_etherrx_packet_count(const qreth_10g_ull* driver, uint32_t* count) {
    // The counters are not part of a paged table, so no entry needs selecting first.
    return read_field(driver->core, etherrx_packet_count, count);
}

int qreth_10g_ull_get_etherrx_crc_error_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_field(driver->core, etherrx_crc_error_count, count);
}

int qreth_10g_ull_get_ethertx_packet_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_field(driver->core, ethertx_packet_count, count);
}

int qreth_10g_ull_get_ethertx_error_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_field(driver->core, ethertx_error_count, count);
}

bool qreth_10g_ull_is_flow_control_available(const qreth_10g_ull* driver) {
    // The minor says that the register exists; this bit is the core's own answer, so a minor-1
    // core can still return false.
    return bit_set(flow_control_core(driver), fc_available);
}

bool qreth_10g_ull_is_flow_control_enabled(const qreth_10g_ull* driver) {
    return bit_set(flow_control_core(driver), fc_enabled);
}

int qreth_10g_ull_enable_flow_control(const qreth_10g_ull* driver) {
    // Writes the bit without asking fc_available; a caller that needs to know whether the core has
    // flow control asks first.
    return write_field(flow_control_core(driver), fc_enabled, 1);
}

int qreth_10g_ull_disable_flow_control(const qreth_10g_ull* driver) {
    return write_field(flow_control_core(driver), fc_enabled, 0);
}

int qreth_10g_ull_get_flow_control_buffer_size(const qreth_10g_ull* driver, uint32_t* words) {
    // Counted in words; multiply by the word size for bytes: 1024 words of 8 bytes are 8192 bytes.
    return read_field(flow_control_core(driver), fc_buffer_size, words);
}

int qreth_10g_ull_get_flow_control_word_size(const qreth_10g_ull* driver, uint32_t* bytes) {
    return read_field(flow_control_core(driver), fc_word_size, bytes);
}

int qreth_10g_ull_get_flow_control_used_buffer(const qreth_10g_ull* driver, uint32_t* words) {
    // In the same unit as the buffer size and thresholds, so it can be compared with them
    // directly.
    return read_field(flow_control_core(driver), fc_used_buffer, words);
}

int qreth_10g_ull_get_flow_control_pause_frame_count(const qreth_10g_ull* driver, uint32_t* count) {
    return read_field(flow_control_core(driver), fc_pause_frame_count, count);
}

int qreth_10g_ull_get_flow_control_start_pause_threshold(const qreth_10g_ull* driver,
                                                         uint16_t* words) {
    return read_field(flow_control_core(driver), fc_start_pause_threshold, words);
}

int qreth_10g_ull_get_flow_control_stop_pause_threshold(const qreth_10g_ull* driver,
                                                        uint16_t* words) {
    return read_field(flow_control_core(driver), fc_stop_pause_threshold, words);
}

int qreth_10g_ull_get_flow_control_mac_id(const qreth_10g_ull* driver, uint16_t* id) {
    return read_field(flow_control_core(driver), fc_mac_id, id);
}

int qreth_10g_ull_get_flow_control_pause_time(const qreth_10g_ull* driver, uint16_t* quanta) {
    return read_field(flow_control_core(driver), fc_pause_time, quanta);
}

int qreth_10g_ull_set_flow_control_start_pause_threshold(const qreth_10g_ull* driver,
                                                         uint16_t words) {
    // Not compared with the stop threshold or the buffer size: keeping the values consistent is up
    // to the caller. The field is 16 bits against 32 for the buffer size, so the highest threshold
    // is 65535 words.
    return write_field(flow_control_core(driver), fc_start_pause_threshold, words);
}

int qreth_10g_ull_set_flow_control_stop_pause_threshold(const qreth_10g_ull* driver,
                                                        uint16_t words) {
    return write_field(flow_control_core(driver), fc_stop_pause_threshold, words);
}

int qreth_10g_ull_set_flow_control_mac_id(const qreth_10g_ull* driver, uint16_t id) {
    // Stored as given, without a look at the MAC count.
    return write_field(flow_control_core(driver), fc_mac_id, id);
}

int qreth_10g_ull_set_flow_control_pause_time(const qreth_10g_ull* driver, uint16_t quanta) {
    // Ethernet counts pause time in quanta of 512 bit times, 51.2 ns at 10 Gbit/s, so 100 quanta
    // are 5.12 microseconds.
    return write_field(flow_control_core(driver), fc_pause_time, quanta);
}

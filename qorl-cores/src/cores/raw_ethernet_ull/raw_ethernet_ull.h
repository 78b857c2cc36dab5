// The raw Ethernet registers of a ULL stack core, at the same addresses in
// the TCP (507) and the UDP (524) stack core. Internal: every accessor is
// one register access on the given stack core.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

int qorl_hw_raw_ethernet_ull_get_mac_data_width(qorl_hw_core* stack, uint8_t* width);
int qorl_hw_raw_ethernet_ull_get_data_width(qorl_hw_core* stack, uint8_t* width);
int qorl_hw_raw_ethernet_ull_get_rx_available(qorl_hw_core* stack, uint8_t* available);
int qorl_hw_raw_ethernet_ull_get_rx_packet_count(qorl_hw_core* stack, uint32_t* count);
int qorl_hw_raw_ethernet_ull_get_rx_error_count(qorl_hw_core* stack, uint32_t* count);
int qorl_hw_raw_ethernet_ull_get_tx_available(qorl_hw_core* stack, uint8_t* available);
int qorl_hw_raw_ethernet_ull_get_tx_packet_count(qorl_hw_core* stack, uint32_t* count);
int qorl_hw_raw_ethernet_ull_get_tx_error_count(qorl_hw_core* stack, uint32_t* count);
int qorl_hw_raw_ethernet_ull_get_present(qorl_hw_core* stack, uint8_t* present);
int qorl_hw_raw_ethernet_ull_get_capture(qorl_hw_core* stack, uint8_t* enabled);
int qorl_hw_raw_ethernet_ull_set_capture(qorl_hw_core* stack, bool enabled);

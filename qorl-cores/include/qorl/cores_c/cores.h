#ifndef QORL_CORES_C_CORES_H
#define QORL_CORES_C_CORES_H

/* Every public header of libqorl-cores-c. */
#include "qorl/cores_c/address.h"
#include "qorl/cores_c/arp.h"
#include "qorl/cores_c/data_stream/sink.h"
#include "qorl/cores_c/data_stream/source.h"
#include "qorl/cores_c/ethernet_filter.h"
#include "qorl/cores_c/eth_if.h"
#include "qorl/cores_c/ethernet_flow_control.h"
#include "qorl/cores_c/export.h"
#include "qorl/cores_c/flash.h"
#include "qorl/cores_c/hardware_id.h"
#include "qorl/cores_c/hw_top.h"
#include "qorl/cores_c/i2c.h"
#include "qorl/cores_c/icmp.h"
#include "qorl/cores_c/memory_tester.h"
#include "qorl/cores_c/probes.h"
#include "qorl/cores_c/probes_timestamp.h"
#include "qorl/cores_c/raw_ethernet.h"
#include "qorl/cores_c/igmp.h"
#include "qorl/cores_c/mm_from_st.h"
#include "qorl/cores_c/mm_to_st.h"
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/tcp.h"
#include "qorl/cores_c/tcp_data_stream.h"
#include "qorl/cores_c/tcp_session_monitor.h"
#include "qorl/cores_c/test_point.h"
#include "qorl/cores_c/transceiver.h"
#include "qorl/cores_c/uart.h"
#include "qorl/cores_c/version.h"

#endif

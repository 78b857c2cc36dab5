#ifndef QORL_CORES_C_NET_INTERFACES_H
#define QORL_CORES_C_NET_INTERFACES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/address.h"
#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The network interfaces of a TCP or UDP stack (ULL or STD): MAC, IPv4
 * address and netmask, gateway and VLAN tag of each, whether it is in service,
 * the stack's MTU and counters. Functions returning int give 0, or -1 with
 * errno; a successful call leaves errno as it was.
 *
 * On a ULL stack the MAC, address, gateway and VLAN of an interface change only
 * while it is unconfigured (EBUSY otherwise), and interfaces share a small
 * table of MACs and one of VLAN tags (ESRCH when no entry is left). On an STD
 * stack they change at any time, configure is absent (ENOSYS) and an interface
 * counts as configured when its MAC is not zero. */
typedef struct qorl_net_interfaces qorl_net_interfaces;

typedef struct qorl_net_interfaces_ip_config {
    qorl_ipv4_address address;
    qorl_ipv4_address netmask;
} qorl_net_interfaces_ip_config;

/* id: 12 bits (0 to 4095); pcp: 0 to 7 (see qorl_net_interfaces_vlan_pcp);
 * dei: drop eligible. A wider id or pcp is refused with ERANGE. */
typedef struct qorl_net_interfaces_vlan_config {
    uint16_t id;
    uint32_t pcp;
    bool dei;
} qorl_net_interfaces_vlan_config;

/* Priority code points, named as qorl_net_interfaces_get_vlan_pcp_string
 * gives them. */
typedef enum qorl_net_interfaces_vlan_pcp {
    QORL_NET_INTERFACES_VLAN_PCP_BEST_EFFORT = 0,
    QORL_NET_INTERFACES_VLAN_PCP_BACKGROUND = 1,
    QORL_NET_INTERFACES_VLAN_PCP_EXCELLENT_EFFORT = 2,
    QORL_NET_INTERFACES_VLAN_PCP_CRITICAL_APPLICATION = 3,
    QORL_NET_INTERFACES_VLAN_PCP_VIDEO = 4,
    QORL_NET_INTERFACES_VLAN_PCP_VOICE = 5,
    QORL_NET_INTERFACES_VLAN_PCP_INTERNETWORK_CONTROL = 6,
    QORL_NET_INTERFACES_VLAN_PCP_NETWORK_CONTROL = 7,
} qorl_net_interfaces_vlan_pcp;

typedef struct qorl_net_interface_statistics {
    uint32_t etherrx_packet_count;
    uint32_t etherrx_crc_error_count;
    uint32_t ethertx_packet_count;
    uint32_t ethertx_error_count;
    uint32_t ipv4_rx_checksum_error_count;
} qorl_net_interface_statistics;

/* stack: a stack core (TCP or UDP, ULL or STD). NULL with EINVAL for any
 * other core. Released with qorl_net_interfaces_destroy. */
QORL_CORES_API qorl_net_interfaces* qorl_net_interfaces_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_net_interfaces_destroy(qorl_net_interfaces* interfaces);

QORL_CORES_API int qorl_net_interfaces_get_mtu(const qorl_net_interfaces* interfaces,
                                               uint16_t* mtu);
/* Number of interfaces; 0 for a NULL handle or when it cannot be read (errno
 * then tells why). A count read leaves errno as it was, so a caller that
 * cleared errno tells a failure from a stack without interfaces. */
QORL_CORES_API uint16_t qorl_net_interfaces_count(const qorl_net_interfaces* interfaces);

/* Per-interface calls: id from 0 to count - 1 (a higher id fails with the
 * errno of the interface selection). */

/* false for a NULL handle, or when the interface cannot be reached or its
 * state cannot be read (errno then tells why); an answer read leaves errno as
 * it was, so a caller that clears errno first tells a failure from false. */
QORL_CORES_API bool qorl_net_interfaces_configured(const qorl_net_interfaces* interfaces,
                                                   uint16_t id);
/* Puts the interface in service, or takes it out. */
QORL_CORES_API int qorl_net_interfaces_configure(qorl_net_interfaces* interfaces, uint16_t id);
QORL_CORES_API int qorl_net_interfaces_unconfigure(qorl_net_interfaces* interfaces, uint16_t id);

QORL_CORES_API int qorl_net_interfaces_set_mac(qorl_net_interfaces* interfaces, uint16_t id,
                                               const qorl_mac_address* mac);
/* 00:00:00:00:00:00 when the interface has none. */
QORL_CORES_API int qorl_net_interfaces_get_mac(const qorl_net_interfaces* interfaces, uint16_t id,
                                               qorl_mac_address* mac);
QORL_CORES_API int qorl_net_interfaces_set_ip_config(qorl_net_interfaces* interfaces, uint16_t id,
                                                     const qorl_net_interfaces_ip_config* config);
QORL_CORES_API int qorl_net_interfaces_get_ip_config(const qorl_net_interfaces* interfaces,
                                                     uint16_t id,
                                                     qorl_net_interfaces_ip_config* config);
QORL_CORES_API int qorl_net_interfaces_set_gateway(qorl_net_interfaces* interfaces, uint16_t id,
                                                   const qorl_ipv4_address* gateway);
QORL_CORES_API int qorl_net_interfaces_get_gateway(const qorl_net_interfaces* interfaces,
                                                   uint16_t id, qorl_ipv4_address* gateway);
/* A UDP STD stack keeps the id alone: the pcp and dei are neither written nor
 * filled there. */
QORL_CORES_API int qorl_net_interfaces_set_vlan_config(
    qorl_net_interfaces* interfaces, uint16_t id, const qorl_net_interfaces_vlan_config* config);
/* id 0, pcp 0, dei false when the interface has no VLAN tag. */
QORL_CORES_API int qorl_net_interfaces_get_vlan_config(const qorl_net_interfaces* interfaces,
                                                       uint16_t id,
                                                       qorl_net_interfaces_vlan_config* config);

/* The stack's counters. A counter the stack lacks keeps the caller's value. */
QORL_CORES_API int qorl_net_interface_get_statistics_(const qorl_net_interfaces* interfaces,
                                                      qorl_net_interface_statistics* statistics);

/* Text forms. Printers write into buffer, truncated to size (snprintf-like),
 * and return the length of the full text, or -1 with EINVAL. */

/* "ip 10.0.0.1 netmask 255.255.255.0". */
QORL_CORES_API int qorl_net_interfaces_print_ip_config(const qorl_net_interfaces_ip_config* config,
                                                       char* buffer, size_t size);
/* "id 100 pcp voice dei false"; a pcp above 7 is printed as its number. */
QORL_CORES_API int qorl_net_interfaces_print_vlan_config(
    const qorl_net_interfaces_vlan_config* config, char* buffer, size_t size);
/* The pcp whose name equals text exactly ("voice": 5); EINVAL otherwise. */
QORL_CORES_API int qorl_net_interfaces_parse_vlan_pcp(const char* text, uint32_t* pcp);
/* The name of a pcp ("best_effort" ... "network_control"); NULL with EINVAL
 * above 7. */
QORL_CORES_API const char* qorl_net_interfaces_get_vlan_pcp_string(uint32_t pcp);

QORL_CORES_EXTERN_C_END

#endif

#ifndef QORL_CORES_C_ETHERNET_FILTER_H
#define QORL_CORES_C_ETHERNET_FILTER_H

#include <stdbool.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The Ethernet filter on the receive path of a ULL stack: filtering, unicast
 * promiscuous mode, copy of single UDP sessions' traffic, counters. Functions
 * returning int give 0, or -1 with errno; a successful call leaves errno as it
 * was. */
typedef struct qorl_ethernet_filter qorl_ethernet_filter;

/* stack: a TCP ULL or UDP ULL stack core with one filter below it; NULL with
 * EINVAL otherwise. Released with qorl_ethernet_filter_destroy. */
QORL_CORES_API qorl_ethernet_filter* qorl_ethernet_filter_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_ethernet_filter_destroy(qorl_ethernet_filter* filter);

/* Unlike most queries these answer true on failure (NULL handle: errno
 * EINVAL; unreadable register: errno of the read). An answer read leaves
 * errno as it was, so a caller that cleared errno tells a failure from true. */
QORL_CORES_API bool qorl_ethernet_filter_is_enabled(const qorl_ethernet_filter* filter);
QORL_CORES_API int qorl_ethernet_filter_enable(qorl_ethernet_filter* filter);
QORL_CORES_API int qorl_ethernet_filter_disable(qorl_ethernet_filter* filter);

QORL_CORES_API bool qorl_ethernet_filter_unicast_promiscuous_enabled(
    const qorl_ethernet_filter* filter);
QORL_CORES_API int qorl_ethernet_filter_enable_unicast_promiscuous(qorl_ethernet_filter* filter);
QORL_CORES_API int qorl_ethernet_filter_disable_unicast_promiscuous(qorl_ethernet_filter* filter);

/* Copy of one UDP session's traffic (filters of minor version 1 and later;
 * ENOSYS before). A session id at or beyond the filter's session count fails,
 * so callers list the sessions by asking for 0, 1, 2... until a failure. */
QORL_CORES_API int qorl_ethernet_filter_udp_session_copy_enabled(const qorl_ethernet_filter* filter,
                                                                 uint16_t session_id,
                                                                 bool* enabled);
QORL_CORES_API int qorl_ethernet_filter_enable_udp_session_copy(qorl_ethernet_filter* filter,
                                                                uint16_t session_id);
QORL_CORES_API int qorl_ethernet_filter_disable_udp_session_copy(qorl_ethernet_filter* filter,
                                                                 uint16_t session_id);

QORL_CORES_API int qorl_ethernet_filter_get_packet_fifo_out_count(
    const qorl_ethernet_filter* filter, uint32_t* count);
QORL_CORES_API int qorl_ethernet_filter_get_packet_filter_drop_count(
    const qorl_ethernet_filter* filter, uint32_t* count);
QORL_CORES_API int qorl_ethernet_filter_get_packet_filter_out_count(
    const qorl_ethernet_filter* filter, uint32_t* count);
QORL_CORES_API int qorl_ethernet_filter_get_filtered_data_width(const qorl_ethernet_filter* filter,
                                                                uint8_t* width);

QORL_CORES_EXTERN_C_END

#endif

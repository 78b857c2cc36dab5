#ifndef QORL_CORES_C_ARP_H
#define QORL_CORES_C_ARP_H

#include <stdbool.h>
#include <stdint.h>

#include "qorl/cores_c/address.h"
#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* ARP server, ARP client and ARP table of a TCP or UDP stack (ULL or STD).
 * Functions returning int give 0, or -1 with errno. A successful call leaves
 * errno as it was. */
typedef struct qorl_arp qorl_arp;

/* stack: a stack core (TCP or UDP, ULL or STD). NULL with EINVAL for any
 * other core. Released with qorl_arp_destroy. */
QORL_CORES_API qorl_arp* qorl_arp_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_arp_destroy(qorl_arp* arp);

/* Queries: false for a NULL handle. */
QORL_CORES_API bool qorl_arp_server_available(const qorl_arp* arp);
QORL_CORES_API bool qorl_arp_client_available(const qorl_arp* arp);
/* Also false when the register cannot be read (errno of the read). An answer
 * read leaves errno as it was, so a caller that cleared errno tells a failure
 * from false. */
QORL_CORES_API bool qorl_arp_server_enabled(const qorl_arp* arp);

/* ENOSYS when the stack has no ARP server. */
QORL_CORES_API int qorl_arp_server_enable(qorl_arp* arp);
QORL_CORES_API int qorl_arp_server_disable(qorl_arp* arp);

/* Time the ARP client waits for a reply, in milliseconds (at most 4095:
 * ERANGE above). ENOSYS when the stack has no ARP client. */
QORL_CORES_API int qorl_arp_get_client_timeout(const qorl_arp* arp, uint16_t* timeout_ms);
QORL_CORES_API int qorl_arp_set_client_timeout(qorl_arp* arp, uint16_t timeout_ms);

/* Lifetime of learnt (dynamic) table entries, in seconds. ENOSYS when the
 * stack has no ARP table. */
QORL_CORES_API int qorl_arp_table_get_dynamic_lifetime(const qorl_arp* arp, uint16_t* seconds);
QORL_CORES_API int qorl_arp_table_set_dynamic_lifetime(qorl_arp* arp, uint16_t seconds);

/* Number of table positions; 0 for a NULL handle or a stack without table. */
QORL_CORES_API uint16_t qorl_arp_table_get_max_entry(const qorl_arp* arp);

/* The entry at index. EBUSY when the core refuses the read (an empty
 * position), but also when the lock or a register access fails with EBUSY:
 * qorl_arp_table_read_position tells the two apart. The outputs hold what was
 * read, also after a failure. */
QORL_CORES_API int qorl_arp_table_get_entry(const qorl_arp* arp, uint16_t index,
                                            qorl_ipv4_address* ip, qorl_mac_address* mac);
/* The position at index: 0 with *used true and its entry, or 0 with *used
 * false when the core refuses the read (an empty position). -1 with errno
 * when the position could not be read (the lock, a register access or the
 * command's time-out failed), whatever the errno. The outputs hold what was
 * read, also after a failure. */
QORL_CORES_API int qorl_arp_table_read_position(const qorl_arp* arp, uint16_t index, bool* used,
                                                qorl_ipv4_address* ip, qorl_mac_address* mac);
/* The MAC of the lowest entry holding ip; ESRCH (and MAC 00:00:00:00:00:00)
 * when none does. */
QORL_CORES_API int qorl_arp_table_find_mac(const qorl_arp* arp, const qorl_ipv4_address* ip,
                                           qorl_mac_address* mac);
/* EEXIST when ip is already in the table, whatever its MAC. */
QORL_CORES_API int qorl_arp_table_add_entry(qorl_arp* arp, const qorl_ipv4_address* ip,
                                            const qorl_mac_address* mac);
/* Deletes every entry holding ip; an absent address is no error. */
QORL_CORES_API int qorl_arp_table_delete_entry(qorl_arp* arp, const qorl_ipv4_address* ip);
/* Deletes the learnt entries. */
QORL_CORES_API int qorl_arp_table_flush_dynamic_entries(qorl_arp* arp);

QORL_CORES_EXTERN_C_END

#endif

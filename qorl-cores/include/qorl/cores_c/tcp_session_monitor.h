#ifndef QORL_CORES_C_TCP_SESSION_MONITOR_H
#define QORL_CORES_C_TCP_SESSION_MONITOR_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "qorl/cores_c/export.h"
#include "qorl/cores_c/tcp.h"

QORL_CORES_EXTERN_C_BEGIN

/* Watches the states of a set of sessions of one stack by reading them. Used
 * by one thread at a time; must not outlive its stack. */
typedef struct qorl_tcp_session_monitor qorl_tcp_session_monitor;

typedef struct qorl_tcp_session_monitor_event {
    uint16_t session_id;
    qorl_tcp_state state;
} qorl_tcp_session_monitor_event;

/* EINVAL for a NULL stack. */
QORL_CORES_API qorl_tcp_session_monitor* qorl_tcp_session_monitor_create(qorl_tcp* tcp);
/* NULL accepted; the sessions are not touched. */
QORL_CORES_API void qorl_tcp_session_monitor_destroy(qorl_tcp_session_monitor* monitor);
/* EINVAL for NULL or a session of another stack, EEXIST when already
 * monitored; the session's current state is its last reported one. */
QORL_CORES_API int qorl_tcp_session_monitor_add_session(qorl_tcp_session_monitor* monitor,
                                                        const qorl_tcp_session* session);
/* ESRCH when not monitored. */
QORL_CORES_API int qorl_tcp_session_monitor_remove_session(qorl_tcp_session_monitor* monitor,
                                                           const qorl_tcp_session* session);
/* 0 for NULL. */
QORL_CORES_API size_t qorl_tcp_session_monitor_count(const qorl_tcp_session_monitor* monitor);
/* Reads every monitored session's state, in ascending index, and writes those
 * that changed since they were last reported, up to capacity. Returns how many
 * changed (above capacity: the rest are reported by a later poll), or -1. A
 * failed poll reports nothing as seen: every change comes again. */
QORL_CORES_API ssize_t qorl_tcp_session_monitor_poll_events(qorl_tcp_session_monitor* monitor,
                                                            qorl_tcp_session_monitor_event* events,
                                                            size_t capacity);

QORL_CORES_EXTERN_C_END

#endif

#ifndef QORL_CORES_C_PROBES_H
#define QORL_CORES_C_PROBES_H

#include <stdbool.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/cores_c/probes_timestamp.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* Event probes: probe cores that report the events of one point of the
 * design, collector cores that gather their probes' events into one
 * accelerator-to-CPU stream, and the MTG core whose time stamps the events
 * carry. Functions follow the library's conventions: 0, or -1 with errno;
 * NULL with errno; a NULL object gives EINVAL; a successful call leaves errno
 * as it was. */
typedef struct qorl_probes_system qorl_probes_system;
typedef struct qorl_probes_collector qorl_probes_collector;
typedef struct qorl_probes_mtg qorl_probes_mtg;
typedef struct qorl_probes_probe qorl_probes_probe;
typedef struct qorl_probes_event_source qorl_probes_event_source;

/* The time-stamp formats of qorl_probes_mtg_get_ts_format. */
#define QORL_PROBES_TS_64_V1 1u
#define QORL_PROBES_TS_96_V1 2u

/* How a probe's events are laid out: the bytes of the data field (at most 8)
 * and of the extra field (at most 11) that the probe fills, and the format
 * of the time stamp. */
typedef struct qorl_probes_event_format {
    uint8_t data_size;
    uint8_t extra_size;
    uint32_t ts_format;
} qorl_probes_event_format;

/* One 32-byte event of a collector's stream: the time stamp (bytes 8-19,
 * room for either format), the data field (bytes 0-7) and the extra field
 * (bytes 20-30); byte 31 is the probe's id. The pointers are valid during
 * the event callback only. */
typedef struct qorl_probes_event {
    const uint8_t* timestamp;
    const uint8_t* data;
    const uint8_t* extra;
} qorl_probes_event;

/* ---- System: the core below which the others are searched ---- */

QORL_CORES_API qorl_probes_system* qorl_probes_system_create(qorl_hw_core* core);
QORL_CORES_API void qorl_probes_system_destroy(qorl_probes_system* system);
/* The number of collector cores; a collector is made for each of the first
 * capacity of them into collectors (capacity 0: the count alone). On failure
 * -1 and none is left: those made are destroyed and their slots cleared. */
QORL_CORES_API int32_t qorl_probes_system_enumerate_collectors(const qorl_probes_system* system,
                                                               qorl_probes_collector** collectors,
                                                               uint32_t capacity);
/* The number of probe cores whose collector is the given one; probes are
 * made for the first capacity of them, with ids 0, 1, ... in that order. A
 * core of another version is no probe of it; a failed lock or read fails the
 * call. On failure -1 and none is left, as above. */
QORL_CORES_API int64_t qorl_probes_system_enumerate_probes(const qorl_probes_system* system,
                                                           const qorl_probes_collector* collector,
                                                           qorl_probes_probe** probes,
                                                           uint64_t capacity);
/* The MTG of the system's core. */
QORL_CORES_API qorl_probes_mtg* qorl_probes_system_get_mtg(const qorl_probes_system* system);

/* ---- Collector ---- */

QORL_CORES_API qorl_probes_collector* qorl_probes_collector_create(qorl_hw_core* core);
QORL_CORES_API void qorl_probes_collector_destroy(qorl_probes_collector* collector);
QORL_CORES_API const char* qorl_probes_collector_get_name(const qorl_probes_collector* collector);
/* The name of the a2c stream that carries the collector's events. */
QORL_CORES_API const char* qorl_probes_collector_get_stream_name(
    const qorl_probes_collector* collector);

/* ---- MTG ---- */

/* The one MTG core below core: NULL with ESRCH when there is none, E2BIG
 * when there are several, EINVAL for a core of another version. */
QORL_CORES_API qorl_probes_mtg* qorl_probes_mtg_create(qorl_hw_core* core);
QORL_CORES_API void qorl_probes_mtg_destroy(qorl_probes_mtg* mtg);
/* QORL_PROBES_TS_96_V1 when the stamps are 96 bits wide, else
 * QORL_PROBES_TS_64_V1; read at each call. */
QORL_CORES_API int qorl_probes_mtg_get_ts_format(const qorl_probes_mtg* mtg, uint32_t* format);

/* ---- Probe ---- */

/* Whether the probe core's collector is named name; false with errno for a
 * core that is no probe core of this version, a failed lock or read. */
QORL_CORES_API bool qorl_probes_probe_is_related_to_collector(qorl_hw_core* core, const char* name);
/* Writes id into the probe core; ts_format: the MTG's. */
QORL_CORES_API qorl_probes_probe* qorl_probes_probe_create(qorl_hw_core* core, uint8_t id,
                                                           uint32_t ts_format);
QORL_CORES_API void qorl_probes_probe_destroy(qorl_probes_probe* probe);
QORL_CORES_API const qorl_probes_event_format* qorl_probes_probe_get_event_format(
    const qorl_probes_probe* probe);
QORL_CORES_API const char* qorl_probes_probe_get_name(const qorl_probes_probe* probe);
QORL_CORES_API const char* qorl_probes_probe_get_collector_name(const qorl_probes_probe* probe);
QORL_CORES_API int qorl_probes_probe_get_id(const qorl_probes_probe* probe, uint8_t* id);
/* false for a NULL probe (errno untouched) or a failed read. */
QORL_CORES_API bool qorl_probes_probe_is_enabled(const qorl_probes_probe* probe);
QORL_CORES_API int qorl_probes_probe_enable(qorl_probes_probe* probe);
QORL_CORES_API int qorl_probes_probe_disable(qorl_probes_probe* probe);
/* The 32-bit counter, or UINT64_MAX with errno. */
QORL_CORES_API uint64_t qorl_probes_probe_get_drop_count(const qorl_probes_probe* probe);
QORL_CORES_API uint64_t qorl_probes_probe_get_packet_count(const qorl_probes_probe* probe);

/* ---- Events ---- */

typedef void (*qorl_probes_on_event_fn)(uint8_t probe_id, const qorl_probes_event* event,
                                        void* opaque);
typedef void (*qorl_probes_on_error_fn)(void* opaque);

QORL_CORES_API qorl_probes_event_source* qorl_probes_event_source_create(
    qorl_probes_on_event_fn on_event, qorl_probes_on_error_fn on_error, void* opaque);
QORL_CORES_API void qorl_probes_event_source_destroy(qorl_probes_event_source* source);

/* A source callback of the data-stream layer (qorl_data_stream_source), its
 * opaque an event source: each 32-byte event of the message goes to
 * on_event; a message flagged as damaged, or whose size is not a multiple of
 * 32, to on_error once. A NULL event source is ignored. */
QORL_CORES_API void qorl_probes_on_data(const void* data, uint32_t size, const void* metadata,
                                        void* opaque);

QORL_CORES_EXTERN_C_END

#endif

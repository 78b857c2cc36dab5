#ifndef QORL_CORES_C_PROBES_TIMESTAMP_H
#define QORL_CORES_C_PROBES_TIMESTAMP_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"

QORL_CORES_EXTERN_C_BEGIN

/* The two time-stamp formats of the probe events (little-endian in the
 * event): 64-bit v1, the fraction of a nanosecond in units of 1/65536 ns
 * (bytes 0-1) and nanoseconds (bytes 2-7); 96-bit v1, the fraction (bytes
 * 0-1), nanoseconds within the second (bytes 2-5) and seconds (bytes 6-11). */
typedef struct qorl_probes_ts_64_v1 {
    uint64_t nanoseconds;
    uint16_t fns;
} qorl_probes_ts_64_v1;

typedef struct qorl_probes_ts_96_v1 {
    uint64_t seconds;
    uint32_t nanoseconds;
    uint16_t fns;
} qorl_probes_ts_96_v1;

/* The difference of two stamps: positive is 1 when the second operand is
 * later than the first; the amounts hold its magnitude, whole seconds in
 * seconds and the rest below one second in nanoseconds and fns. */
typedef struct qorl_probes_duration {
    uint8_t positive;
    uint64_t seconds;
    uint32_t nanoseconds;
    uint16_t fns;
} qorl_probes_duration;

/* bytes: the 8 or 12 bytes of a stamp. A NULL pointer gives a zero stamp and
 * errno EINVAL. */
QORL_CORES_API qorl_probes_ts_64_v1 qorl_probes_ts_parse_64_v1(const void* bytes);
QORL_CORES_API qorl_probes_ts_96_v1 qorl_probes_ts_parse_96_v1(const void* bytes);

/* Seconds with nine decimals, followed by the digits of the fraction of a
 * nanosecond (none for a fraction of 0): 1.5 s with fns 32768 prints
 * "1.5000000005". The fraction's digits are six significant ones, as many
 * leading zeros before them as their place needs. In the manner of
 * snprintf: the length of the whole text is returned and the buffer (when
 * size is not 0) holds as much of it as fits, terminated. -1 with EINVAL for
 * a NULL stamp, or a NULL buffer with a size. */
QORL_CORES_API int qorl_probes_ts_print_64_v1(const qorl_probes_ts_64_v1* ts, char* buffer,
                                              size_t size);
QORL_CORES_API int qorl_probes_ts_print_96_v1(const qorl_probes_ts_96_v1* ts, char* buffer,
                                              size_t size);

/* second - first. A NULL operand gives a zero duration and errno EINVAL. */
QORL_CORES_API qorl_probes_duration qorl_probes_ts_64_v1_to_duration(
    const qorl_probes_ts_64_v1* first, const qorl_probes_ts_64_v1* second);
QORL_CORES_API qorl_probes_duration qorl_probes_ts_96_v1_to_duration(
    const qorl_probes_ts_96_v1* first, const qorl_probes_ts_96_v1* second);

QORL_CORES_EXTERN_C_END

#endif

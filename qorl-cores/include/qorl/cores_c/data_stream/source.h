#ifndef QORL_CORES_C_DATA_STREAM_SOURCE_H
#define QORL_CORES_C_DATA_STREAM_SOURCE_H

/* The source record and its poll are declared with the sink records in
 * sink.h; this header is kept for the code that includes it. */
#include "qorl/cores_c/data_stream/sink.h"

#endif

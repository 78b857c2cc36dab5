// Filling a sink of a chain, the same for every layer and the bottom sink.
#pragma once

#include <cerrno>

#include "qorl/cores_c/data_stream/sink.h"

namespace qorl::cores {

// Sets sink's members; EINVAL, with the sink untouched, for a NULL sink or
// nothing under it (below: the lower sink or the stream).
inline int fill_sink(qorl_data_stream_sink* sink, const void* below,
                     const qorl_data_stream_sink* next_sink, void* impl,
                     qorl_data_stream_sink_send_io_vec_fn send_io_vec,
                     qorl_data_stream_sink_get_mtu_fn get_mtu) {
    if (sink == nullptr || below == nullptr) {
        errno = EINVAL;
        return -1;
    }
    sink->next_sink = next_sink;
    sink->impl = impl;
    sink->send_io_vec = send_io_vec;
    sink->get_mtu = get_mtu;
    return 0;
}

}  // namespace qorl::cores

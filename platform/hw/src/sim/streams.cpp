// Streams: a2c rings in the shared state, c2a messages to loopbacks or to
// the models of their core.
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "errors.h"
#include "qorl/hw/sim.h"
#include "sim/context.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

ring_state* card::ring(int accelerator, bool a2c, int index) const {
    return reinterpret_cast<ring_state*>(
        at((a2c ? a2c_offsets_ : c2a_offsets_)[accelerator][index]));
}

bool card::valid_ring(int accelerator, bool a2c, int index) const {
    const ring_state* state = ring(accelerator, a2c, index);
    // What the state says of a ring is checked before it is used.
    if (a2c && (state->capacity != board_->accelerators[accelerator].a2c[index].size ||
                state->head - state->tail > state->capacity)) {
        damaged("an a2c ring's size or positions");
        return false;
    }
    return true;
}

bool card::push(ring_state* ring, const void* data, size_t size) {
    if (ring == nullptr) {
        return false;
    }
    // An alteration armed by a test takes the first message long enough.
    thread_local std::vector<uint8_t> altered;
    int alter_kind = ring->fault_error;
    auto alter_position = static_cast<uint32_t>(ring->fault_count);
    bool alter = (alter_kind == QORL_SIM_ALTER_BYTE && size > alter_position) ||
                 (alter_kind == QORL_SIM_ALTER_CUT && size > alter_position);
    if (alter) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        altered.assign(bytes, bytes + size);
        if (alter_kind == QORL_SIM_ALTER_BYTE) {
            altered[alter_position] = static_cast<uint8_t>(ring->reserved);
        } else {
            altered.resize(alter_position);
        }
        data = altered.data();
        size = altered.size();
    }
    uint64_t used = ring->head - ring->tail;
    if (size > UINT32_MAX || size + 4 > ring->capacity - used) {
        ++ring->backpressure;
        return false;
    }
    auto* storage = reinterpret_cast<uint8_t*>(ring) + align(sizeof(ring_state));
    auto put = [&](uint64_t position, const void* bytes, size_t count) {
        uint64_t at_ring = position % ring->capacity;
        size_t first = static_cast<size_t>(std::min<uint64_t>(count, ring->capacity - at_ring));
        std::memcpy(storage + at_ring, bytes, first);
        std::memcpy(storage, static_cast<const uint8_t*>(bytes) + first, count - first);
    };
    uint32_t length = static_cast<uint32_t>(size);
    put(ring->head, &length, 4);
    if (size > 0) {
        put(ring->head + 4, data, size);
    }
    ++ring->packets;
    __atomic_store_n(&ring->head, ring->head + 4 + size, __ATOMIC_RELEASE);
    if (alter) {
        ring->fault_error = QORL_SIM_ALTER_NONE;
    }
    return true;
}

int card::send(int accelerator, int c2a, const qorl_hw_io_vec* vector, size_t count) {
    const auto& info = board_->accelerators[accelerator].c2a[c2a];
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (vector[i].data == nullptr && vector[i].size != 0) {
            return fail(EINVAL);
        }
        total += vector[i].size;
    }
    if (total > info.mtu) {
        return fail(EMSGSIZE);
    }
    thread_local std::vector<uint8_t> message;
    message.clear();
    for (size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(vector[i].data);
        message.insert(message.end(), bytes, bytes + vector[i].size);
    }
    ring_state* state = ring(accelerator, false, c2a);
    tick();
    // The core's group, then the stream's own lock.
    std::optional<group_guard> group;
    if (info.loopback < 0 && info.core >= 0) {
        group.emplace(*this, info.core);
        if (!*group) {
            return -1;
        }
    }
    mutex_guard guard(&state->lock);
    if (!guard) {
        return -1;
    }
    if (state->fault_count != 0) {
        int error = state->fault_error;
        if (state->fault_count > 0) {
            --state->fault_count;
        }
        return fail(error);
    }
    if (info.loopback >= 0) {
        ring_state* loopback = ring(accelerator, true, info.loopback);
        mutex_guard ring_guard(&loopback->lock);
        if (!ring_guard || !valid_ring(accelerator, true, info.loopback)) {
            return -1;
        }
        if (!push(loopback, message.data(), message.size())) {
            return fail(EAGAIN);
        }
    } else if (info.core >= 0) {
        stream_ref ref{info.name, false, static_cast<uint32_t>(c2a), info.mtu};
        for (auto& slot : cores_[info.core].slots) {
            if (int error = slot.m->on_c2a(*slot.context, ref, message.data(), message.size())) {
                ++state->errors;
                return fail(error);
            }
        }
    }
    ++state->packets;
    return 0;
}

int card::take(int accelerator, int a2c, std::vector<uint8_t>& out) {
    auto* raw = reinterpret_cast<ring_state*>(at(a2c_offsets_[accelerator][a2c]));
    // An empty stream is polled in a busy loop: answer from the counters,
    // and run the models only now and then.
    // A stream with messages is read without waiting for the models either:
    // they run when due, and the next poll finds what they queued.
    bool due = work_due(now_us());
    if (__atomic_load_n(&raw->head, __ATOMIC_ACQUIRE) ==
            __atomic_load_n(&raw->tail, __ATOMIC_RELAXED) &&
        !due) {
        return 0;
    }
    if (due) {
        tick();
    }
    ring_state* state = raw;
    mutex_guard guard(&state->lock);
    if (!guard || !valid_ring(accelerator, true, a2c)) {
        return -1;
    }
    auto* storage = reinterpret_cast<uint8_t*>(state) + align(sizeof(ring_state));
    auto get = [&](uint64_t position, void* bytes, size_t count) {
        uint64_t at_ring = position % state->capacity;
        size_t first = static_cast<size_t>(std::min<uint64_t>(count, state->capacity - at_ring));
        std::memcpy(bytes, storage + at_ring, first);
        std::memcpy(static_cast<uint8_t*>(bytes) + first, storage, count - first);
    };
    int messages = 0;
    uint64_t tail = state->tail;
    while (tail != state->head) {
        uint32_t length = 0;
        get(tail, &length, 4);
        if (state->head - tail < 4 || length > state->head - tail - 4) {
            out.clear();
            return damaged("a message length in an a2c ring");
        }
        size_t at_out = out.size();
        out.resize(at_out + 4 + length);
        std::memcpy(out.data() + at_out, &length, 4);
        get(tail + 4, out.data() + at_out + 4, length);
        tail += 4 + length;
        ++messages;
    }
    __atomic_store_n(&state->tail, tail, __ATOMIC_RELEASE);
    return messages;
}

int card::a2c_counters(int accelerator, int a2c, hw::stream_counters& counters) {
    auto* state = reinterpret_cast<ring_state*>(at(a2c_offsets_[accelerator][a2c]));
    counters.packets = __atomic_load_n(&state->packets, __ATOMIC_RELAXED);
    counters.backpressure = __atomic_load_n(&state->backpressure, __ATOMIC_RELAXED);
    counters.fifo_errors = __atomic_load_n(&state->fifo_errors, __ATOMIC_RELAXED);
    counters.truncated = __atomic_load_n(&state->truncated, __ATOMIC_RELAXED);
    counters.errors = __atomic_load_n(&state->errors, __ATOMIC_RELAXED);
    return 0;
}

int card::stream_set_counters(const std::string& name, const hw::stream_counters& counters) {
    const auto* stream = stream_by_name(name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    ring_state* state = ring(stream->accelerator, true, stream->index);
    __atomic_store_n(&state->packets, counters.packets, __ATOMIC_RELAXED);
    __atomic_store_n(&state->backpressure, counters.backpressure, __ATOMIC_RELAXED);
    __atomic_store_n(&state->fifo_errors, counters.fifo_errors, __ATOMIC_RELAXED);
    __atomic_store_n(&state->truncated, counters.truncated, __ATOMIC_RELAXED);
    __atomic_store_n(&state->errors, counters.errors, __ATOMIC_RELAXED);
    return 0;
}

const card::stream_rt* card::stream_by_name(const std::string& name, bool a2c) const {
    for (const auto& stream : streams_) {
        const auto& accelerator = board_->accelerators[stream.accelerator];
        const auto& info = a2c ? accelerator.a2c : accelerator.c2a;
        if (stream.a2c == a2c && info[stream.index].name == name) {
            return &stream;
        }
    }
    return nullptr;
}

int card::stream_push(const std::string& name, const void* data, size_t size) {
    const auto* stream = stream_by_name(name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    if (data == nullptr && size != 0) {
        return fail(EINVAL);
    }
    ring_state* state = ring(stream->accelerator, true, stream->index);
    mutex_guard guard(&state->lock);
    if (!guard || !valid_ring(stream->accelerator, true, stream->index)) {
        return -1;
    }
    if (!push(state, data, size)) {
        return fail(EAGAIN);
    }
    return 0;
}

int card::stream_alter(const std::string& name, int kind, uint32_t position, uint8_t value) {
    const auto* stream = stream_by_name(name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    if (kind < QORL_SIM_ALTER_NONE || kind > QORL_SIM_ALTER_CUT || position > INT32_MAX) {
        return fail(EINVAL);
    }
    ring_state* state = ring(stream->accelerator, true, stream->index);
    mutex_guard guard(&state->lock);
    if (!guard || !valid_ring(stream->accelerator, true, stream->index)) {
        return -1;
    }
    state->fault_error = kind;
    state->fault_count = static_cast<int32_t>(position);
    state->reserved = value;
    return 0;
}

int card::stream_depth(const std::string& name) {
    const auto* stream = stream_by_name(name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    ring_state* state = ring(stream->accelerator, true, stream->index);
    mutex_guard guard(&state->lock);
    if (!guard || !valid_ring(stream->accelerator, true, stream->index)) {
        return -1;
    }
    auto* storage = reinterpret_cast<uint8_t*>(state) + align(sizeof(ring_state));
    int depth = 0;
    for (uint64_t position = state->tail; position != state->head; ++depth) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= uint32_t{storage[(position + i) % state->capacity]} << (8 * i);
        }
        if (state->head - position < 4 || length > state->head - position - 4) {
            return damaged("a message length in an a2c ring");
        }
        position += 4 + length;
    }
    return depth;
}

}  // namespace qorl::sim

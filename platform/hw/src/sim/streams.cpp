// Streams: rings in the shared state. A c2a message waits in its ring until
// the engine of its core takes it (in the card process, or before an access
// to the core's group); a loopback's goes straight to its a2c ring.
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "errors.h"
#include "qorl/hw/sim.h"
#include "sim/model_context.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

namespace {

// No card process: a message sent is taken now, as the card would. Apart
// from the send, which the card process's sends pass by.
[[gnu::noinline]] void take_now(card& owner, card_ticks& ticks, int core) {
    ticks.tick();
    group_guard group(owner.groups(), core);
    if (group) {
        ticks.drain_group(owner.groups().of(core), true);
    }
}

}  // namespace

bool stream_rings::valid(const ring_state* ring, uint64_t capacity, bool a2c, bool producer) const {
    // The producer checks the tail it saw, and the tail itself once it reads it.
    return valid_used(ring, capacity, a2c,
                      producer ? ring->head.position - ring->head.seen : ring_used(ring));
}

bool stream_rings::valid_used(const ring_state* ring, uint64_t capacity, bool a2c,
                              uint64_t used) const {
    // What the state says of a ring is checked before it is used.
    if (ring->capacity != capacity || used > ring->capacity) {
        file_.damaged(a2c ? "an a2c ring's size or positions" : "a c2a ring's size or positions");
        return false;
    }
    return true;
}

bool stream_rings::push(ring_state* ring, const void* data, size_t size) const {
    if (size > UINT32_MAX || ring == nullptr) {
        return false;
    }
    // The caller checked the ring's size against its description.
    qorl_hw_io_vec part{data, static_cast<uint32_t>(size)};
    return push_parts(ring, ring->capacity, &part, 1, true) == 0;
}

// The message as it is: [u32 size][the parts' bytes], published by one store
// of the head.
inline int stream_rings::push_whole(ring_state* ring, uint64_t capacity,
                                    const qorl_hw_io_vec* parts, size_t count, bool a2c) const {
    uint64_t size = count == 1 ? parts[0].size : 0;
    for (size_t i = 0; count > 1 && i < count; ++i) {
        size += parts[i].size;
    }
    const uint64_t head = ring->head.position;
    uint64_t used = head - ring->head.seen;
    if (used > capacity || size > UINT32_MAX || size + 4 > capacity - used) {
        // Too little room by the tail last seen: the consumer may have freed more.
        const uint64_t tail = __atomic_load_n(&ring->tail.position, __ATOMIC_ACQUIRE);
        used = head - tail;
        if (used > capacity) {
            file_.damaged("a ring's positions");
            return EIO;
        }
        ring->head.seen = tail;
        if (size > UINT32_MAX || size + 4 > capacity - used) {
            if (a2c) {
                count_held(ring->backpressure);
            }
            return EAGAIN;
        }
    }
    const auto length = static_cast<uint32_t>(size);
    uint64_t at = ring_put(ring, capacity, head % capacity, &length, 4);
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].size > 0) {
            at = ring_put(ring, capacity, at, parts[i].data, parts[i].size);
        }
    }
    if (a2c) {
        count_held(ring->packets);
    }
    __atomic_store_n(&ring->head.position, head + 4 + size, __ATOMIC_RELEASE);
    return 0;
}

int stream_rings::push_parts(ring_state* ring, uint64_t capacity, const qorl_hw_io_vec* parts,
                             size_t count, bool a2c) const {
    if (ring == nullptr) {
        return EIO;
    }
    if (ring->capacity != capacity) {
        file_.damaged(a2c ? "an a2c ring's size or positions" : "a c2a ring's size or positions");
        return EIO;
    }
    // A c2a ring's fields of the alteration hold its answers instead.
    if (a2c && __atomic_load_n(&ring->fault_error, __ATOMIC_RELAXED) != QORL_SIM_ALTER_NONE) {
        return push_altered(ring, capacity, parts, count);
    }
    return push_whole(ring, capacity, parts, count, a2c);
}

// An alteration armed by a test takes the first message long enough.
int stream_rings::push_altered(ring_state* ring, uint64_t capacity, const qorl_hw_io_vec* parts,
                               size_t count) const {
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        size += parts[i].size;
    }
    const int kind = ring->fault_error;
    const auto position = static_cast<uint32_t>(ring->fault_count);
    if ((kind != QORL_SIM_ALTER_BYTE && kind != QORL_SIM_ALTER_CUT) || size <= position) {
        return push_whole(ring, capacity, parts, count, true);
    }
    thread_local std::vector<uint8_t> altered;
    altered.clear();
    for (size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(parts[i].data);
        altered.insert(altered.end(), bytes, bytes + parts[i].size);
    }
    if (kind == QORL_SIM_ALTER_BYTE) {
        altered[position] = static_cast<uint8_t>(ring->reserved);
    } else {
        altered.resize(position);
    }
    if (altered.size() > UINT32_MAX) {
        return push_whole(ring, capacity, parts, count, true);  // refused there as too large
    }
    const qorl_hw_io_vec whole{altered.data(), static_cast<uint32_t>(altered.size())};
    const int error = push_whole(ring, capacity, &whole, 1, true);
    if (error == 0) {
        ring->fault_error = QORL_SIM_ALTER_NONE;
    }
    return error;
}

int card::send(int accelerator, int c2a, const qorl_hw_io_vec* vector, size_t count) {
    // One reading of the coarse clock serves every look the send takes.
    const uint64_t coarse = state_file::coarse_us();
    if (file_.replaced_at(coarse)) {
        return fail(ESTALE);
    }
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
    ring_state* state = ring(accelerator, false, c2a);
    client_.watch_card_process_at(coarse, info.loopback < 0 && info.core >= 0);
    for (int32_t faults = __atomic_load_n(&state->fault_count, __ATOMIC_ACQUIRE); faults != 0;) {
        int error = __atomic_load_n(&state->fault_error, __ATOMIC_RELAXED);
        if (faults < 0 || __atomic_compare_exchange_n(&state->fault_count, &faults, faults - 1,
                                                      false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            return fail(error);
        }
    }
    if (info.loopback >= 0) {
        ring_state* loopback = ring(accelerator, true, info.loopback);
        end_guard producer(loopback->head);
        if (!producer) {
            return -1;
        }
        const uint64_t capacity = board_->accelerators[accelerator].a2c[info.loopback].size;
        if (const int error = rings_.push_parts(loopback, capacity, vector, count, true);
            error != 0) {
            return fail(error);
        }
        // Every sender of a loopback holds its a2c ring's producer end.
        count_held(state->packets);
        return 0;
    }
    if (info.core < 0) {
        sim::count(state->packets);  // served by no core: gone
        return 0;
    }
    {
        end_guard producer(state->head);
        if (!producer) {
            return -1;
        }
        // EAGAIN: the engine has not taken what waits, the stream pushes back.
        if (const int error = rings_.push_parts(state, c2a_capacity(info), vector, count, false);
            error != 0) {
            return fail(error);
        }
    }
    if (works_here()) {
        take_now(*this, ticks_, info.core);
    } else {
        client_.wake_group(groups_.of(info.core));
    }
    return 0;
}

void card::drain_before_access(int core, uint32_t group) {
    group_guard guard(groups_, core);
    if (guard) {
        ticks_.drain_group(group, true);
    }
}

namespace {

// The bytes a poll took from a ring, for its callbacks: a thread's buffer,
// grown and never cleared, unless a callback of this thread polls again.
struct poll_buffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    bool in_use = false;
    uint8_t* room(uint64_t needed) {
        if (needed > size) {
            bytes.reset(new uint8_t[needed]);
            size = needed;
        }
        return bytes.get();
    }
};
thread_local poll_buffer thread_buffer;

}  // namespace

int card::poll(int accelerator, int a2c, qorl_hw_a2c_callback callback, void* opaque) {
    const uint64_t coarse = state_file::coarse_us();
    if (file_.replaced_at(coarse)) {
        return fail(ESTALE);
    }
    ring_state* state = ring(accelerator, true, a2c);
    // The head is read once: each read may take its line from the card.
    uint64_t head = __atomic_load_n(&state->head.position, __ATOMIC_ACQUIRE);
    if (head == __atomic_load_n(&state->tail.position, __ATOMIC_ACQUIRE)) {
        // An empty stream is polled in a busy loop: the models run only now
        // and then, and only when no card process runs them.
        client_.watch_card_process_at(coarse, false);
        if (works_here() && ticks_.work_due(now_us())) {
            ticks_.tick();
        }
        head = __atomic_load_n(&state->head.position, __ATOMIC_ACQUIRE);
        if (head == __atomic_load_n(&state->tail.position, __ATOMIC_ACQUIRE)) {
            return 0;
        }
    }
    poll_buffer own;
    poll_buffer& buffer = thread_buffer.in_use ? own : thread_buffer;
    uint8_t* bytes = nullptr;
    uint64_t taken = 0;
    int messages = 0;
    {
        end_guard consumer(state->tail);
        if (!consumer) {
            return -1;
        }
        // The records as they lie, [u32 size][bytes] each, in one copy: the
        // ring's room is the card's again before the first callback runs
        // (which may wait for an engine that waits for that room).
        const uint64_t tail = state->tail.position;
        if (head - tail > state->capacity) {
            // Another poller or a reset moved the tail past the head read.
            head = __atomic_load_n(&state->head.position, __ATOMIC_ACQUIRE);
        }
        if (!rings_.valid_used(state, board_->accelerators[accelerator].a2c[a2c].size, true,
                               head - tail)) {
            return -1;
        }
        taken = head - tail;
        bytes = buffer.room(taken);
        ring_get(state, tail % state->capacity, bytes, taken);
        for (uint64_t at = 0; at < taken; ++messages) {
            uint32_t length = 0;
            if (taken - at < 4) {
                return file_.damaged("a message length in an a2c ring");
            }
            std::memcpy(&length, bytes + at, 4);
            if (length > taken - at - 4) {
                return file_.damaged("a message length in an a2c ring");
            }
            at += 4 + length;
        }
        __atomic_store_n(&state->tail.position, head, __ATOMIC_RELEASE);
    }
    if (messages > 0) {
        // An engine may wait for the room: the card process's, also when
        // this process does work of its own.
        if (const int core = board_->accelerators[accelerator].a2c[a2c].core; core >= 0) {
            client_.wake_group(groups_.of(core));
        }
    }
    buffer.in_use = true;
    struct release {
        poll_buffer& buffer;
        ~release() { buffer.in_use = false; }
    } done{buffer};
    for (uint64_t at = 0; at < taken;) {
        uint32_t length = 0;
        std::memcpy(&length, bytes + at, 4);
        callback(bytes + at + 4, length, opaque);
        at += 4 + length;
    }
    return messages;
}

int card::a2c_counters(int accelerator, int a2c, hw::stream_counters& counters) {
    auto* state = reinterpret_cast<ring_state*>(view_.at(rings_.offset(accelerator, true, a2c)));
    counters.packets = __atomic_load_n(&state->packets, __ATOMIC_RELAXED);
    counters.backpressure = __atomic_load_n(&state->backpressure, __ATOMIC_RELAXED);
    counters.fifo_errors = __atomic_load_n(&state->fifo_errors, __ATOMIC_RELAXED);
    counters.truncated = __atomic_load_n(&state->truncated, __ATOMIC_RELAXED);
    counters.errors = __atomic_load_n(&state->errors, __ATOMIC_RELAXED);
    return 0;
}

int card::stream_set_counters(const std::string& name, const hw::stream_counters& counters) {
    const auto* stream = rings_.find(board_->accelerators, name, true);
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

const stream_rings::stream* stream_rings::find(
    const std::vector<hw::accelerator_info>& accelerators, const std::string& name,
    bool a2c) const {
    for (const auto& stream : streams_) {
        const auto& accelerator = accelerators[stream.accelerator];
        const auto& info = a2c ? accelerator.a2c : accelerator.c2a;
        if (stream.a2c == a2c && info[stream.index].name == name) {
            return &stream;
        }
    }
    return nullptr;
}

namespace {

// Work on an a2c ring that a test hook fills, its head end held: -1 when the
// end cannot be held or the ring is not whole.
template <typename Work>
int on_filled_ring(const stream_rings& rings, ring_state* state, uint64_t size, Work work) {
    end_guard guard(state->head);
    if (!guard || !rings.valid(state, size, true, true)) {
        return -1;
    }
    return work(state);
}

}  // namespace

int card::stream_push(const std::string& name, const void* data, size_t size) {
    const auto* stream = rings_.find(board_->accelerators, name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    if (data == nullptr && size != 0) {
        return fail(EINVAL);
    }
    return on_filled_ring(
        rings_, ring(stream->accelerator, true, stream->index),
        board_->accelerators[stream->accelerator].a2c[stream->index].size,
        [&](ring_state* state) { return rings_.push(state, data, size) ? 0 : fail(EAGAIN); });
}

int card::stream_alter(const std::string& name, int kind, uint32_t position, uint8_t value) {
    const auto* stream = rings_.find(board_->accelerators, name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    if (kind < QORL_SIM_ALTER_NONE || kind > QORL_SIM_ALTER_CUT || position > INT32_MAX) {
        return fail(EINVAL);
    }
    return on_filled_ring(rings_, ring(stream->accelerator, true, stream->index),
                          board_->accelerators[stream->accelerator].a2c[stream->index].size,
                          [&](ring_state* state) {
                              state->fault_error = kind;
                              state->fault_count = static_cast<int32_t>(position);
                              state->reserved = value;
                              return 0;
                          });
}

int card::stream_depth(const std::string& name) {
    const auto* stream = rings_.find(board_->accelerators, name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    ring_state* state = ring(stream->accelerator, true, stream->index);
    end_guard guard(state->tail);
    if (!guard ||
        !rings_.valid(state, board_->accelerators[stream->accelerator].a2c[stream->index].size,
                      true)) {
        return -1;
    }
    int depth = 0;
    const uint64_t head = __atomic_load_n(&state->head.position, __ATOMIC_ACQUIRE);
    for (uint64_t position = state->tail.position; position != head; ++depth) {
        uint32_t length = 0;
        ring_read(state, position, &length, 4);
        if (head - position < 4 || length > head - position - 4) {
            return file_.damaged("a message length in an a2c ring");
        }
        position += 4 + length;
    }
    return depth;
}

}  // namespace qorl::sim

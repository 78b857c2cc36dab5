// Test and control hooks of the simulated card (sim.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "api/api.h"
#include "handles.h"
#include "qorl/hw/sim.h"
#include "sim/card.h"
#include "sim/card_watch.h"
#include "sim/control_requests.h"
#include "sim/trace.h"

namespace qorl::sim {

using hw::fail;
using hw::guarded;

// C entry points with which a test steers the simulated card: resetting it, reading and writing
// core registers, injecting faults, editing streams, watching for stalls, capturing trace text and
// counting open handles. Calls on a core handle reach the card through the handle's own link to
// it, while stream and card-wide calls look up the current backend. Trace text and its flag change
// under one mutex, the running watch under another. A watch must be started before it can be
// ended, and trace text is gathered only between start and stop.
std::atomic<bool> trace_capture_on{false};

namespace {

std::mutex capture_mutex;
// Guarded by capture_mutex. It grows with every captured line until a start, take or stop empties
// it.
std::string captured;

std::mutex watch_mutex;
// Guarded by watch_mutex. Non-null means a watch is running, so there is at most one at a time.
std::unique_ptr<card_watch> watch;

// Null has two causes: no backend, where errno stays as the lookup left it, or a backend that is
// not a simulated card, which sets ENOTSUP. Callers turn either into a failure without touching
// errno.
std::shared_ptr<card> current_card() {
    auto backend = hw::current_backend();
    if (!backend) {
        return nullptr;
    }
    auto result = std::dynamic_pointer_cast<card>(backend);
    if (!result) {
        errno = ENOTSUP;
    }
    return result;
}

// The card of a core handle, while it is still this process's card.
std::shared_ptr<card> owner_of(const qorl_sim_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // The handle holds no strong reference, so a card that is gone shows up here as ESRCH. The
    // returned pointer keeps the card alive until the caller's operation is over, even if the
    // backend is dropped meanwhile.
    auto result = core->owner.lock();
    if (!result) {
        errno = ESRCH;
    }
    return result;
}

}  // namespace

void trace_capture(std::string_view line) {
    std::lock_guard guard(capture_mutex);
    // The flag is tested under the mutex because start and stop change it there: a line that
    // arrives after a stop is not stored. The mutex gives the ordering, so relaxed access is
    // enough. No newline is added to the line.
    if (trace_capture_on.load(std::memory_order_relaxed)) {
        captured.append(line);
    }
}

}  // namespace qorl::sim

using namespace qorl::sim;

extern "C" {

int qorl_sim_reload(void) {
    qorl::hw::drop_backend();
    return 0;
}

int qorl_sim_reset(void) {
    return guarded(-1, [] {
        auto owner = current_card();
        return owner ? owner->reset_state() : -1;
    });
}

int qorl_sim_reset_force(void) {
    return guarded(-1, [] {
        // Even a card made from another description, in use, is replaced.
        card::replace_in_use = true;
        // Only this lookup runs with the flag set. It must be raised before the call and is
        // lowered before the reset.
        auto owner = current_card();
        card::replace_in_use = false;
        return owner ? owner->reset_state(true) : -1;
    });
}

qorl_sim_core* qorl_sim_find_core(const char* id) {
    if (id == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return guarded<qorl_sim_core*>(nullptr, [&]() -> qorl_sim_core* {
        auto owner = current_card();
        // The strong reference ends with this call, so the returned handle does not keep the card
        // alive. Later calls check that through owner_of().
        return owner ? owner->find_core(id) : nullptr;
    });
}

qorl_sim_core* qorl_sim_core_of(const qorl_hw_core* core) {
    if (core == nullptr || core->backend == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Uses the backend the core itself belongs to, not the current one. A core of another kind of
    // backend gives ENOTSUP.
    auto* owner = dynamic_cast<card*>(core->backend);
    if (owner == nullptr) {
        errno = ENOTSUP;
        return nullptr;
    }
    return owner->core_handle(core->index);
}

// The text belongs to the handle, so the caller must not free it.
const char* qorl_sim_core_id(const qorl_sim_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return core->id.c_str();
}

int qorl_sim_core_group(const qorl_sim_core* core) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    return static_cast<int>(owner->group_of(core->index));
}

// The handle is checked before the other arguments: with a vanished card and a null field, the
// caller sees ESRCH, not EINVAL.
int qorl_sim_peek(qorl_sim_core* core, const qorl_hw_register_description* field, uint64_t* value) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    if (field == nullptr || value == nullptr) {
        return fail(EINVAL);
    }
    return owner->peek(core->index, *field, *value);
}

int qorl_sim_poke(qorl_sim_core* core, const qorl_hw_register_description* field, uint64_t value) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    if (field == nullptr) {
        return fail(EINVAL);
    }
    return owner->poke(core->index, *field, value);
}

// Block and page are handed on as given; no range is checked at this level.
int qorl_sim_peek_page(qorl_sim_core* core, size_t block, uint32_t page,
                       const qorl_hw_register_description* field, uint64_t* value) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    if (field == nullptr || value == nullptr) {
        return fail(EINVAL);
    }
    return owner->peek_page(core->index, block, page, *field, *value);
}

int qorl_sim_poke_page(qorl_sim_core* core, size_t block, uint32_t page,
                       const qorl_hw_register_description* field, uint64_t value) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    if (field == nullptr) {
        return fail(EINVAL);
    }
    return owner->poke_page(core->index, block, page, *field, value);
}

int qorl_sim_model_control(qorl_sim_core* core, const char* request, char* reply,
                           size_t reply_size) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    // A null reply is accepted with size 0, for callers that want only the effect of the request.
    if (request == nullptr || (reply == nullptr && reply_size != 0)) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        auto copy = [&](const std::string& text) {
            if (reply_size > 0) {
                // One byte is kept for the terminator: a text of 10 characters with reply_size 8
                // is cut to 7. The return value does not tell that it was cut.
                size_t length = std::min(text.size(), reply_size - 1);
                std::memcpy(reply, text.data(), length);
                reply[length] = '\0';
            }
        };
        auto answer = owner->control(core->index, request);
        if (!answer) {
            if (errno == ENOSYS) {
                // The words the core knows, as its help lists them.
                auto help = owner->control(core->index, "help");
                copy(help ? qorl::sim::words_of_help(*help) + "\n" : std::string());
                // The help request and the copy may change errno, so it is set again for the
                // caller. If help fails too, the reply becomes an empty string. Failures other
                // than ENOSYS leave the reply untouched.
                errno = ENOSYS;
            }
            return -1;
        }
        copy(*answer);
        return 0;
    });
}

int qorl_sim_fault_add(qorl_sim_core* core, const qorl_sim_fault* fault) {
    auto owner = owner_of(core);
    if (!owner) {
        return -1;
    }
    if (fault == nullptr) {
        return fail(EINVAL);
    }
    return owner->fault_add(core->index, *fault);
}

int qorl_sim_fault_clear(qorl_sim_core* core) {
    auto owner = owner_of(core);
    return owner ? owner->fault_clear(core->index) : -1;
}

// Needs no card: these faults are set in the API layer, not on a stream or core.
int qorl_sim_api_fault(const char* function, int error, int count) {
    return guarded(-1, [&] { return qorl::hw::set_api_fault(function, error, count); });
}

void qorl_sim_api_fault_clear(void) {
    qorl::hw::clear_api_faults();
}

int qorl_sim_stream_fault(const char* name, int error, int count) {
    if (name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        auto owner = current_card();
        return owner ? owner->stream_fault(name, error, count) : -1;
    });
}

int qorl_sim_stream_push(const char* name, const void* data, size_t size) {
    if (name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        auto owner = current_card();
        return owner ? owner->stream_push(name, data, size) : -1;
    });
}

int qorl_sim_stream_alter(const char* name, int kind, uint32_t position, uint8_t value) {
    if (name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        auto owner = current_card();
        return owner ? owner->stream_alter(name, kind, position, value) : -1;
    });
}

int qorl_sim_stream_depth(const char* name) {
    if (name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        auto owner = current_card();
        return owner ? owner->stream_depth(name) : -1;
    });
}

int qorl_sim_card_process(void) {
    return guarded(-1, [] {
        auto owner = current_card();
        return owner ? static_cast<int>(owner->client().serving_process()) : -1;
    });
}

int qorl_sim_watch_start(unsigned limit_ms) {
    return guarded(-1, [&] {
        // Held across both the test and the creation, so two simultaneous starts cannot both find
        // the slot empty; the second gets EBUSY.
        std::lock_guard guard(watch_mutex);
        if (watch) {
            return fail(EBUSY);
        }
        auto owner = current_card();
        if (!owner) {
            return -1;
        }
        // Widened before multiplying: 5000000 ms becomes 5000000000, which does not fit in 32
        // bits.
        watch = std::make_unique<card_watch>(owner, uint64_t{limit_ms} * 1000);
        return 0;
    });
}

int qorl_sim_watch_end(char* report, size_t report_size) {
    if (report == nullptr && report_size != 0) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        std::unique_ptr<card_watch> ended;
        {
            std::lock_guard guard(watch_mutex);
            // Taking the watch out empties the slot, so a second end gets EINVAL. end() then runs
            // without the mutex, and a new watch can start meanwhile.
            ended = std::move(watch);
        }
        if (!ended) {
            return fail(EINVAL);
        }
        const std::vector<std::string> stalls = ended->end();
        std::string text;
        for (const std::string& line : stalls) {
            text += line + "\n";
        }
        // The report may be cut, but the return value still counts every stall. The watch is
        // already used up, so the rest cannot be fetched by a second call.
        if (report_size > 0) {
            const size_t length = std::min(text.size(), report_size - 1);
            std::memcpy(report, text.data(), length);
            report[length] = '\0';
        }
        return static_cast<int>(stalls.size());
    });
}

int qorl_sim_stream_set_counters(const char* name, uint32_t packets, uint32_t backpressure,
                                 uint32_t fifo_errors, uint32_t truncated, uint32_t errors) {
    if (name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        auto owner = current_card();
        // The values fill the counters by position. All share one type, so a swapped pair would
        // compile unnoticed.
        return owner ? owner->stream_set_counters(
                           name, {packets, backpressure, fifo_errors, truncated, errors})
                     : -1;
    });
}

void qorl_sim_trace_start(void) {
    std::lock_guard guard(capture_mutex);
    captured.clear();
    trace_capture_on.store(true, std::memory_order_relaxed);
}

// Capture goes on after a take, so successive takes return successive pieces. The caller releases
// the text with free(). With nothing captured the result is an empty string, not null; if
// allocation fails, the text is kept for another try.
char* qorl_sim_trace_take(void) {
    std::lock_guard guard(capture_mutex);
    char* text = static_cast<char*>(std::malloc(captured.size() + 1));
    if (text == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(text, captured.data(), captured.size());
    text[captured.size()] = '\0';
    captured.clear();
    return text;
}

void qorl_sim_trace_stop(void) {
    std::lock_guard guard(capture_mutex);
    trace_capture_on.store(false, std::memory_order_relaxed);
    captured.clear();
    // clear() alone may keep the buffer, so this asks for its memory back.
    captured.shrink_to_fit();
}

// A null kind sums all counters, read one after another and not as one snapshot. A known name
// returns its own count, possibly 0; an unknown one gives -1 with EINVAL.
long qorl_sim_open_handles(const char* kind) {
    using qorl::hw::handle_kind;
    long total = 0;
    for (int k = 0; k < static_cast<int>(handle_kind::count_); ++k) {
        auto which = static_cast<handle_kind>(k);
        if (kind == nullptr) {
            total += qorl::hw::handle_counter(which).load();
        } else if (std::strcmp(kind, qorl::hw::handle_kind_name(which)) == 0) {
            return qorl::hw::handle_counter(which).load();
        }
    }
    if (kind != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return total;
}

}  // extern "C"

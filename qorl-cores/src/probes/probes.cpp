// Event probes: the collector, probe and MTG cores found below a core, the
// probes of one collector made with ids in enumeration order, and the
// collector's stream messages cut into 32-byte events.
#include "qorl/cores_c/probes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/event_probes_1/event_probes_1.h"
#include "frame.h"
#include "hardware_ids.h"
#include "qorl/cores_c/data_stream/source.h"

using qorl::cores::fail;
namespace ids = qorl::cores::hardware_ids;

namespace {

// Wraps the cores of an event capture design in small heap objects and decodes the messages they
// stream. Collectors are enumerated from a system first; a collector's name then picks its probes,
// and the one MTG below the same core supplies the time stamp format kept in each probe. The
// objects borrow their core pointers and hold no links to one another, so they may be destroyed in
// any order. Names are read once and kept, while enable state and counters are read from the
// hardware at every call. Messages take a separate path, which needs just an event source.
constexpr size_t name_size = 256;
// The fixed length of one record in a message; the offsets used when a record is decoded, up to
// 31, rely on it.
constexpr size_t event_size = 32;

}  // namespace

// The root of the searches: collectors, probes and the MTG are all looked up below this core,
// which is borrowed.
struct qorl_probes_system {
    qorl_hw_core* core;
};

// A snapshot of both names taken at creation. The name is also the key that probes are matched
// against, so it must stay as the core gave it.
struct qorl_probes_collector {
    qorl_hw_core* core;
    char name[name_size];
    char stream_name[name_size];
};

struct qorl_probes_mtg {
    qorl_hw_core* core;
};

// The id is the one written to the core at creation, and the format is fixed then too: later calls
// return these copies without reading the core.
struct qorl_probes_probe {
    uint8_t id;
    qorl_hw_core* core;
    qorl_probes_event_format format;
    char name[name_size];
    char collector_name[name_size];
};

// Handed to qorl_probes_on_data as its opaque pointer, so it must outlive the stream that delivers
// to it. Either callback may be null, which drops that kind of notice.
struct qorl_probes_event_source {
    qorl_probes_on_event_fn on_event;
    qorl_probes_on_error_fn on_error;
    void* opaque;
};

namespace {

constexpr const char* collector_unlock_message = "Failed to unlock COLLECTOR core: %s";
constexpr const char* probe_unlock_message = "Failed to unlock PROBE core: %s";

// steps() under core's lock (see qorl::cores::locked for errno).
template <typename Steps>
int with_lock(qorl_hw_core* core, const char* unlock_message, Steps&& steps) {
    return qorl::cores::locked_core(core, unlock_message, steps);
}

// Zeroed memory from calloc, with no constructor run and std::free as the counterpart: T must stay
// a plain struct. Names start as empty strings.
template <typename T>
T* allocate() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Whether a probe core belongs to a collector, and whether that could be
// told: a core of another version is no probe of it, while a failed lock or
// read leaves it unknown.
enum class relation { related, unrelated, not_a_probe, unknown };

// Reads the collector name from the probe core afresh and compares it in full, case included. Sets
// EINVAL for a core that is not accepted or a null name, before any lock is taken.
relation relation_of(qorl_hw_core* core, const char* name) {
    if (!qorl_hw_event_probe_1_accepts(core) || name == nullptr) {
        errno = EINVAL;
        return relation::not_a_probe;
    }
    char collector_name[name_size];
    if (with_lock(core, probe_unlock_message, [&] {
            return qorl_hw_event_probe_1_read_collector_name(core, collector_name,
                                                             sizeof collector_name);
        }) != 0) {
        // The lock or the read failed, so the buffer may hold no name and must not be compared.
        return relation::unknown;
    }
    return std::strcmp(collector_name, name) == 0 ? relation::related : relation::unrelated;
}

// The cores of a kind below core, in a buffer the caller frees; -1 with
// errno when the enumeration fails.
int list_cores(qorl_hw_core* core, uint16_t kind, qorl_hw_core*** cores) {
    *cores = nullptr;
    // A null buffer of capacity 0 asks for the number alone. With none found the result is 0 and
    // the buffer stays null, which callers may still pass to free.
    const int count = qorl_hw_core_enumerate(core, kind, nullptr, 0);
    if (count <= 0) {
        return count;
    }
    *cores =
        static_cast<qorl_hw_core**>(std::calloc(static_cast<size_t>(count), sizeof(qorl_hw_core*)));
    if (*cores == nullptr) {
        return -1;
    }
    // The second pass fills the buffer and may find a different number than the first.
    const int listed = qorl_hw_core_enumerate(core, kind, *cores, static_cast<size_t>(count));
    if (listed < 0) {
        std::free(*cores);
        *cores = nullptr;
        return -1;
    }
    // Callers loop up to this result, so it must not exceed the slots allocated or filled: 4
    // counted and 6 listed gives 4, 4 counted and 3 listed gives 3.
    return listed < count ? listed : count;
}

// Destroys what an enumeration made before it failed and clears the slots,
// keeping the failure's errno.
template <typename T>
void undo(T** objects, size_t made, void (*destroy)(T*)) {
    // The destroy function frees memory, which may change errno, so the cause is saved before the
    // loop.
    const int error = errno;
    for (size_t i = 0; i < made; ++i) {
        destroy(objects[i]);
        objects[i] = nullptr;
    }
    errno = error;
}

// For failure paths, where errno already holds the cause that the caller is to see.
void free_keeping_errno(void* pointer) {
    const int error = errno;
    std::free(pointer);
    errno = error;
}

}  // namespace

extern "C" {

// ---- System ----

qorl_probes_system* qorl_probes_system_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto* system = allocate<qorl_probes_system>();
    if (system != nullptr) {
        system->core = core;
    }
    return system;
}

void qorl_probes_system_destroy(qorl_probes_system* system) {
    std::free(system);
}

// Returns how many collectors exist, not how many were made: with 3 found and a capacity of 2, two
// are stored and 3 is returned. A null array with capacity 0 is thus a plain count. The caller
// destroys the stored objects.
int32_t qorl_probes_system_enumerate_collectors(const qorl_probes_system* system,
                                                qorl_probes_collector** collectors,
                                                uint32_t capacity) {
    if (system == nullptr || (collectors == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    qorl_hw_core** cores = nullptr;
    const int count = list_cores(system->core, ids::event_collector, &cores);
    if (count < 0) {
        return -1;
    }
    const size_t wanted = static_cast<size_t>(count) < capacity ? count : capacity;
    for (size_t i = 0; i < wanted; ++i) {
        collectors[i] = qorl_probes_collector_create(cores[i]);
        if (collectors[i] == nullptr) {
            // Slots 0 to i - 1 hold finished collectors and slot i is already null, so after this
            // the caller has nothing to destroy.
            undo(collectors, i, qorl_probes_collector_destroy);
            free_keeping_errno(cores);
            return -1;
        }
    }
    std::free(cores);
    return count;
}

// Works in two passes: first mark and count the probe cores that name this collector, then make
// objects for as many as fit. The count returned covers all matches, even beyond capacity. The
// second pass writes ids to the hardware, the counting form does not.
int64_t qorl_probes_system_enumerate_probes(const qorl_probes_system* system,
                                            const qorl_probes_collector* collector,
                                            qorl_probes_probe** probes, uint64_t capacity) {
    if (system == nullptr || collector == nullptr || (probes == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    const int entry_errno = errno;
    qorl_hw_core** cores = nullptr;
    const int listed = list_cores(system->core, ids::event_probe, &cores);
    if (listed < 0) {
        return -1;
    }
    // Which cores are the collector's, told once: a probe that cannot be
    // asked fails the call rather than going uncounted.
    auto* related = static_cast<bool*>(std::calloc(listed > 0 ? listed : 1, sizeof(bool)));
    // At least one element is requested even for an empty list, so null here means that the
    // allocation failed.
    if (related == nullptr) {
        std::free(cores);
        return -1;
    }
    int64_t count = 0;
    for (int i = 0; i < listed; ++i) {
        const relation answer = relation_of(cores[i], collector->name);
        if (answer == relation::unknown) {
            free_keeping_errno(related);
            free_keeping_errno(cores);
            return -1;
        }
        // A core that is not an accepted probe counts as unrelated here and does not fail the
        // call.
        related[i] = answer == relation::related;
        count += related[i] ? 1 : 0;
    }
    // Counting ends before the MTG is looked up, so it works even where there is no MTG or more
    // than one.
    if (capacity == 0 || count == 0) {
        std::free(related);
        std::free(cores);
        // relation_of sets EINVAL for cores it does not accept, which must not show after a call
        // that succeeded.
        errno = entry_errno;
        return count;
    }
    uint32_t format = 0;
    qorl_probes_mtg* mtg = qorl_probes_system_get_mtg(system);
    if (mtg == nullptr || qorl_probes_mtg_get_ts_format(mtg, &format) != 0) {
        const int error = errno;
        // The pointer is null when the lookup itself failed; destroy just frees it, so both
        // failures share this path.
        qorl_probes_mtg_destroy(mtg);
        std::free(related);
        std::free(cores);
        errno = error;
        return -1;
    }
    qorl_probes_mtg_destroy(mtg);
    uint64_t made = 0;
    // Ids follow the position among the related cores, not among all cores: if cores 0 and 2 of
    // three are related, they get ids 0 and 1.
    for (int i = 0; i < listed && made < capacity; ++i) {
        if (!related[i]) {
            continue;
        }
        qorl_probes_probe* probe =
            qorl_probes_probe_create(cores[i], static_cast<uint8_t>(made), format);
        if (probe == nullptr) {
            undo(probes, made, qorl_probes_probe_destroy);
            free_keeping_errno(related);
            free_keeping_errno(cores);
            return -1;
        }
        probes[made++] = probe;
    }
    std::free(related);
    std::free(cores);
    errno = entry_errno;
    return count;
}

// Makes a new object at each call, which the caller destroys; nothing is cached in the system.
qorl_probes_mtg* qorl_probes_system_get_mtg(const qorl_probes_system* system) {
    if (system == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return qorl_probes_mtg_create(system->core);
}

// ---- Collector ----

qorl_probes_collector* qorl_probes_collector_create(qorl_hw_core* core) {
    // Kept so that a successful call leaves errno as it found it, whatever the register reads did
    // to it.
    const int entry_errno = errno;
    if (!qorl_hw_event_collector_1_accepts(core)) {
        errno = EINVAL;
        return nullptr;
    }
    auto* collector = allocate<qorl_probes_collector>();
    if (collector == nullptr) {
        return nullptr;
    }
    collector->core = core;
    // Both names are read under one lock, and a failure of the first skips the second. Either
    // failure discards the whole object.
    if (with_lock(core, collector_unlock_message, [&] {
            return qorl_hw_event_collector_1_read_name(core, collector->name, name_size) != 0 ||
                           qorl_hw_event_collector_1_read_stream_name(core, collector->stream_name,
                                                                      name_size) != 0
                       ? -1
                       : 0;
        }) != 0) {
        free_keeping_errno(collector);
        return nullptr;
    }
    errno = entry_errno;
    return collector;
}

void qorl_probes_collector_destroy(qorl_probes_collector* collector) {
    std::free(collector);
}

const char* qorl_probes_collector_get_name(const qorl_probes_collector* collector) {
    return qorl::cores::text_of(collector, &qorl_probes_collector::name);
}

const char* qorl_probes_collector_get_stream_name(const qorl_probes_collector* collector) {
    return qorl::cores::text_of(collector, &qorl_probes_collector::stream_name);
}

// ---- MTG ----

qorl_probes_mtg* qorl_probes_mtg_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Two slots suffice to tell one MTG from several; just the first is used.
    qorl_hw_core* found[2] = {};
    const int count = qorl_hw_core_enumerate(core, ids::mtg, found, 2);
    if (count < 0) {
        return nullptr;
    }
    // None gives ESRCH and several give E2BIG, so a caller can tell the two apart.
    if (count != 1) {
        // Which of several MTGs stamps the events cannot be told.
        errno = count == 0 ? ESRCH : E2BIG;
        return nullptr;
    }
    if (!qorl_hw_mtg_1_accepts(found[0])) {
        errno = EINVAL;
        return nullptr;
    }
    auto* mtg = allocate<qorl_probes_mtg>();
    if (mtg != nullptr) {
        mtg->core = found[0];
    }
    return mtg;
}

void qorl_probes_mtg_destroy(qorl_probes_mtg* mtg) {
    std::free(mtg);
}

// The format follows from the stamp width in the core: 96 selects the 96-bit format and any other
// width the 64-bit one. On failure the output is left untouched.
int qorl_probes_mtg_get_ts_format(const qorl_probes_mtg* mtg, uint32_t* format) {
    if (mtg == nullptr || format == nullptr) {
        return fail(EINVAL);
    }
    uint8_t width = 0;
    if (qorl_hw_mtg_1_get_ts_width(mtg->core, &width) != 0) {
        return -1;
    }
    *format = width == 96 ? QORL_PROBES_TS_96_V1 : QORL_PROBES_TS_64_V1;
    return 0;
}

// ---- Probe ----

bool qorl_probes_probe_is_related_to_collector(qorl_hw_core* core, const char* name) {
    // False has two meanings that errno separates: unchanged, the probe belongs to another
    // collector; set, the question could not be answered. A caller who needs the difference clears
    // errno first.
    const int entry_errno = errno;
    switch (relation_of(core, name)) {
        case relation::related:
            errno = entry_errno;
            return true;
        case relation::unrelated:
            errno = entry_errno;
            return false;
        case relation::not_a_probe:
        case relation::unknown:
            return false;
    }
    return false;
}

// Also changes the hardware: the id is written to the core before anything is read back. The time
// stamp format is stored as given, without a check.
qorl_probes_probe* qorl_probes_probe_create(qorl_hw_core* core, uint8_t id, uint32_t ts_format) {
    const int entry_errno = errno;
    if (!qorl_hw_event_probe_1_accepts(core)) {
        errno = EINVAL;
        return nullptr;
    }
    auto* probe = allocate<qorl_probes_probe>();
    if (probe == nullptr) {
        return nullptr;
    }
    probe->id = id;
    probe->core = core;
    probe->format.ts_format = ts_format;
    uint8_t first_width = 0;
    uint8_t second_width = 0;
    // The names take several accesses of one register pair each: under the
    // lock, so that another reader's selection cannot mix into them.
    if (qorl_hw_event_probe_1_set_id(core, id) != 0 ||
        qorl_hw_event_probe_1_get_first_width(core, &first_width) != 0 ||
        qorl_hw_event_probe_1_get_second_width(core, &second_width) != 0 ||
        with_lock(core, probe_unlock_message, [&] {
            return qorl_hw_event_probe_1_read_name(core, probe->name, name_size) != 0 ||
                           qorl_hw_event_probe_1_read_collector_name(core, probe->collector_name,
                                                                     name_size) != 0
                       ? -1
                       : 0;
        }) != 0) {
        free_keeping_errno(probe);
        return nullptr;
    }
    // The core reports widths in bits and the format holds bytes: a width of 64 becomes 8.
    probe->format.data_size = first_width / 8;
    probe->format.extra_size = second_width / 8;
    errno = entry_errno;
    return probe;
}

void qorl_probes_probe_destroy(qorl_probes_probe* probe) {
    std::free(probe);
}

// Points into the probe, so it is valid until the probe is destroyed.
const qorl_probes_event_format* qorl_probes_probe_get_event_format(const qorl_probes_probe* probe) {
    if (probe == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return &probe->format;
}

// The copy made at creation, so no lock is needed here.
const char* qorl_probes_probe_get_name(const qorl_probes_probe* probe) {
    return qorl::cores::text_of(probe, &qorl_probes_probe::name);
}

const char* qorl_probes_probe_get_collector_name(const qorl_probes_probe* probe) {
    return qorl::cores::text_of(probe, &qorl_probes_probe::collector_name);
}

int qorl_probes_probe_get_id(const qorl_probes_probe* probe, uint8_t* id) {
    if (probe == nullptr || id == nullptr) {
        return fail(EINVAL);
    }
    *id = probe->id;
    return 0;
}

// A failed read is reported as not enabled, the same as a null probe.
bool qorl_probes_probe_is_enabled(const qorl_probes_probe* probe) {
    if (probe == nullptr) {
        return false;
    }
    uint8_t enabled = 0;
    return qorl_hw_event_probe_1_get_enable(probe->core, &enabled) == 0 && enabled != 0;
}

int qorl_probes_probe_enable(qorl_probes_probe* probe) {
    if (probe == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_event_probe_1_set_enable(probe->core, true);
}

int qorl_probes_probe_disable(qorl_probes_probe* probe) {
    if (probe == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_event_probe_1_set_enable(probe->core, false);
}

// The counter has 32 bits, so UINT64_MAX cannot be a real value and marks an error.
uint64_t qorl_probes_probe_get_drop_count(const qorl_probes_probe* probe) {
    uint32_t count = 0;
    if (probe == nullptr) {
        errno = EINVAL;
        return UINT64_MAX;
    }
    return qorl_hw_event_probe_1_get_drop_count(probe->core, &count) == 0 ? count : UINT64_MAX;
}

uint64_t qorl_probes_probe_get_packet_count(const qorl_probes_probe* probe) {
    uint32_t count = 0;
    if (probe == nullptr) {
        errno = EINVAL;
        return UINT64_MAX;
    }
    return qorl_hw_event_probe_1_get_packet_count(probe->core, &count) == 0 ? count : UINT64_MAX;
}

// ---- Events ----

qorl_probes_event_source* qorl_probes_event_source_create(qorl_probes_on_event_fn on_event,
                                                          qorl_probes_on_error_fn on_error,
                                                          void* opaque) {
    auto* source = allocate<qorl_probes_event_source>();
    if (source != nullptr) {
        *source = {on_event, on_error, opaque};
    }
    return source;
}

void qorl_probes_event_source_destroy(qorl_probes_event_source* source) {
    std::free(source);
}

// Has the form of a stream data callback. A message is taken whole or not at all: a bad one gives
// a single error notice and no events.
void qorl_probes_on_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
    const auto* source = static_cast<const qorl_probes_event_source*>(opaque);
    if (source == nullptr) {
        return;
    }
    const auto* head = static_cast<const qorl_data_stream_metadata*>(metadata);
    // Metadata may be absent. The length must be whole records: 96 bytes are three, 100 leave a
    // remainder of 4 and are refused. An empty message passes and yields no events.
    if ((head != nullptr && head->error != 0) || size % event_size != 0 ||
        (data == nullptr && size != 0)) {
        if (source->on_error != nullptr) {
            source->on_error(source->opaque);
        }
        return;
    }
    if (source->on_event == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t at = 0; at < size; at += event_size) {
        const uint8_t* event = bytes + at;
        // The pointers lead into the message itself, at offsets 8, 0 and 20, so a callback that
        // keeps an event beyond its return must copy the bytes.
        const qorl_probes_event view{event + 8, event, event + 20};
        // The last byte of the record goes out as a separate argument, ahead of the view.
        source->on_event(event[31], &view, source->opaque);
    }
}

}  // extern "C"

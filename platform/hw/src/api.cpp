// The public functions of libqorl-hw-c over the backend of this process.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "handles.h"
#include "qorl/hw/sim.h"
#include "sim/board.h"
#include "sim/card.h"

namespace qorl::hw {

namespace {

// Guards loaded, load_failed and load_error, which current_backend() and drop_backend() change as
// one state. It stays held while the card is opened, so threads that arrive together share one
// backend instead of opening two.
std::mutex backend_mutex;
std::shared_ptr<backend> loaded;
// Makes a failed load stick: later calls return load_error at once instead of opening the card
// again, until drop_backend() clears it.
bool load_failed = false;
int load_error = 0;

// A fault armed for one public function. A positive count is the number of calls it still hits; -1
// leaves it armed until it is replaced or cleared.
struct fault_entry {
    int error;
    int count;
};
std::mutex fault_mutex;
// Keyed by the full name of the public function, since lookups use the caller's __func__.
std::map<std::string, fault_entry> faults;
// The number of entries in faults, changed only with fault_mutex held. It is atomic so that
// api_fault() can see that nothing is armed without taking the lock.
std::atomic<int> fault_total{0};

// No exception crosses the C interface.
template <typename T, typename F>
T guarded(T failure, F&& body) noexcept {
    // Runs the body and hands back its result. If the body throws, the exception becomes an errno
    // value and the caller's failure value is returned, such as -1, 0 or nullptr depending on the
    // function.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (const std::system_error& error) {
        // A system_error may carry code 0, which would look like success in errno, so EIO takes
        // its place.
        errno = error.code().value() != 0 ? error.code().value() : EIO;
    } catch (...) {
        errno = EIO;
    }
    return failure;
}

// Returns -1 so that a caller can set errno and leave in one statement. It suits int and ssize_t
// results; pointer results go through fail_null().
int fail(int error) {
    errno = error;
    return -1;
}

// T appears only in the return type and can't be deduced, so callers have to name it.
template <typename T>
T* fail_null(int error) {
    errno = error;
    return nullptr;
}

// Copies a text getter's answer: truncated and terminated when too long.
int copy_text(const std::string& text, char* buffer, size_t size, bool unterminated) {
    // Rejecting size 0 here is what keeps size - 1 below from wrapping around to a huge length.
    if (buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    if (unterminated) {
        for (size_t i = 0; i < size; ++i) {
            buffer[i] = i < text.size() ? text[i] : '?';
        }
        return 0;
    }
    // One byte is kept for the terminator. With size 4, "abc" fits and returns 0, while "abcd"
    // leaves "abc" in the buffer and fails with ERANGE.
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return text.size() < size ? 0 : fail(ERANGE);
}

// A condition that was not set matches anything, and those that were set must both hold. The index
// is the entry's position in the backend's list, not its position among the matches.
bool matches(const qorl_hw_filter* filter, uint32_t index, const std::string& name) {
    if (filter == nullptr) {
        return true;
    }
    return (!filter->index || *filter->index == index) && (!filter->name || *filter->name == name);
}

// The raw monotonic clock is not moved by changes to the wall clock or by rate adjustment, so
// differences between two readings are fit for timeouts. Fractions are cut off: 1 s and 2,999,999
// ns give 1002.
uint64_t raw_ms() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000u +
           static_cast<uint64_t>(time.tv_nsec) / 1000000u;
}

// A core without a backend is refused as well, because the core functions go on to dereference
// that pointer.
bool valid_core(const qorl_hw_core* core) {
    return core != nullptr && core->backend != nullptr;
}

// Builds the handles for one core and its descendants from the backend's flat list, where children
// are given as indexes into the same list. A core is stored before its children, so the root ends
// up first in tree->cores.
void add_subtree(qorl_hw_core_tree* tree, const std::vector<core_info>& cores, int index,
                 qorl_hw_core* parent) {
    auto core = std::make_unique<qorl_hw_core>();
    // The core only borrows the backend; the tree holds the owning reference. Core handles are
    // therefore usable only as long as their tree exists.
    core->backend = tree->backend.get();
    core->tree = tree;
    core->index = index;
    core->descriptor = cores[index].descriptor;
    core->parent = parent;
    // Taken before the move below empties core. The address stays good when tree->cores grows,
    // because the vector moves the unique_ptrs and not the cores they own.
    qorl_hw_core* self = core.get();
    tree->cores.push_back(std::move(core));
    if (parent != nullptr) {
        parent->children.push_back(self);
    }
    for (int child : cores[index].children) {
        add_subtree(tree, cores, child, self);
    }
}

// Gathers matching descendants depth first, parents before their children. The starting core
// itself is not tested, and a match is still searched for further matches below it.
void collect(const qorl_hw_core* core, uint16_t hardware_id, std::vector<qorl_hw_core*>& found) {
    for (qorl_hw_core* child : core->children) {
        if (child->descriptor.hardware_id == hardware_id) {
            found.push_back(child);
        }
        collect(child, hardware_id, found);
    }
}

}  // namespace

// Opens the card on first use and returns the same backend from then on. On failure it returns
// null with errno set. Callers get a shared reference, so a backend in use survives
// drop_backend().
std::shared_ptr<backend> current_backend() {
    std::lock_guard guard(backend_mutex);
    if (loaded) {
        return loaded;
    }
    // errno has to be set again here, since other calls may have changed it since the load failed.
    if (load_failed) {
        errno = load_error;
        return nullptr;
    }
    try {
        loaded = sim::card::open();
        return loaded;
    } catch (const sim::description_error& error) {
        // Printed when the load fails; calls answered from the remembered failure return earlier
        // and print nothing.
        std::fprintf(stderr, "qorl-hw: %s\n", error.what());
        load_error = EINVAL;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "qorl-hw: %s\n", error.what());
        load_error = error.code().value() != 0 ? error.code().value() : EIO;
    } catch (const std::bad_alloc&) {
        load_error = ENOMEM;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorl-hw: %s\n", error.what());
        load_error = EIO;
    }
    // Running out of memory may pass, so that failure is not remembered and the next call tries
    // again. Other errors stay until drop_backend().
    load_failed = load_error != ENOMEM;
    errno = load_error;
    return nullptr;
}

// Gives up only this file's reference. Handles that hold the old backend keep it alive and go on
// using it, while the next current_backend() opens a new one. A remembered load failure is
// forgotten too.
void drop_backend() {
    std::lock_guard guard(backend_mutex);
    loaded.reset();
    load_failed = false;
    load_error = 0;
}

// Returns a reference so that the caller can change the counter in place. The array is a local
// static, so it is ready even if the first call comes during static initialization. Kinds must
// have values below count_, which sets its size.
std::atomic<long>& handle_counter(handle_kind kind) {
    static std::atomic<long> counters[static_cast<int>(handle_kind::count_)];
    return counters[static_cast<int>(kind)];
}

const char* handle_kind_name(handle_kind kind) {
    // The position in this table is the numeric value of the kind. A new kind needs its name at
    // the matching place, or the names after it shift.
    static const char* const names[] = {"accelerator",     "accelerator_descriptor",
                                        "filter",          "mmio",
                                        "mmio_descriptor", "tree",
                                        "a2c_stream",      "a2c_stream_descriptor",
                                        "c2a_stream",      "c2a_stream_descriptor",
                                        "shared_mutex",    "core_descriptions",
                                        "core_description"};
    return names[static_cast<int>(kind)];
}

// Returns the errno value with which the named function has to fail, or 0 if it should carry on.
// The unterminated fault is reported through the flag together with 0, because the getter must
// still do its work and only spoil the ending.
int api_fault(const char* function, bool* unterminated) {
    // The usual case, with nothing armed, costs one atomic load. Relaxed order is enough, because
    // the map itself is read only under the mutex.
    if (fault_total.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    std::lock_guard guard(fault_mutex);
    auto it = faults.find(function);
    if (it == faults.end()) {
        return 0;
    }
    int error = it->second.error;
    // Leaving before the countdown means that a call which can't act on this fault does not use it
    // up.
    if (error == QORL_SIM_UNTERMINATED && unterminated == nullptr) {
        return 0;  // only text getters know this fault
    }
    // With count 2, the first call lowers it to 1, the second lowers it to 0 and removes the
    // entry, and the third finds nothing. A count of -1 fails the first test and is never lowered.
    if (it->second.count > 0 && --it->second.count == 0) {
        faults.erase(it);
        fault_total.fetch_sub(1, std::memory_order_relaxed);
    }
    if (error == QORL_SIM_UNTERMINATED) {
        *unterminated = true;
        return 0;
    }
    return error;
}

// Arms a fault for one function name, replacing one already armed for it. The name must start with
// "qorl_hw_", but whether such a function exists is not checked.
int set_api_fault(const char* function, int error, int count) {
    // Count 0 is refused because api_fault() removes an entry only when a positive count drops to
    // 0, so an entry that started at 0 would never run out.
    if (function == nullptr || std::strncmp(function, "qorl_hw_", 8) != 0 || count == 0 ||
        count < -1 || (error <= 0 && error != QORL_SIM_UNTERMINATED)) {
        return fail(EINVAL);
    }
    std::lock_guard guard(fault_mutex);
    // The second member is true only for a new name. Arming the same name again replaces the entry
    // and must leave fault_total alone, or the total would never return to 0.
    if (faults.insert_or_assign(function, fault_entry{error, count}).second) {
        fault_total.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

// Resets the map and its total under one lock, so that set_api_fault() and api_fault() can't
// change one between the two steps.
void clear_api_faults() {
    std::lock_guard guard(fault_mutex);
    faults.clear();
    fault_total.store(0, std::memory_order_relaxed);
}

}  // namespace qorl::hw

using namespace qorl::hw;

namespace {

// Both stream directions have handles of the same shape; these serve either,
// given the accelerator's list of streams of that direction.
using stream_direction = std::vector<stream_info> accelerator_info::*;
// These pointers to members pick the list of one direction inside accelerator_info. The descriptor
// type and the direction are passed separately, so the public functions must pair them correctly.
constexpr stream_direction a2c_streams = &accelerator_info::a2c;
constexpr stream_direction c2a_streams = &accelerator_info::c2a;

// Gives the full number of streams, which a caller can use as the capacity for
// enumerate_streams().
ssize_t count_streams(qorl_hw_accelerator* accelerator, stream_direction direction) {
    if (accelerator == nullptr) {
        return fail(EINVAL);
    }
    return static_cast<ssize_t>(
        (accelerator->backend->accelerators()[accelerator->index].*direction).size());
}

// Fills the buffer with new descriptors that the caller owns, and returns how many were written
// rather than how many exist. With three streams and capacity 2 the result is 2. A null buffer is
// accepted only with capacity 0, which gives 0.
template <typename Descriptor>
ssize_t enumerate_streams(qorl_hw_accelerator* accelerator, const Descriptor** buffer,
                          size_t capacity, stream_direction direction) {
    if (accelerator == nullptr || (buffer == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    return guarded<ssize_t>(-1, [&] {
        const auto& list = accelerator->backend->accelerators()[accelerator->index].*direction;
        size_t filled = 0;
        for (; filled < list.size() && filled < capacity; ++filled) {
            auto* descriptor = new Descriptor();
            descriptor->backend = accelerator->backend;
            descriptor->accelerator = accelerator->index;
            descriptor->index = static_cast<int>(filled);
            // Streams have no separate uid here, so the name serves as both name and uid.
            descriptor->properties = {list[filled].name, static_cast<uint32_t>(filled),
                                      list[filled].name};
            buffer[filled] = descriptor;
        }
        return static_cast<ssize_t>(filled);
    });
}

// The result points into the descriptor and is valid only until the descriptor is put back.
template <typename Descriptor>
const qorl_hw_properties* stream_properties(const Descriptor* descriptor) {
    if (descriptor == nullptr) {
        return fail_null<const qorl_hw_properties>(EINVAL);
    }
    return &descriptor->properties;
}

// A descriptor's or a stream's: both name the stream by accelerator and index.
template <typename Handle>
const stream_info& described_stream(const Handle* handle, stream_direction direction) {
    return (handle->backend->accelerators()[handle->accelerator].*direction)[handle->index];
}

// Works for descriptors and for open streams, since described_stream() needs only the backend,
// accelerator and index members that both have.
template <typename Handle>
int stream_mtu(const Handle* handle, uint32_t* mtu, stream_direction direction) {
    if (handle == nullptr || mtu == nullptr) {
        return fail(EINVAL);
    }
    *mtu = described_stream(handle, direction).mtu;
    return 0;
}

template <typename Descriptor>
int stream_size(const Descriptor* descriptor, uint64_t* size, stream_direction direction) {
    if (descriptor == nullptr || size == nullptr) {
        return fail(EINVAL);
    }
    *size = described_stream(descriptor, direction).size;
    return 0;
}

template <typename Stream, typename Descriptor>
Stream* create_stream(const Descriptor* descriptor, const void* options) {
    // No options are supported, so anything but null is refused instead of being ignored.
    if (descriptor == nullptr || options != nullptr) {
        return fail_null<Stream>(EINVAL);
    }
    return guarded<Stream*>(nullptr, [&] {
        auto* stream = new Stream();
        // The stream takes its own reference to the backend and copies the indexes, so the
        // descriptor may be put back while the stream is in use.
        stream->backend = descriptor->backend;
        stream->accelerator = descriptor->accelerator;
        stream->index = descriptor->index;
        return stream;
    });
}

}  // namespace

// Must be expanded directly in the body of a public function: __func__ supplies the name that
// faults are armed under, and inside a lambda or helper it would be a different one. Placed first,
// it makes an armed fault win over the argument checks.
#define QORL_API_FAULT(failure)                   \
    if (int fault_error_ = api_fault(__func__)) { \
        errno = fault_error_;                     \
        return failure;                           \
    }

extern "C" {

/* ---- Accelerators ---- */

uint64_t qorl_hw_count_accelerators(void) {
    QORL_API_FAULT(0);
    return guarded<uint64_t>(0, [] {
        auto backend = current_backend();
        return backend ? backend->accelerators().size() : 0;
    });
}

namespace {

// Shared by the filtered and the unfiltered function. Neither public function calls the other, so
// a fault armed for one name does not hit calls to the other.
ssize_t enumerate_accelerators(const qorl_hw_filter* filter,
                               const qorl_hw_accelerator_descriptor** buffer, size_t capacity) {
    if (buffer == nullptr && capacity != 0) {
        return fail(EINVAL);
    }
    return guarded<ssize_t>(-1, [&]() -> ssize_t {
        auto backend = current_backend();
        if (!backend) {
            // errno was already set by current_backend().
            return -1;
        }
        const auto& list = backend->accelerators();
        size_t filled = 0;
        // Entries the filter rejects take no room in the buffer. With three accelerators, a filter
        // on index 2 and capacity 1, buffer[0] gets the third accelerator and the result is 1.
        for (size_t a = 0; a < list.size() && filled < capacity; ++a) {
            if (!matches(filter, static_cast<uint32_t>(a), list[a].name)) {
                continue;
            }
            // Owned by a unique_ptr until it is complete, so an exception while the property
            // strings are copied does not leak it.
            auto descriptor = std::make_unique<qorl_hw_accelerator_descriptor>();
            descriptor->backend = backend;
            descriptor->index = static_cast<int>(a);
            descriptor->properties = {list[a].name, static_cast<uint32_t>(a), list[a].uid};
            buffer[filled++] = descriptor.release();
        }
        return static_cast<ssize_t>(filled);
    });
}

}  // namespace

ssize_t qorl_hw_enumerate_accelerators(const qorl_hw_filter* filter,
                                       const qorl_hw_accelerator_descriptor** buffer,
                                       size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_accelerators(filter, buffer, capacity);
}

ssize_t qorl_hw_enumerate_all_accelerators(const qorl_hw_accelerator_descriptor** buffer,
                                           size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_accelerators(nullptr, buffer, capacity);
}

// Ends the caller's ownership of a descriptor from either enumerate function. Null is accepted, as
// delete ignores it.
void qorl_hw_accelerator_put_descriptor(const qorl_hw_accelerator_descriptor* descriptor) {
    delete descriptor;
}

// A new filter has no conditions and matches everything until an index or a name is set.
qorl_hw_filter* qorl_hw_filter_create(void) {
    QORL_API_FAULT(nullptr);
    return guarded<qorl_hw_filter*>(nullptr, [] { return new qorl_hw_filter(); });
}

int qorl_hw_filter_set_index(qorl_hw_filter* filter, uint32_t index) {
    QORL_API_FAULT(-1);
    if (filter == nullptr) {
        return fail(EINVAL);
    }
    filter->index = index;
    return 0;
}

int qorl_hw_filter_set_name(qorl_hw_filter* filter, const char* name) {
    QORL_API_FAULT(-1);
    if (filter == nullptr || name == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        // The text is copied, so the caller's string need not outlive the call. Allocating the
        // copy can throw, which is why this setter is guarded and the index setter is not.
        filter->name = std::string(name);
        return 0;
    });
}

void qorl_hw_filter_destroy(qorl_hw_filter* filter) {
    delete filter;
}

const qorl_hw_properties* qorl_hw_accelerator_get_properties(
    const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (descriptor == nullptr) {
        return fail_null<const qorl_hw_properties>(EINVAL);
    }
    // Points into the descriptor, so the properties must not be used after the descriptor is put
    // back.
    return &descriptor->properties;
}

int qorl_hw_prop_get_name(const qorl_hw_properties* properties, char* buffer, size_t size) {
    bool unterminated = false;
    // Text getters ask for the fault themselves instead of using the macro, because they must pass
    // the unterminated flag on to copy_text().
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (properties == nullptr) {
        return fail(EINVAL);
    }
    return copy_text(properties->name, buffer, size, unterminated);
}

int qorl_hw_prop_get_index(const qorl_hw_properties* properties, uint32_t* index) {
    QORL_API_FAULT(-1);
    if (properties == nullptr || index == nullptr) {
        return fail(EINVAL);
    }
    *index = properties->index;
    return 0;
}

int qorl_hw_prop_get_uid(const qorl_hw_properties* properties, char* buffer, size_t size) {
    bool unterminated = false;
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (properties == nullptr) {
        return fail(EINVAL);
    }
    return copy_text(properties->uid, buffer, size, unterminated);
}

int qorl_hw_accelerator_get_version(const qorl_hw_accelerator_descriptor* descriptor,
                                    qorl_hw_product_version* version) {
    QORL_API_FAULT(-1);
    if (descriptor == nullptr || version == nullptr) {
        return fail(EINVAL);
    }
    *version = descriptor->backend->accelerators()[descriptor->index].version;
    return 0;
}

int qorl_hw_accelerator_count_users(const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(-1);
    if (descriptor == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return descriptor->backend->count_users(descriptor->index); });
}

int qorl_hw_accelerator_reset(const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(-1);
    if (descriptor == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return descriptor->backend->reset_accelerator(descriptor->index); });
}

// Opens the accelerator in the backend and returns a handle to be given back with
// qorl_hw_accelerator_put(). The handle has its own backend reference and does not depend on the
// descriptor afterwards.
qorl_hw_accelerator* qorl_hw_accelerator_get(const qorl_hw_accelerator_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (descriptor == nullptr) {
        return fail_null<qorl_hw_accelerator>(EINVAL);
    }
    return guarded<qorl_hw_accelerator*>(nullptr, [&]() -> qorl_hw_accelerator* {
        auto accelerator = std::make_unique<qorl_hw_accelerator>();
        accelerator->backend = descriptor->backend;
        accelerator->index = descriptor->index;
        // The handle is allocated before the open, so running out of memory can't leave an
        // accelerator open without a handle. If the open fails, the unique_ptr frees the handle
        // and no close is made.
        if (accelerator->backend->open_accelerator(accelerator->index) != 0) {
            return nullptr;
        }
        return accelerator.release();
    });
}

void qorl_hw_accelerator_put(qorl_hw_accelerator* accelerator) {
    if (accelerator == nullptr) {
        return;
    }
    // Closing may change errno. Saving it lets a caller clean up after a failed call and still
    // read the error of that call.
    int saved = errno;
    accelerator->backend->close_accelerator(accelerator->index);
    delete accelerator;
    errno = saved;
}

/* ---- MMIO ---- */

ssize_t qorl_hw_accelerator_count_mmios(qorl_hw_accelerator* accelerator) {
    QORL_API_FAULT(-1);
    if (accelerator == nullptr) {
        return fail(EINVAL);
    }
    return static_cast<ssize_t>(
        accelerator->backend->accelerators()[accelerator->index].mmios.size());
}

namespace {

// Works like enumerate_accelerators() for the MMIO regions of one accelerator: the filter index is
// the position in the mmios list, and the result is the number of descriptors written.
ssize_t enumerate_mmios(qorl_hw_accelerator* accelerator, const qorl_hw_filter* filter,
                        const qorl_hw_mmio_descriptor** buffer, size_t capacity) {
    if (accelerator == nullptr || (buffer == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    return guarded<ssize_t>(-1, [&] {
        const auto& mmios = accelerator->backend->accelerators()[accelerator->index].mmios;
        size_t filled = 0;
        for (size_t m = 0; m < mmios.size() && filled < capacity; ++m) {
            if (!matches(filter, static_cast<uint32_t>(m), mmios[m].name)) {
                continue;
            }
            auto descriptor = std::make_unique<qorl_hw_mmio_descriptor>();
            descriptor->backend = accelerator->backend;
            descriptor->accelerator = accelerator->index;
            descriptor->index = static_cast<int>(m);
            descriptor->properties = {mmios[m].name, static_cast<uint32_t>(m), mmios[m].uid};
            buffer[filled++] = descriptor.release();
        }
        return static_cast<ssize_t>(filled);
    });
}

}  // namespace

ssize_t qorl_hw_accelerator_enumerate_mmios(qorl_hw_accelerator* accelerator,
                                            const qorl_hw_filter* filter,
                                            const qorl_hw_mmio_descriptor** buffer,
                                            size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_mmios(accelerator, filter, buffer, capacity);
}

ssize_t qorl_hw_accelerator_enumerate_all_mmios(qorl_hw_accelerator* accelerator,
                                                const qorl_hw_mmio_descriptor** buffer,
                                                size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_mmios(accelerator, nullptr, buffer, capacity);
}

void qorl_hw_mmio_put_descriptor(const qorl_hw_mmio_descriptor* descriptor) {
    delete descriptor;
}

const qorl_hw_properties* qorl_hw_mmio_descriptor_get_properties(
    const qorl_hw_mmio_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (descriptor == nullptr) {
        return fail_null<const qorl_hw_properties>(EINVAL);
    }
    return &descriptor->properties;
}

// Makes a handle that holds only the backend reference and two indexes; the region's details are
// looked up in the backend when needed. The descriptor may be put back afterwards.
qorl_hw_mmio* qorl_hw_mmio_create(const qorl_hw_mmio_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (descriptor == nullptr) {
        return fail_null<qorl_hw_mmio>(EINVAL);
    }
    return guarded<qorl_hw_mmio*>(nullptr, [&] {
        auto* mmio = new qorl_hw_mmio();
        mmio->backend = descriptor->backend;
        mmio->accelerator = descriptor->accelerator;
        mmio->index = descriptor->index;
        return mmio;
    });
}

void qorl_hw_mmio_destroy(qorl_hw_mmio* mmio) {
    delete mmio;
}

// Builds a new descriptor from the backend's list on each call. The caller owns it and must
// release it with qorl_hw_mmio_put_descriptor().
const qorl_hw_mmio_descriptor* qorl_hw_mmio_get_descriptor(qorl_hw_mmio* mmio) {
    QORL_API_FAULT(nullptr);
    if (mmio == nullptr) {
        return fail_null<const qorl_hw_mmio_descriptor>(EINVAL);
    }
    return guarded<const qorl_hw_mmio_descriptor*>(nullptr, [&] {
        const auto& info = mmio->backend->accelerators()[mmio->accelerator].mmios[mmio->index];
        auto* descriptor = new qorl_hw_mmio_descriptor();
        descriptor->backend = mmio->backend;
        descriptor->accelerator = mmio->accelerator;
        descriptor->index = mmio->index;
        descriptor->properties = {info.name, static_cast<uint32_t>(mmio->index), info.uid};
        return descriptor;
    });
}

/* ---- Core tree ---- */

qorl_hw_core_tree* qorl_hw_enumerate_cores(qorl_hw_mmio* mmio) {
    QORL_API_FAULT(nullptr);
    if (mmio == nullptr) {
        return fail_null<qorl_hw_core_tree>(EINVAL);
    }
    return guarded<qorl_hw_core_tree*>(nullptr, [&] {
        auto tree = std::make_unique<qorl_hw_core_tree>();
        // Must be set before add_subtree(), which copies the raw backend pointer into the cores;
        // otherwise valid_core() would refuse them. As the tree has its own reference, it can
        // outlive the MMIO handle.
        tree->backend = mmio->backend;
        int root = mmio->backend->accelerators()[mmio->accelerator].mmios[mmio->index].root;
        // The root's null parent is what ends a walk upwards. If building throws, the unique_ptr
        // frees the part of the tree made so far.
        add_subtree(tree.get(), mmio->backend->cores(), root, nullptr);
        return tree.release();
    });
}

// Also frees the cores, so pointers obtained from this tree through root, parent, child or
// enumerate calls become invalid.
void qorl_hw_destroy_tree(qorl_hw_core_tree* tree) {
    delete tree;
}

qorl_hw_core* qorl_hw_core_tree_get_root(qorl_hw_core_tree* tree) {
    QORL_API_FAULT(nullptr);
    if (tree == nullptr || tree->cores.empty()) {
        return fail_null<qorl_hw_core>(EINVAL);
    }
    // The front element is the root because add_subtree() stores a core before its children.
    return tree->cores.front().get();
}

const qorl_hw_core_descriptor* qorl_hw_core_get_descriptor(const qorl_hw_core* core) {
    if (!valid_core(core)) {
        return fail_null<const qorl_hw_core_descriptor>(EINVAL);
    }
    return &core->descriptor;
}

qorl_hw_core* qorl_hw_core_get_parent(const qorl_hw_core* core) {
    QORL_API_FAULT(nullptr);
    if (!valid_core(core)) {
        return fail_null<qorl_hw_core>(EINVAL);
    }
    // Null for the root, and errno is left alone in that case, which sets it apart from a failure.
    return core->parent;
}

int qorl_hw_core_count_children(const qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return static_cast<int>(core->children.size());
}

qorl_hw_core* qorl_hw_core_get_child(const qorl_hw_core* core, size_t index) {
    QORL_API_FAULT(nullptr);
    if (!valid_core(core)) {
        return fail_null<qorl_hw_core>(EINVAL);
    }
    if (index >= core->children.size()) {
        return fail_null<qorl_hw_core>(ERANGE);
    }
    return core->children[index];
}

// Returns the total number of children even if fewer were written. With five children and capacity
// 2, two are stored and the result is 5. A null buffer with capacity 0 just asks for the number.
int qorl_hw_core_get_children(const qorl_hw_core* core, qorl_hw_core** children, size_t capacity) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || (children == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    for (size_t i = 0; i < core->children.size() && i < capacity; ++i) {
        children[i] = core->children[i];
    }
    return static_cast<int>(core->children.size());
}

int qorl_hw_core_get_base_address(const qorl_hw_core* core, uint64_t* address) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || address == nullptr) {
        return fail(EINVAL);
    }
    *address = core->backend->cores()[core->index].base;
    return 0;
}

uint64_t qorl_hw_core_get_address_space_size(const qorl_hw_core* core) {
    QORL_API_FAULT(0);
    if (!valid_core(core)) {
        // The result is unsigned, so fail() with its -1 does not fit; 0 together with errno marks
        // the failure.
        errno = EINVAL;
        return 0;
    }
    return core->backend->cores()[core->index].size;
}

int qorl_hw_core_get_product_version(const qorl_hw_core* core, qorl_hw_product_version* version) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || version == nullptr) {
        return fail(EINVAL);
    }
    *version = core->backend->cores()[core->index].version;
    return 0;
}

int qorl_hw_product_version_print(const qorl_hw_product_version* version, char* buffer,
                                  size_t size) {
    QORL_API_FAULT(-1);
    if (version == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    // As with snprintf, the result is the full length without the terminator, even if the text was
    // cut. Version 1.10.3 gives 6 and needs a buffer of 7 bytes. The braces make the compiler
    // reject a field type that doesn't fit in unsigned.
    return std::snprintf(buffer, size, "%u.%u.%u", unsigned{version->major},
                         unsigned{version->minor}, unsigned{version->patch});
}

// Finds descendants of the core by hardware id at any depth, in the order of collect(), without
// the core itself. The result is the number found, which may exceed both the capacity and the
// number written.
int qorl_hw_core_enumerate(qorl_hw_core* core, uint16_t hardware_id, qorl_hw_core** buffer,
                           size_t capacity) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || (buffer == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        std::vector<qorl_hw_core*> found;
        collect(core, hardware_id, found);
        for (size_t i = 0; i < found.size() && i < capacity; ++i) {
            buffer[i] = found[i];
        }
        return static_cast<int>(found.size());
    });
}

int qorl_hw_core_lock(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    // Differs from qorl_hw_core_try_lock() only in the flag, which is false there.
    return core->backend->lock_core(core->index, true);
}

int qorl_hw_core_try_lock(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return core->backend->lock_core(core->index, false);
}

int qorl_hw_core_unlock(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return core->backend->unlock_core(core->index);
}

int qorl_hw_core_reset(qorl_hw_core* core) {
    QORL_API_FAULT(-1);
    if (!valid_core(core)) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return core->backend->reset_core(core->index); });
}

/* ---- Registers ---- */

int qorl_hw_read(qorl_hw_core* core, const qorl_hw_register_description* description,
                 uint64_t* value) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || description == nullptr || value == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return core->backend->read(core->index, *description, *value); });
}

int qorl_hw_write(qorl_hw_core* core, const qorl_hw_register_description* description,
                  uint64_t value) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || description == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] { return core->backend->write(core->index, *description, value); });
}

// Reads the register until it holds the value or the time is up. A failed read ends the wait at
// once with -1 and is not retried.
int qorl_hw_poll_until_equal_to(qorl_hw_core* core, const qorl_hw_register_description* description,
                                uint64_t value, uint32_t timeout_ms) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || description == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        uint64_t start = raw_ms();
        for (;;) {
            uint64_t current = 0;
            if (core->backend->read(core->index, *description, current) != 0) {
                return -1;
            }
            if (current == value) {
                return 0;
            }
            // Tested after the read, so the register is read at least once. With a timeout of 0,
            // one read that doesn't match fails with ETIMEDOUT straight away.
            if (raw_ms() - start >= timeout_ms) {
                return fail(ETIMEDOUT);
            }
            // Pauses 20,000 ns, or 20 microseconds, between reads so that the loop doesn't keep a
            // processor busy.
            timespec pause{0, 20000};
            nanosleep(&pause, nullptr);
        }
    });
}

// Selects a page after checking it against the page count read from the core. The flag register is
// optional, and null skips it.
int qorl_hw_change_page(qorl_hw_core* core, const qorl_hw_register_description* page_count,
                        const qorl_hw_register_description* page_select,
                        const qorl_hw_register_description* page_flag, uint16_t page) {
    QORL_API_FAULT(-1);
    if (!valid_core(core) || page_count == nullptr || page_select == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        uint64_t count = 0;
        if (core->backend->read(core->index, *page_count, count) != 0) {
            return -1;
        }
        // Pages count from 0: with a count of 4, page 3 is accepted and page 4 fails with ERANGE.
        // The check comes before the first write, so a refused page leaves the selection as it
        // was.
        if (page >= count) {
            return fail(ERANGE);
        }
        if (core->backend->write(core->index, *page_select, page) != 0) {
            return -1;
        }
        // Written after the selection. If this write fails, the call returns -1 although the page
        // register has already been written.
        if (page_flag != nullptr && core->backend->write(core->index, *page_flag, 1) != 0) {
            return -1;
        }
        return 0;
    });
}

// Reads a text through a pair of registers: the chunk number goes into index, then data yields the
// next characters. It stops at the first zero byte, a failed access or a full buffer.
int qorl_hw_read_str(qorl_hw_core* core, const qorl_hw_register_description* index,
                     const qorl_hw_register_description* data, char* buffer, size_t size) {
    bool unterminated = false;
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (!valid_core(core) || index == nullptr || data == nullptr || buffer == nullptr ||
        size == 0 || data->width % 8 != 0) {
        return fail(EINVAL);
    }
    // If accessing the first chunk throws, the caller still finds an empty string.
    buffer[0] = '\0';
    return guarded(-1, [&] {
        size_t length = 0;
        for (uint64_t chunk = 0;; ++chunk) {
            uint64_t word = 0;
            // The order matters, since the index write chooses what the data read returns. On
            // failure the characters gathered so far are terminated and kept.
            if (core->backend->write(core->index, *index, chunk) != 0 ||
                core->backend->read(core->index, *data, word) != 0) {
                buffer[length] = '\0';
                return -1;
            }
            for (unsigned b = 0; b < data->width / 8u; ++b) {
                // The lowest byte comes first. A 32-bit word 0x00636261 yields 'a', 'b', 'c' and
                // then the zero that ends the text.
                char c = static_cast<char>((word >> (8 * b)) & 0xff);
                if (c == '\0') {
                    buffer[length] = '\0';
                    return 0;
                }
                // Reached only for a character that is not zero, so a text that just fits
                // succeeds. With size 4, "abc" ends normally, while the 'd' of "abcd" finds length
                // 3 and fails with ERANGE, leaving "abc".
                if (length + 1 == size) {
                    if (unterminated) {
                        // The simulated fault uses the last byte for text and reports success. It
                        // shows only when the text is too long for the buffer; a shorter one is
                        // still terminated.
                        buffer[length] = c;
                        return 0;
                    }
                    buffer[length] = '\0';
                    return fail(ERANGE);  // the text goes on beyond the buffer
                }
                buffer[length++] = c;
            }
        }
    });
}

/* ---- Streams ---- */

ssize_t qorl_hw_accelerator_count_a2c_streams(qorl_hw_accelerator* accelerator) {
    QORL_API_FAULT(-1);
    return count_streams(accelerator, a2c_streams);
}

ssize_t qorl_hw_accelerator_count_c2a_streams(qorl_hw_accelerator* accelerator) {
    QORL_API_FAULT(-1);
    return count_streams(accelerator, c2a_streams);
}

ssize_t qorl_hw_accelerator_enumerate_all_a2c_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_a2c_stream_descriptor** buffer,
                                                      size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_streams(accelerator, buffer, capacity, a2c_streams);
}

ssize_t qorl_hw_accelerator_enumerate_all_c2a_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_c2a_stream_descriptor** buffer,
                                                      size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_streams(accelerator, buffer, capacity, c2a_streams);
}

void qorl_hw_a2c_stream_put_descriptor(const qorl_hw_a2c_stream_descriptor* descriptor) {
    delete descriptor;
}

void qorl_hw_c2a_stream_put_descriptor(const qorl_hw_c2a_stream_descriptor* descriptor) {
    delete descriptor;
}

const qorl_hw_properties* qorl_hw_a2c_stream_descriptor_get_properties(
    const qorl_hw_a2c_stream_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    return stream_properties(descriptor);
}

int qorl_hw_a2c_stream_descriptor_get_mtu(const qorl_hw_a2c_stream_descriptor* descriptor,
                                          uint32_t* mtu) {
    QORL_API_FAULT(-1);
    return stream_mtu(descriptor, mtu, a2c_streams);
}

int qorl_hw_a2c_stream_descriptor_get_size(const qorl_hw_a2c_stream_descriptor* descriptor,
                                           uint64_t* size) {
    QORL_API_FAULT(-1);
    return stream_size(descriptor, size, a2c_streams);
}

namespace {

// Fetches the whole set of counters and returns the one chosen by member. Each getter call fetches
// anew, so values from two calls may belong to different moments. If the fetch fails, the caller's
// count is left untouched.
int a2c_counter(const qorl_hw_a2c_stream_descriptor* descriptor, uint32_t* count,
                uint32_t stream_counters::*member) {
    if (descriptor == nullptr || count == nullptr) {
        return fail(EINVAL);
    }
    stream_counters counters;
    if (descriptor->backend->a2c_counters(descriptor->accelerator, descriptor->index, counters) !=
        0) {
        return -1;
    }
    *count = counters.*member;
    return 0;
}

}  // namespace

int qorl_hw_a2c_stream_descriptor_get_packet_count(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::packets);
}

int qorl_hw_a2c_stream_descriptor_get_backpressure(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::backpressure);
}

int qorl_hw_a2c_stream_descriptor_get_fifo_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                  uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::fifo_errors);
}

int qorl_hw_a2c_stream_descriptor_get_truncated_count(
    const qorl_hw_a2c_stream_descriptor* descriptor, uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::truncated);
}

int qorl_hw_a2c_stream_descriptor_get_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                             uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::errors);
}

const qorl_hw_properties* qorl_hw_c2a_stream_descriptor_get_properties(
    const qorl_hw_c2a_stream_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    return stream_properties(descriptor);
}

int qorl_hw_c2a_stream_descriptor_get_mtu(const qorl_hw_c2a_stream_descriptor* descriptor,
                                          uint32_t* mtu) {
    QORL_API_FAULT(-1);
    return stream_mtu(descriptor, mtu, c2a_streams);
}

int qorl_hw_c2a_stream_descriptor_get_size(const qorl_hw_c2a_stream_descriptor* descriptor,
                                           uint64_t* size) {
    QORL_API_FAULT(-1);
    return stream_size(descriptor, size, c2a_streams);
}

qorl_hw_a2c_stream* qorl_hw_a2c_stream_create(const qorl_hw_a2c_stream_descriptor* descriptor,
                                              const void* options) {
    QORL_API_FAULT(nullptr);
    return create_stream<qorl_hw_a2c_stream>(descriptor, options);
}

void qorl_hw_a2c_stream_destroy(qorl_hw_a2c_stream* stream) {
    delete stream;
}

qorl_hw_c2a_stream* qorl_hw_c2a_stream_create(const qorl_hw_c2a_stream_descriptor* descriptor,
                                              const void* options) {
    QORL_API_FAULT(nullptr);
    return create_stream<qorl_hw_c2a_stream>(descriptor, options);
}

void qorl_hw_c2a_stream_destroy(qorl_hw_c2a_stream* stream) {
    delete stream;
}

// Takes the waiting messages from the backend and passes them one by one to the callback on the
// calling thread. Returns the count from take(), with 0 or a negative value meaning that no
// callback was made.
int qorl_hw_a2c_stream_poll_once(qorl_hw_a2c_stream* stream, qorl_hw_a2c_callback callback,
                                 void* opaque) {
    QORL_API_FAULT(-1);
    if (stream == nullptr || callback == nullptr) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        // The buffer is taken out so that a callback may poll again.
        std::vector<uint8_t> messages = std::move(stream->buffer);
        // clear() drops the old messages but keeps the storage, so repeated polls can usually do
        // without a new allocation.
        messages.clear();
        int count = stream->backend->take(stream->accelerator, stream->index, messages);
        if (count <= 0) {
            // Puts the storage back even if nothing arrived, so the next poll can reuse it.
            stream->buffer = std::move(messages);
            return count;
        }
        size_t at = 0;
        // Each message is a 4-byte size followed by that many bytes. A 5-byte message at offset 0
        // has its data at offset 4, and the next size starts at offset 9.
        while (at + 4 <= messages.size()) {
            uint32_t size = 0;
            // Copied bytewise because a size can start at any offset, as after the 5-byte message,
            // and need not be aligned for a uint32_t.
            std::memcpy(&size, messages.data() + at, 4);
            // The data pointer leads into the reused buffer, so a callback that needs the bytes
            // later must copy them.
            callback(messages.data() + at + 4, size, opaque);
            at += 4 + size;
        }
        // The stream is touched again after the last callback, so a callback must not destroy it.
        // Storage left there by a nested poll is replaced by this one.
        stream->buffer = std::move(messages);
        return count;
    });
}

int qorl_hw_c2a_stream_send_io_vec(qorl_hw_c2a_stream* stream, const qorl_hw_io_vec* vector,
                                   size_t count) {
    QORL_API_FAULT(-1);
    // A null vector is accepted with count 0, and such an empty send still goes to the backend.
    if (stream == nullptr || (vector == nullptr && count != 0)) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        return stream->backend->send(stream->accelerator, stream->index, vector, count);
    });
}

int qorl_hw_c2a_stream_get_mtu(qorl_hw_c2a_stream* stream, uint32_t* mtu) {
    QORL_API_FAULT(-1);
    return stream_mtu(stream, mtu, c2a_streams);
}

/* ---- Named shared mutexes ---- */

qorl_hw_shared_mutex* qorl_hw_shared_mutex_create(const char* name) {
    QORL_API_FAULT(nullptr);
    if (name == nullptr) {
        return fail_null<qorl_hw_shared_mutex>(EINVAL);
    }
    return guarded<qorl_hw_shared_mutex*>(nullptr, [&]() -> qorl_hw_shared_mutex* {
        auto backend = current_backend();
        if (!backend) {
            return nullptr;
        }
        int slot = backend->mutex_open(name);
        // A negative slot means the open failed. The handle is allocated only after this check.
        if (slot < 0) {
            return nullptr;
        }
        auto* mutex = new qorl_hw_shared_mutex();
        mutex->backend = backend;
        mutex->slot = slot;
        return mutex;
    });
}

int qorl_hw_shared_mutex_lock(qorl_hw_shared_mutex* mutex) {
    QORL_API_FAULT(-1);
    if (mutex == nullptr) {
        return fail(EINVAL);
    }
    return mutex->backend->mutex_lock(mutex->slot, true);
}

// Makes the same backend call as qorl_hw_shared_mutex_lock(), with false in place of true, and
// returns its result unchanged.
int qorl_hw_shared_mutex_trylock(qorl_hw_shared_mutex* mutex) {
    QORL_API_FAULT(-1);
    if (mutex == nullptr) {
        return fail(EINVAL);
    }
    return mutex->backend->mutex_lock(mutex->slot, false);
}

int qorl_hw_shared_mutex_unlock(qorl_hw_shared_mutex* mutex) {
    QORL_API_FAULT(-1);
    if (mutex == nullptr) {
        return fail(EINVAL);
    }
    return mutex->backend->mutex_unlock(mutex->slot);
}

void qorl_hw_shared_mutex_destroy(qorl_hw_shared_mutex* mutex) {
    delete mutex;
}

}  // extern "C"

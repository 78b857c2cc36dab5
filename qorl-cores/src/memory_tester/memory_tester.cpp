// Memory tester component: one handle over one tester core, the testers
// below a parent found and made in one call, the parameters, start, stop and
// the results.
#include "qorl/cores_c/memory_tester.h"

#include <cerrno>
#include <cstdlib>

#include "cores/qorl_memory_tester_v2_0/qorl_memory_tester_v2_0.h"
#include "frame.h"
#include "hardware_ids.h"

using qorl::cores::fail;
using driver_t = qorl_hw_qorl_memory_tester_v2_0;

struct qorl_memory_tester {
    // Held by value, so one allocation covers handle and driver, and destroying the tester is a
    // single free that leaves the core itself alone.
    driver_t driver;
};

namespace {

constexpr const char* unlock_message = "Failed to unlock MEMORY_TESTER core: %s";
constexpr uint32_t command_timeout_ms = 1000;

// Start and stop share this path: the driver call runs with the core locked, and the one-second
// limit is passed on to it.
int command(qorl_memory_tester* tester, int (*run)(const driver_t*, uint32_t)) {
    if (tester == nullptr) {
        return fail(EINVAL);
    }
    const driver_t* driver = &tester->driver;
    return qorl::cores::locked_core(driver->core, unlock_message,
                                    [&] { return run(driver, command_timeout_ms); });
}

// Turns a one-byte driver flag into a bool. The caller's value is written only after a successful
// read, so on -1 it is unchanged.
int read_bit(const qorl_memory_tester* tester, int (*getter)(const driver_t*, uint8_t*),
             bool* out) {
    if (out == nullptr) {
        return fail(EINVAL);
    }
    uint8_t value = 0;
    if (qorl::cores::read_from_driver(tester, getter, &value) != 0) {
        return -1;
    }
    *out = value != 0;
    return 0;
}

// Undoes what an enumeration made before it failed: the caller cannot tell
// which slots were filled, so none may stay.
void destroy_made(qorl_memory_tester** testers, size_t made) {
    // Saved because destroying the testers may change errno, and the caller should see why the
    // enumeration failed.
    const int error = errno;
    for (size_t i = 0; i < made; ++i) {
        qorl_memory_tester_destroy(testers[i]);
        testers[i] = nullptr;
    }
    errno = error;
}

}  // namespace

extern "C" {

qorl_memory_tester* qorl_memory_tester_create(qorl_hw_core* core) {
    driver_t driver{};
    // Opened into a local first, so a core that the driver refuses costs no allocation and needs
    // no cleanup.
    if (!qorl_hw_qorl_memory_tester_v2_0_open(&driver, core)) {
        errno = EINVAL;
        return nullptr;
    }
    auto* tester = static_cast<qorl_memory_tester*>(std::calloc(1, sizeof(qorl_memory_tester)));
    if (tester == nullptr) {
        return nullptr;
    }
    tester->driver = driver;
    return tester;
}

void qorl_memory_tester_destroy(qorl_memory_tester* tester) {
    std::free(tester);
}

// The result is the number of testers below the parent, which may exceed capacity: with 5 cores
// and room for 3, three slots are filled and 5 is returned. The caller owns the testers made and
// destroys each one.
int64_t qorl_memory_tester_enumerate(qorl_hw_core* parent, qorl_memory_tester** testers,
                                     size_t capacity) {
    if (parent == nullptr || (testers == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    const uint16_t kind = qorl::cores::hardware_ids::qorl_memory_tester_v2;
    const int count = qorl_hw_core_enumerate(parent, kind, nullptr, 0);
    if (count < 0) {
        return -1;
    }
    // A capacity of 0 makes this a pure count, for which testers may be null.
    if (count == 0 || capacity == 0) {
        return count;
    }
    size_t wanted = static_cast<size_t>(count) < capacity ? static_cast<size_t>(count) : capacity;
    auto** cores = static_cast<qorl_hw_core**>(std::calloc(wanted, sizeof(qorl_hw_core*)));
    if (cores == nullptr) {
        return -1;
    }
    const int listed = qorl_hw_core_enumerate(parent, kind, cores, wanted);
    if (listed < 0) {
        std::free(cores);
        return -1;
    }
    // The second listing may find fewer cores than the first. Entries past its count are still
    // null from calloc, so no tester is made from them.
    if (static_cast<size_t>(listed) < wanted) {
        wanted = static_cast<size_t>(listed);
    }
    for (size_t i = 0; i < wanted; ++i) {
        testers[i] = qorl_memory_tester_create(cores[i]);
        if (testers[i] == nullptr) {
            // Slot i is already null, so only the i testers before it are undone.
            destroy_made(testers, i);
            // destroy_made keeps the errno of the failed create, and it is saved again here across
            // the free of the core list.
            const int error = errno;
            std::free(cores);
            errno = error;
            return -1;
        }
    }
    std::free(cores);
    return count;
}

int qorl_memory_tester_set_parameters(qorl_memory_tester* tester,
                                      const qorl_memory_tester_parameters* parameters) {
    if (tester == nullptr || parameters == nullptr) {
        return fail(EINVAL);
    }
    // The two access modes are one-bit switches: any other value is refused
    // before anything reaches the core, so that no half-written set remains.
    if (parameters->random_access > 1 || parameters->random_byte_access > 1) {
        return fail(ERANGE);
    }
    const driver_t* driver = &tester->driver;
    // tests packs a range: the low four bits are the first test and the bits above them the last,
    // so 0x52 sets first 2 and last 5. The chain stops at the first write that fails, and the
    // values written before it stay in the core.
    if (qorl_hw_qorl_memory_tester_v2_0_set_first_test(driver, parameters->tests & 0x0f) != 0 ||
        qorl_hw_qorl_memory_tester_v2_0_set_last_test(driver, parameters->tests >> 4) != 0 ||
        qorl_hw_qorl_memory_tester_v2_0_set_loops(driver, parameters->loops) != 0 ||
        qorl_hw_qorl_memory_tester_v2_0_set_random_access(driver, parameters->random_access != 0) !=
            0 ||
        qorl_hw_qorl_memory_tester_v2_0_set_random_byte_access(
            driver, parameters->random_byte_access != 0) != 0) {
        return -1;
    }
    return 0;
}

int qorl_memory_tester_start(qorl_memory_tester* tester) {
    return command(tester, qorl_hw_qorl_memory_tester_v2_0_start);
}

int qorl_memory_tester_stop(qorl_memory_tester* tester) {
    return command(tester, qorl_hw_qorl_memory_tester_v2_0_stop);
}

int qorl_memory_tester_clear_error(qorl_memory_tester* tester) {
    if (tester == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_qorl_memory_tester_v2_0_clear_error(&tester->driver);
}

int qorl_memory_tester_is_done(const qorl_memory_tester* tester, bool* done) {
    return read_bit(tester, qorl_hw_qorl_memory_tester_v2_0_get_done, done);
}

int qorl_memory_tester_has_failed(const qorl_memory_tester* tester, bool* failed) {
    return read_bit(tester, qorl_hw_qorl_memory_tester_v2_0_get_failed, failed);
}

int qorl_memory_tester_get_last_fail(const qorl_memory_tester* tester, uint8_t* test) {
    return qorl::cores::read_from_driver(tester, qorl_hw_qorl_memory_tester_v2_0_get_last_fail,
                                         test);
}

int64_t qorl_memory_tester_get_fail_count(const qorl_memory_tester* tester) {
    if (tester == nullptr) {
        return fail(EINVAL);
    }
    uint32_t value = 0;
    if (qorl_hw_qorl_memory_tester_v2_0_get_fail_count(&tester->driver, &value) != 0) {
        return -1;
    }
    // The full 32-bit range fits the signed 64-bit result, so a count of 0xffffffff comes back as
    // 4294967295 and not as -1.
    return value;
}

}  // extern "C"

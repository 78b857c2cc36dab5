// Stream test point component: one handle over one test point core; reads
// and the drop mode go without the lock, each injection holds it from the
// count write to the end of its wait.
#include "qorl/cores_c/test_point.h"

#include <cerrno>
#include <cstdlib>

#include "cores/avl_st_test_point_0/avl_st_test_point_0.h"
#include "frame.h"

using qorl::cores::fail;
using counter = qorl_hw_avl_st_test_point_0_counter;
using injection = qorl_hw_avl_st_test_point_0_injection;

// One handle over one opened core. The read helpers and the drop mode setters pass the driver's
// address straight to the register functions, while inject also takes the driver's core for
// locking and the time-out for its wait.
struct qorl_test_point {
    qorl_hw_avl_st_test_point_0 driver;
    // Kept in 64 bits but narrowed to 32 in inject, so a value above UINT32_MAX would lose its
    // high bits there; the 500 set at creation fits.
    uint64_t timeout_ms;
};

namespace {

constexpr const char* unlock_message = "Failed to unlock TEST_POINT core: %s";
constexpr uint64_t injection_timeout_ms = 500;

// Reads into a local first, so the caller's count keeps its old value when the driver read fails.
int read_counter(const qorl_test_point* test_point, counter which, uint32_t* count) {
    if (test_point == nullptr || count == nullptr) {
        return fail(EINVAL);
    }
    uint32_t value = 0;
    if (qorl_hw_avl_st_test_point_0_get_counter(&test_point->driver, which, &value) != 0) {
        return -1;
    }
    *count = value;
    return 0;
}

// A one-bit flag as 0 or 1, -1 on a failed read; getter(driver, &value).
template <typename Getter>
int read_flag(const qorl_test_point* test_point, Getter getter) {
    if (test_point == nullptr) {
        return fail(EINVAL);
    }
    // A whole byte is read and any non-zero value collapses to 1: a raw 4 is returned as 1. That
    // keeps the two flag results apart from the -1 of a failed read.
    uint8_t value = 0;
    if (getter(&test_point->driver, &value) != 0) {
        return -1;
    }
    return value != 0 ? 1 : 0;
}

// The ready getter takes three arguments, while read_flag calls its getter with two. The lambda
// carries which along to bridge that, and read_flag still does the null check before the lambda
// runs.
int read_ready(const qorl_test_point* test_point, injection which) {
    return read_flag(test_point,
                     [which](const qorl_hw_avl_st_test_point_0* driver, uint8_t* value) {
                         return qorl_hw_avl_st_test_point_0_get_ready(driver, which, value);
                     });
}

// The count goes to the driver unchanged, zero included; the only check made here is on the
// handle.
int inject(qorl_test_point* test_point, injection which, uint16_t count) {
    if (test_point == nullptr) {
        return fail(EINVAL);
    }
    const qorl_hw_avl_st_test_point_0* driver = &test_point->driver;
    const auto timeout = static_cast<uint32_t>(test_point->timeout_ms);
    // The wait is part of the locked step, so another caller needing this core's lock may be held
    // up for as long as the injection waits. Moving the wait out would let a second injection
    // start before the first has ended.
    return qorl::cores::locked_core(driver->core, unlock_message, [&] {
        return qorl_hw_avl_st_test_point_0_inject(driver, which, count, timeout);
    });
}

}  // namespace

extern "C" {

qorl_test_point* qorl_test_point_create(qorl_hw_core* core) {
    auto* test_point =
        qorl::cores::create_opened<qorl_test_point>(core, qorl_hw_avl_st_test_point_0_open);
    // The time-out is set only on a handle that was really made; a null result goes back to the
    // caller as it is.
    if (test_point != nullptr) {
        test_point->timeout_ms = injection_timeout_ms;
    }
    return test_point;
}

// A null handle is accepted, since free ignores it. Only the handle's memory is released: drop
// mode, if enabled, is not switched off here.
void qorl_test_point_destroy(qorl_test_point* test_point) {
    std::free(test_point);
}

int qorl_test_point_get_packet_count(const qorl_test_point* test_point, uint32_t* count) {
    return read_counter(test_point, counter::packets, count);
}

int qorl_test_point_get_bytes_count(const qorl_test_point* test_point, uint32_t* count) {
    return read_counter(test_point, counter::bytes, count);
}

int qorl_test_point_get_error_count(const qorl_test_point* test_point, uint32_t* count) {
    return read_counter(test_point, counter::errors, count);
}

int qorl_test_point_get_drop_count(const qorl_test_point* test_point, uint32_t* count) {
    return read_counter(test_point, counter::drops, count);
}

int qorl_test_point_get_link_loss_count(const qorl_test_point* test_point, uint32_t* count) {
    return read_counter(test_point, counter::link_losses, count);
}

// Three results are possible, so compare with 1 rather than testing for truth: -1 from a null
// handle or failed read would count as true.
int qorl_test_point_is_drop_mode_enabled(const qorl_test_point* test_point) {
    return read_flag(test_point, qorl_hw_avl_st_test_point_0_get_drop_mode);
}

// One driver call without the core lock, so it does not wait for an injection in progress.
int qorl_test_point_enable_drop_mode(qorl_test_point* test_point) {
    if (test_point == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_avl_st_test_point_0_set_drop_mode(&test_point->driver, true);
}

int qorl_test_point_disable_drop_mode(qorl_test_point* test_point) {
    if (test_point == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_avl_st_test_point_0_set_drop_mode(&test_point->driver, false);
}

int qorl_test_point_get_link_status(const qorl_test_point* test_point) {
    return read_flag(test_point, qorl_hw_avl_st_test_point_0_get_link_status);
}

int qorl_test_point_is_ready_to_drop(const qorl_test_point* test_point) {
    return read_ready(test_point, injection::drops);
}

int qorl_test_point_is_ready_to_backpressure(const qorl_test_point* test_point) {
    return read_ready(test_point, injection::backpressure);
}

// Holds the actual read; qorl_test_point_is_ready_to_generate_errors forwards here, so a change
// made in this function reaches both names.
int qorl_test_is_ready_to_generate_errors(const qorl_test_point* test_point) {
    return read_ready(test_point, injection::errors);
}

int qorl_test_point_is_ready_to_generate_errors(const qorl_test_point* test_point) {
    return qorl_test_is_ready_to_generate_errors(test_point);
}

// The three generate calls differ only in the injection kind they hand to inject. The count is 16
// bits wide, so one call can ask for at most 65535.
int qorl_test_point_generate_drops(qorl_test_point* test_point, uint16_t count) {
    return inject(test_point, injection::drops, count);
}

int qorl_test_point_generate_backpressure(qorl_test_point* test_point, uint16_t count) {
    return inject(test_point, injection::backpressure, count);
}

int qorl_test_point_generate_errors(qorl_test_point* test_point, uint16_t count) {
    return inject(test_point, injection::errors, count);
}

}  // extern "C"

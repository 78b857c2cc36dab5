// Transceiver cages: one handle a cage, each access under the controller's
// lock with the cage's page selected, since the two windows are shared by
// all cages.
#include "qorl/cores_c/transceiver.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/register_field.h"
#include "cores/sfp_controller_0/sfp_controller_0.h"
#include "frame.h"
#include "hardware_ids.h"
#include "utils/utils.h"

using qorl::cores::fail;
namespace controller = qorl::cores::sfp_controller_0;
using controller::line;

// The core is the controller found by the search at creation, not necessarily the one the caller
// passed in. Both counts are read once at that time and then serve as the index bounds for cage
// handles.
struct qorl_transceiver {
    qorl_hw_core* core;
    uint8_t qsfp_count;
    uint8_t sfp_count;
};

// Every register access goes through the transceiver pointer to reach the core, so the transceiver
// has to outlive the cage handle.
struct qorl_sfp {
    const qorl_transceiver* transceiver;  // not owned
    uint8_t index;
};

// Holds the same fields as qorl_sfp but stays a separate type, because the type of the handle is
// what picks the select overload inside on_cage.
struct qorl_qsfp {
    const qorl_transceiver* transceiver;  // not owned
    uint8_t index;
};

namespace {

constexpr const char* unlock_message = "Failed to unlock spf_controller core: %s";

// The two overloads let on_cage serve both kinds of cage: SFP 0 and QSFP 0 share an index but are
// selected by different controller calls.
int select(const qorl_sfp* sfp) {
    return controller::select_sfp(sfp->transceiver->core, sfp->index);
}
int select(const qorl_qsfp* qsfp) {
    return controller::select_qsfp(qsfp->transceiver->core, qsfp->index);
}

// steps(core) with the lock held and the cage's page in view.
template <typename Cage, typename Steps>
int on_cage(const Cage* cage, Steps&& steps) {
    // Must come before the core is fetched, which goes through the cage. Callers such as
    // write_line rely on this test and make none of their own.
    if (cage == nullptr) {
        return fail(EINVAL);
    }
    qorl_hw_core* core = cage->transceiver->core;
    return qorl::cores::locked_core(core, unlock_message, [&] {
        // Selecting happens inside the lock because another cage's call could otherwise turn the
        // shared page between the selection and the access. When it fails, steps does not run, so
        // no line of a wrong cage is touched.
        if (select(cage) != 0) {
            return -1;
        }
        return steps(core);
    });
}

// A line read into out, as is or inverted.
template <typename Cage>
int read_line(const Cage* cage, line which, bool when_set, bool* out) {
    // Only a missing out is refused here; a null cage falls through to on_cage, which reports the
    // same EINVAL.
    if (cage != nullptr && out == nullptr) {
        return fail(EINVAL);
    }
    return on_cage(cage, [&](qorl_hw_core* core) {
        // The result is true when the line equals when_set. For a disable line read with when_set
        // false, a line at 0 gives true, meaning enabled, and a line at 1 gives false. On a failed
        // read out is left untouched.
        bool value = false;
        if (controller::read_line(core, which, &value) != 0) {
            return -1;
        }
        *out = value == when_set;
        return 0;
    });
}

template <typename Cage>
int write_line(const Cage* cage, line which, bool value) {
    return on_cage(cage,
                   [&](qorl_hw_core* core) { return controller::write_line(core, which, value); });
}

}  // namespace

extern "C" {

qorl_transceiver* qorl_transceiver_create(qorl_hw_core* core) {
    // Kept so that a successful creation leaves errno as the caller had it, whatever the search
    // and the reads did to it in between.
    const int entry_errno = errno;
    qorl_hw_core* found =
        get_first_core_type(core, qorl::cores::hardware_ids::sfp_controller, "spf_controller");
    if (found == nullptr) {
        return nullptr;
    }
    auto* transceiver = qorl::cores::create_driver<qorl_transceiver>(
        found, qorl::cores::hardware_ids::sfp_controller, 0);
    if (transceiver == nullptr) {
        return nullptr;
    }
    // The handle already exists at this point, so a failure of either count has to release it;
    // returning a bare null would leak it. If the SFP count fails, the QSFP count is not read.
    if (controller::get_sfp_count(found, &transceiver->sfp_count) != 0 ||
        controller::get_qsfp_count(found, &transceiver->qsfp_count) != 0) {
        return qorl::cores::release_failed(transceiver);
    }
    errno = entry_errno;
    return transceiver;
}

// Cage handles still pointing here become unusable, since they reach the core through this object.
// Destroying them does not follow the pointer, so that may happen afterwards.
void qorl_transceiver_destroy(qorl_transceiver* transceiver) {
    std::free(transceiver);
}

// The count is 8 bits wide and so lies between 0 and 255 when valid, which keeps it distinct from
// a negative error result.
int qorl_transceiver_count_sfp(const qorl_transceiver* transceiver) {
    return transceiver == nullptr ? fail(EINVAL) : transceiver->sfp_count;
}

int qorl_transceiver_count_qsfp(const qorl_transceiver* transceiver) {
    return transceiver == nullptr ? fail(EINVAL) : transceiver->qsfp_count;
}

// Touches no hardware: the index is checked against the cached count, so with 4 cages 0 to 3 pass
// and 4 gives ERANGE. With no cages, every index is refused. The caller owns the result and
// releases it with qorl_sfp_destroy.
qorl_sfp* qorl_transceiver_get_sfp(const qorl_transceiver* transceiver, uint8_t index) {
    if (transceiver == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (index >= transceiver->sfp_count) {
        errno = ERANGE;
        return nullptr;
    }
    auto* sfp = static_cast<qorl_sfp*>(std::malloc(sizeof(qorl_sfp)));
    if (sfp != nullptr) {
        *sfp = {transceiver, index};
    }
    return sfp;
}

qorl_qsfp* qorl_transceiver_get_qsfp(const qorl_transceiver* transceiver, uint8_t index) {
    if (transceiver == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (index >= transceiver->qsfp_count) {
        errno = ERANGE;
        return nullptr;
    }
    auto* qsfp = static_cast<qorl_qsfp*>(std::malloc(sizeof(qorl_qsfp)));
    if (qsfp == nullptr) {
        return nullptr;
    }
    *qsfp = {transceiver, index};
    // The handle is filled in before this read because read_line follows it to the core and the
    // cage index. Unlike the SFP case, getting a QSFP handle therefore takes the lock and can fail
    // on a register access.
    bool unmanaged = false;
    const int entry_errno = errno;
    if (read_line(qsfp, line::qsfp_unmanaged, true, &unmanaged) != 0) {
        return qorl::cores::release_failed(qsfp);
    }
    if (unmanaged) {
        // The memory goes first and errno is set after it, so that nothing done by free can
        // replace ENOSYS.
        std::free(qsfp);
        errno = ENOSYS;
        return nullptr;
    }
    errno = entry_errno;
    return qsfp;
}

// Releases the handle only; the cage's lines stay as they were last written.
void qorl_sfp_destroy(qorl_sfp* sfp) {
    std::free(sfp);
}

void qorl_qsfp_destroy(qorl_qsfp* qsfp) {
    std::free(qsfp);
}

int qorl_sfp_get_id(const qorl_sfp* sfp) {
    return sfp == nullptr ? fail(EINVAL) : sfp->index;
}

int qorl_qsfp_get_id(const qorl_qsfp* qsfp) {
    return qsfp == nullptr ? fail(EINVAL) : qsfp->index;
}

// The hardware line is a disable line, so when_set is false and the answer is the inverse of the
// line. The enable and disable calls below invert in the same way.
int qorl_sfp_is_transmitter_enabled(const qorl_sfp* sfp, bool* enabled) {
    return read_line(sfp, line::sfp_tx_disable, false, enabled);
}

int qorl_sfp_enable_transmitter(const qorl_sfp* sfp) {
    return write_line(sfp, line::sfp_tx_disable, false);
}

int qorl_sfp_disable_transmitter(const qorl_sfp* sfp) {
    return write_line(sfp, line::sfp_tx_disable, true);
}

int qorl_sfp_get_tx_fault(const qorl_sfp* sfp, bool* fault) {
    return read_line(sfp, line::sfp_tx_fault, true, fault);
}

int qorl_sfp_get_rate(const qorl_sfp* sfp, uint32_t* rate) {
    if (sfp != nullptr && rate == nullptr) {
        return fail(EINVAL);
    }
    // Read into a local bool because the caller's rate is a 32-bit number; it is written as 0 or 1
    // only after the read succeeded.
    bool set = false;
    if (read_line(sfp, line::sfp_rate_select, true, &set) != 0) {
        return -1;
    }
    *rate = set ? 1 : 0;
    return 0;
}

// Any non-zero flag sets the line, so 1 and 2 have the same effect.
int qorl_sfp_set_rate(const qorl_sfp* sfp, uint32_t flag) {
    return write_line(sfp, line::sfp_rate_select, flag != 0);
}

// The line reports a loss, so a signal is present when it reads 0.
int qorl_sfp_has_signal(const qorl_sfp* sfp, bool* signal) {
    return read_line(sfp, line::sfp_loss_of_signal, false, signal);
}

int qorl_qsfp_is_low_power_mode_enabled(const qorl_qsfp* qsfp, bool* enabled) {
    return read_line(qsfp, line::qsfp_low_power, true, enabled);
}

int qorl_qsfp_enable_low_power_mode(const qorl_qsfp* qsfp) {
    return write_line(qsfp, line::qsfp_low_power, true);
}

int qorl_qsfp_disable_low_power_mode(const qorl_qsfp* qsfp) {
    return write_line(qsfp, line::qsfp_low_power, false);
}

int qorl_qsfp_is_i2c_communication_enabled(const qorl_qsfp* qsfp, bool* enabled) {
    return read_line(qsfp, line::qsfp_i2c_disable, false, enabled);
}

int qorl_qsfp_enable_i2c_communication(const qorl_qsfp* qsfp) {
    return write_line(qsfp, line::qsfp_i2c_disable, false);
}

int qorl_qsfp_disable_i2c_communication(const qorl_qsfp* qsfp) {
    return write_line(qsfp, line::qsfp_i2c_disable, true);
}

// The reset line is active low: held at 0 for 2 microseconds, then released.
int qorl_qsfp_reset_module(const qorl_qsfp* qsfp) {
    // Both writes and the pause share one locked step, so the page cannot move to another cage in
    // between and the release reaches the module that was put in reset.
    return on_cage(qsfp, [](qorl_hw_core* core) {
        if (controller::write_line(core, line::qsfp_reset_n, false) != 0) {
            return -1;
        }
        timespec pause{0, 2000};
        // An interrupted nanosleep stores the time left in its second argument, so passing pause
        // twice makes the retry sleep only the remainder. Any other error ends the loop, and the
        // line is still released below.
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        return controller::write_line(core, line::qsfp_reset_n, true);
    });
}

// The interrupt line is active low: a line at 0 sets fault to true.
int qorl_qsfp_possible_fault_detected(const qorl_qsfp* qsfp, bool* fault) {
    return read_line(qsfp, line::qsfp_interrupt_n, false, fault);
}

}  // extern "C"

// The backend of this process, the handle counters and the per-function
// faults of the tests.
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "api/api.h"
#include "qorl/hw/sim.h"
#include "sim/board.h"
#include "sim/card.h"

namespace qorl::hw {

namespace {

std::mutex backend_mutex;
std::shared_ptr<backend> loaded;
bool load_failed = false;
int load_error = 0;

struct fault_entry {
    int error;
    int count;
};
std::mutex fault_mutex;
std::map<std::string, fault_entry> faults;
std::atomic<int> fault_total{0};

}  // namespace

std::shared_ptr<backend> current_backend() {
    std::lock_guard guard(backend_mutex);
    if (loaded) {
        return loaded;
    }
    if (load_failed) {
        errno = load_error;
        return nullptr;
    }
    try {
        loaded = sim::card::open();
        return loaded;
    } catch (const sim::description_error& error) {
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
    load_failed = load_error != ENOMEM;
    errno = load_error;
    return nullptr;
}

void drop_backend() {
    std::lock_guard guard(backend_mutex);
    loaded.reset();
    load_failed = false;
    load_error = 0;
}

std::atomic<long>& handle_counter(handle_kind kind) {
    static std::atomic<long> counters[static_cast<int>(handle_kind::count_)];
    return counters[static_cast<int>(kind)];
}

const char* handle_kind_name(handle_kind kind) {
    static const char* const names[] = {"accelerator",     "accelerator_descriptor",
                                        "filter",          "mmio",
                                        "mmio_descriptor", "tree",
                                        "a2c_stream",      "a2c_stream_descriptor",
                                        "c2a_stream",      "c2a_stream_descriptor",
                                        "shared_mutex",    "core_descriptions",
                                        "core_description"};
    return names[static_cast<int>(kind)];
}

int api_fault(const char* function, bool* unterminated) {
    if (fault_total.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    std::lock_guard guard(fault_mutex);
    auto it = faults.find(function);
    if (it == faults.end()) {
        return 0;
    }
    int error = it->second.error;
    if (error == QORL_SIM_UNTERMINATED && unterminated == nullptr) {
        return 0;  // only text getters know this fault
    }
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

int set_api_fault(const char* function, int error, int count) {
    if (function == nullptr || std::strncmp(function, "qorl_hw_", 8) != 0 || count == 0 ||
        count < -1 || (error <= 0 && error != QORL_SIM_UNTERMINATED)) {
        return fail(EINVAL);
    }
    std::lock_guard guard(fault_mutex);
    if (faults.insert_or_assign(function, fault_entry{error, count}).second) {
        fault_total.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

void clear_api_faults() {
    std::lock_guard guard(fault_mutex);
    faults.clear();
    fault_total.store(0, std::memory_order_relaxed);
}

}  // namespace qorl::hw

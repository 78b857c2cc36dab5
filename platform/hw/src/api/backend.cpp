// The backend of this process, the handle counters and the per-function
// faults of the tests.
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "api/api.h"
#include "qorl/hw/sim.h"
#include "sim/board.h"
#include "sim/card.h"
#include "sim/paths.h"

namespace qorl::hw {

std::atomic<int> api_fault_total{0};
std::atomic<bool> api_counting{false};

namespace {

std::mutex backend_mutex;
std::shared_ptr<backend> loaded;
bool load_failed = false;
int load_error = 0;

struct fault_entry {
    int error;
    int count;
    int skip = 0;  // calls that pass before the fault applies
};
std::mutex fault_mutex;
std::map<std::string, fault_entry> faults;
// Faults that begin once this process has reset an accelerator.
std::map<std::string, fault_entry> after_reset_faults;

// QORL_SIM_API_CALLS: a folder where this process notes the calls it made
// of each function (calls.PID, written at exit) and each fault it was given
// (faults.PID, a line at once, as the process may not reach its exit).
std::string calls_folder;
// Never freed: calls made while other objects are destroyed at exit still count.
auto* const call_counts = new std::map<std::string, long>;

// Each file is opened as the trace file is: in a folder that another user
// can change, never through a link and only a file of this user's own; never
// a FIFO (a planted one would hold the program at its exit). A file refused
// is told once; one that cannot be opened (its folder gone) is let go.
void note_line(const std::string& file, const std::string& line) {
    const std::string path = calls_folder + "/" + file + "." + std::to_string(getpid());
    std::string refusal;
    int error = 0;
    const int fd = sim::open_for_append(path, path, refusal, error);
    if (fd < 0) {
        if (error == 0) {
            sim::tell_once("QORL_SIM_API_CALLS", calls_folder, refusal, 0);
        }
        return;
    }
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void write_call_counts() {
    std::string text;
    {
        std::lock_guard guard(fault_mutex);
        for (const auto& [function, calls] : *call_counts) {
            text += function + " " + std::to_string(calls) + "\n";
        }
    }
    note_line("calls", text);
}

// QORL_SIM_API_PATHS: FUNCTION@CALL entries, separated by commas, whose
// call paths this process notes (paths.PID, a line FUNCTION CALL PATH as the
// call is made): two calls of one path in a process are the same code.
auto* const path_calls = new std::set<std::pair<std::string, long>>;

void read_path_calls(const char* text) {
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        const size_t at = entry.rfind('@');
        if (at == std::string::npos) {
            continue;
        }
        char* end = nullptr;
        const long call = std::strtol(entry.c_str() + at + 1, &end, 10);
        if (*end == '\0' && call > 0) {
            path_calls->emplace(entry.substr(0, at), call);
        }
    }
}

// The return addresses of the calls that led here, hashed (FNV-1a).
unsigned long long call_path() {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    unsigned long long hash = 14695981039346656037ull;
    for (int k = 0; k < depth; ++k) {
        hash = (hash ^ reinterpret_cast<uintptr_t>(frames[k])) * 1099511628211ull;
    }
    return hash;
}

const bool call_counting_loaded = [] {
    const char* folder = std::getenv("QORL_SIM_API_CALLS");
    if (folder != nullptr && *folder != '\0') {
        calls_folder = folder;
        api_counting.store(true, std::memory_order_relaxed);
        if (const char* paths = std::getenv("QORL_SIM_API_PATHS")) {
            read_path_calls(paths);
        }
        // Registered as the library loads, so it runs after the program's
        // own objects are gone.
        std::atexit(write_call_counts);
    }
    return true;
}();

int error_number(const std::string& text) {
    static const std::map<std::string, int> names = {
        {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"ESRCH", ESRCH},         {"EIO", EIO},
        {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"EAGAIN", EAGAIN},       {"EBUSY", EBUSY},
        {"EACCES", EACCES}, {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT}, {"EFAULT", EFAULT},
        {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC}, {"EEXIST", EEXIST},       {"ERANGE", ERANGE},
    };
    if (auto it = names.find(text); it != names.end()) {
        return it->second;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value > 0 && value < 4096
               ? static_cast<int>(value)
               : 0;
}

// QORL_SIM_API_FAULTS: faults of a program under test, set by whoever starts
// it, as "FUNCTION=ERRNO[:COUNT][@CALL]" entries separated by commas (CALL:
// the first call that fails, 1 by default); an entry that begins
// "after-reset:" applies once the program has reset an accelerator.
// A malformed entry is named on standard error and left out.
const bool environment_faults_loaded = [] {
    const char* text = std::getenv("QORL_SIM_API_FAULTS");
    if (text == nullptr) {
        return true;
    }
    std::string entries = text;
    size_t position = 0;
    while (position <= entries.size()) {
        size_t end = entries.find(',', position);
        if (end == std::string::npos) {
            end = entries.size();
        }
        std::string entry = entries.substr(position, end - position);
        position = end + 1;
        if (entry.empty()) {
            continue;
        }
        bool after_reset = false;
        constexpr std::string_view prefix = "after-reset:";
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            after_reset = true;
            entry.erase(0, prefix.size());
        }
        const std::string original = entry;
        long first_call = 1;
        if (const size_t at = entry.find('@'); at != std::string::npos) {
            char* end = nullptr;
            first_call = std::strtol(entry.c_str() + at + 1, &end, 10);
            if (end == entry.c_str() + at + 1 || *end != '\0' || first_call > 1000000000) {
                first_call = 0;
            }
            entry.erase(at);
        }
        const size_t equals = entry.find('=');
        const size_t colon = entry.find(':', equals == std::string::npos ? 0 : equals);
        const std::string function = entry.substr(0, equals);
        const int error = equals == std::string::npos
                              ? 0
                              : error_number(entry.substr(equals + 1, colon == std::string::npos
                                                                          ? std::string::npos
                                                                          : colon - equals - 1));
        int count = -1;
        if (colon != std::string::npos) {
            count = std::atoi(entry.c_str() + colon + 1);
        }
        if (error == 0 || function.compare(0, 8, "qorl_hw_") != 0 || count == 0 || count < -1 ||
            first_call < 1) {
            std::fprintf(stderr, "qorl-hw: QORL_SIM_API_FAULTS: ignored \"%s\"\n",
                         original.c_str());
            continue;
        }
        const fault_entry fault{error, count, static_cast<int>(first_call - 1)};
        if (after_reset) {
            after_reset_faults.insert_or_assign(function, fault);
        } else if (faults.insert_or_assign(function, fault).second) {
            api_fault_total.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return true;
}();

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

int api_fault_or_count(const char* function, bool* unterminated) {
    const bool count_calls = api_counting.load(std::memory_order_relaxed);
    std::lock_guard guard(fault_mutex);
    long call = 0;
    if (count_calls) {
        call = ++(*call_counts)[function];
        if (!path_calls->empty() && path_calls->count({function, call}) != 0) {
            note_line("paths", std::string(function) + " " + std::to_string(call) + " " +
                                   std::to_string(call_path()) + "\n");
        }
    }
    auto it = faults.find(function);
    if (it == faults.end()) {
        return 0;
    }
    int error = it->second.error;
    if (error == QORL_SIM_UNTERMINATED && unterminated == nullptr) {
        return 0;  // only text getters know this fault
    }
    if (it->second.skip > 0) {
        --it->second.skip;
        return 0;
    }
    if (count_calls) {
        note_line("faults", std::string(function) + " " + std::to_string(call) + " " +
                                std::to_string(error) + "\n");
    }
    if (it->second.count > 0 && --it->second.count == 0) {
        faults.erase(it);
        api_fault_total.fetch_sub(1, std::memory_order_relaxed);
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
        api_fault_total.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

void clear_api_faults() {
    std::lock_guard guard(fault_mutex);
    faults.clear();
    after_reset_faults.clear();
    api_fault_total.store(0, std::memory_order_relaxed);
}

void accelerator_was_reset() {
    std::lock_guard guard(fault_mutex);
    for (const auto& [function, entry] : after_reset_faults) {
        if (faults.insert_or_assign(function, entry).second) {
            api_fault_total.fetch_add(1, std::memory_order_relaxed);
        }
    }
    after_reset_faults.clear();
}

}  // namespace qorl::hw

// qorl-sim: control of the simulated card from the shell (reset it, show its
// cores and their lock groups, peek and poke registers, send the models'
// requests, inject faults, queue stream messages).
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/stdout/stdout.h"
#include "word_table.h"

namespace {

// usage_of() cuts the lines of one command out of this text, so each line must hold "qorl-sim "
// followed by the command word and a blank or the newline. A command without a line here would be
// reported as unknown by run() when its word count is wrong.
const char usage[] =
    "usage: qorl-sim reset\n"
    "       qorl-sim reset --force\n"
    "       qorl-sim tree\n"
    "       qorl-sim peek CORE ADDR[:LOW:WIDTH]\n"
    "       qorl-sim poke CORE ADDR[:LOW:WIDTH] VALUE\n"
    "       qorl-sim control CORE REQUEST...\n"
    "       qorl-sim control CORE help\n"
    "       qorl-sim fault CORE read|write ADDR[:LOW:WIDTH] ERRNO [COUNT]\n"
    "       qorl-sim fault CORE lock|try_lock|unlock|reset ERRNO [COUNT]\n"
    "       qorl-sim fault CORE hold ADDR[:LOW:WIDTH] VALUE [COUNT]\n"
    "       qorl-sim fault CORE clear\n"
    "       qorl-sim fault stream NAME ERRNO [COUNT]\n"
    "       qorl-sim push STREAM HEX\n"
    "       qorl-sim depth STREAM\n";

// A command line the tool refuses. A malformed word is named in the message,
// followed by the usage of its command; a word too few or too many gives the
// usage of the command alone, and no known command the whole usage.
struct usage_error {
    std::string message;  // empty: the usage alone
};

// For example malformed("VALUE", "x", "not a number") gives: invalid VALUE "x": not a number.
usage_error malformed(const char* what, const std::string& word, const char* expected) {
    return usage_error{std::string("invalid ") + what + " \"" + word + "\": " + expected};
}

// How a model's reply to a control request begins when it refuses it.
const char refusal[] = "error: ";

// errno must still be that of the failed call when this runs. It returns 1, the exit status, so
// that a command can end with "return failed(...)".
int failed(const std::string& what) {
    std::fprintf(stderr, "qorl-sim: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

// Base 0 lets the text choose its radix: "16", "0x10" and "020" all give 16. A sign in front is
// refused because strtoull would accept "-1" and wrap it to the largest 64-bit value. value may be
// overwritten even when the result is false.
bool number(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoull reports overflow only through errno and leaves it alone on success, so an older
    // error must be cleared first.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    // The whole word must have been consumed: "12x" stops at the x and is refused, as is a word
    // without digits.
    return errno == 0 && *end == '\0';
}

// what: the word's name in the usage (ADDR, VALUE).
uint64_t number_or_usage(const std::string& text, const char* what) {
    uint64_t value = 0;
    if (!number(text, value)) {
        throw malformed(what, text, "not a number");
    }
    return value;
}

// Splits the word at its colons: "0x10:4:8" gives address 16, low bit 4 and width 8. An address
// alone stands for 32 bits from bit 0.
qorl_hw_register_description field_or_usage(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        // For the last part colon is npos, and the resulting huge length is cut by substr to what
        // is left of the text.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    const char* const form = "ADDR or ADDR:LOW:WIDTH, LOW from 0 to 63, WIDTH from 1 to 64";
    // LOW and WIDTH come together or not at all, so "0x10:4" is refused.
    if (parts.size() != 1 && parts.size() != 3) {
        throw malformed("field", text, form);
    }
    uint64_t address = 0;
    uint64_t low = 0;
    uint64_t width = 32;
    if (!number(parts[0], address) ||
        (parts.size() == 3 && (!number(parts[1], low) || !number(parts[2], width))) || low > 63 ||
        width < 1 || width > 64) {
        throw malformed("field", text, form);
    }
    // The range checks above must come before these casts: a width of 256 would otherwise shrink
    // to 0 in a uint8_t.
    return {address, static_cast<uint8_t>(low), static_cast<uint8_t>(width)};
}

// Names are compared first, with exact case, and carry this platform's values. An error outside
// the table can still be given by number, in any radix that number() takes; 0 is refused.
int errno_or_usage(const std::string& text) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO},
                 {"EAGAIN", EAGAIN},
                 {"EBUSY", EBUSY},
                 {"ETIMEDOUT", ETIMEDOUT},
                 {"EINVAL", EINVAL},
                 {"ENOMEM", ENOMEM},
                 {"EPERM", EPERM},
                 {"ENODEV", ENODEV},
                 {"ENOENT", ENOENT},
                 {"ERANGE", ERANGE},
                 {"EMSGSIZE", EMSGSIZE},
                 {"ENOSPC", ENOSPC},
                 {"ENXIO", ENXIO},
                 {"ENOSYS", ENOSYS},
                 {"EACCES", EACCES},
                 {"EFAULT", EFAULT},
                 {"EINTR", EINTR},
                 {"EPROTO", EPROTO},
                 {"ENOTSUP", ENOTSUP},
                 {"EOVERFLOW", EOVERFLOW},
                 {"ECONNRESET", ECONNRESET},
                 {"ECONNREFUSED", ECONNREFUSED},
                 {"ENOBUFS", ENOBUFS},
                 {"EBADMSG", EBADMSG}};
    for (const auto& entry : names) {
        if (text == entry.name) {
            return entry.value;
        }
    }
    uint64_t value = 0;
    if (!number(text, value) || value == 0 || value > 4095) {
        throw malformed("ERRNO", text, "a name such as EIO, or a number from 1 to 4095");
    }
    return static_cast<int>(value);
}

// Reads an optional last word at index at, and so also ends the check of the command line: a word
// beyond it gives the usage. In "fault CORE read 0x10 EIO 3" the count has index 5 and gives 3;
// left out, it gives -1, which means for ever.
int count_or_usage(const std::vector<std::string>& args, size_t at) {
    if (args.size() <= at) {
        return -1;
    }
    if (args.size() > at + 1) {
        throw usage_error{};
    }
    // Has to be tested before number(), which refuses a sign.
    if (args[at] == "-1") {
        return -1;
    }
    uint64_t value = 0;
    if (!number(args[at], value) || value == 0 || value > INT32_MAX) {
        throw malformed("COUNT", args[at], "a number from 1 to 2147483647, or -1 for ever");
    }
    return static_cast<int>(value);
}

// Returns null after printing the reason itself, so callers only return 1. ESRCH means that the
// card answered but has no core of that id; other errors are reported with their errno text.
qorl_sim_core* core_or_fail(const std::string& id) {
    qorl_sim_core* core = qorl_sim_find_core(id.c_str());
    if (core == nullptr) {
        if (errno == ESRCH) {
            std::fprintf(stderr, "qorl-sim: no core \"%s\"\n", id.c_str());
        } else {
            failed("cannot reach the card");
        }
    }
    return core;
}

// A library call of the tree that failed, with its errno.
struct call_failure {
    const char* call;
    int error;
};

// errno is copied at the throw, because the handles released while the stack unwinds make further
// library calls that may change it.
[[noreturn]] void call_failed(const char* call) {
    throw call_failure{call, errno};
}

// Passes a pointer through, so that a library call can be nested in the expression that uses it.
// The name given must outlive the throw, since call_failure keeps only the pointer; a string
// literal does.
template <typename T>
T* checked(T* result, const char* call) {
    if (result == nullptr) {
        call_failed(call);
    }
    return result;
}

// The counterpart of checked() for calls that return a count or a length and signal failure by a
// negative value.
template <typename T>
T checked_count(T result, const char* call) {
    if (result < 0) {
        call_failed(call);
    }
    return result;
}

void checked_zero(int result, const char* call) {
    if (result != 0) {
        call_failed(call);
    }
}

// The length returned by the library serves only for the failure check; the text is read up to its
// first null character in the zeroed buffer.
std::string name_of(const qorl_hw_properties* properties) {
    char buffer[256] = {};
    checked_count(qorl_hw_prop_get_name(properties, buffer, sizeof buffer),
                  "qorl_hw_prop_get_name");
    return buffer;
}

std::string uid_of(const qorl_hw_properties* properties) {
    char buffer[256] = {};
    checked_count(qorl_hw_prop_get_uid(properties, buffer, sizeof buffer), "qorl_hw_prop_get_uid");
    return buffer;
}

// A handle released at the end of its scope, also when a call fails.
template <typename T, void (*release)(T*)>
struct owned {
    T* handle = nullptr;
    owned() = default;
    explicit owned(T* h) : handle(h) {}
    // The source is emptied so that only one of the two objects releases the handle. The vectors
    // built by listed() depend on this when they grow and move their elements.
    owned(owned&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    ~owned() {
        if (handle != nullptr) {
            release(handle);
        }
    }
};

// These four wrappers exist for owned, whose template argument must be a function of exactly the
// type void(T*). They drop whatever the library call returns.
void put_accelerator_descriptor(const qorl_hw_accelerator_descriptor* d) {
    qorl_hw_accelerator_put_descriptor(d);
}
void put_mmio_descriptor(const qorl_hw_mmio_descriptor* d) {
    qorl_hw_mmio_put_descriptor(d);
}
void put_a2c_descriptor(const qorl_hw_a2c_stream_descriptor* d) {
    qorl_hw_a2c_stream_put_descriptor(d);
}
void put_c2a_descriptor(const qorl_hw_c2a_stream_descriptor* d) {
    qorl_hw_c2a_stream_put_descriptor(d);
}

using accelerator_descriptor =
    owned<const qorl_hw_accelerator_descriptor, put_accelerator_descriptor>;
using accelerator_handle = owned<qorl_hw_accelerator, qorl_hw_accelerator_put>;
using mmio_descriptor = owned<const qorl_hw_mmio_descriptor, put_mmio_descriptor>;
using mmio_handle = owned<qorl_hw_mmio, qorl_hw_mmio_destroy>;
using core_tree = owned<qorl_hw_core_tree, qorl_hw_destroy_tree>;
using a2c_descriptor = owned<const qorl_hw_a2c_stream_descriptor, put_a2c_descriptor>;
using c2a_descriptor = owned<const qorl_hw_c2a_stream_descriptor, put_c2a_descriptor>;

// Fills a list of descriptors that the library hands out, each owned.
template <typename Owned, typename Raw, typename Enumerate>
std::vector<Owned> listed(ssize_t count, Enumerate enumerate, const char* call) {
    // count, taken from the matching count call, sets the capacity offered to the enumeration.
    std::vector<Raw*> raw(static_cast<size_t>(count));
    ssize_t found = checked_count(enumerate(raw.data(), raw.size()), call);
    std::vector<Owned> result;
    // The number reported may differ from the capacity. If count was 2 and the call reports 3,
    // only the two slots that exist are read; if it reports 1, the second slot is left out.
    for (ssize_t i = 0; i < found && static_cast<size_t>(i) < raw.size(); ++i) {
        result.emplace_back(raw[static_cast<size_t>(i)]);
    }
    return result;
}

// The cores of each lock group, by the group's number, in the tree's order.
using group_list = std::map<int, std::string>;

// Prints a core before its children, which it visits by recursion with depth + 1. The ids
// therefore enter groups in the order in which the tree is printed.
void show_core(qorl_hw_core* core, int depth, group_list& groups) {
    const auto* d = checked(qorl_hw_core_get_descriptor(core), "qorl_hw_core_get_descriptor");
    uint64_t base = 0;
    checked_zero(qorl_hw_core_get_base_address(core, &base), "qorl_hw_core_get_base_address");
    // A size of 0 can be a real answer, so only errno tells it from a failure, and it must be
    // cleared before the call.
    errno = 0;
    uint64_t size = qorl_hw_core_get_address_space_size(core);
    if (size == 0 && errno != 0) {
        call_failed("qorl_hw_core_get_address_space_size");
    }
    const qorl_sim_core* sim_core = checked(qorl_sim_core_of(core), "qorl_sim_core_of");
    const char* id = checked(qorl_sim_core_id(sim_core), "qorl_sim_core_id");
    // The first core of a group creates an empty entry in the map. Each id brings its own leading
    // blank, so two cores a and b in group 0 end up as "group 0: a b".
    groups[checked_count(qorl_sim_core_group(sim_core), "qorl_sim_core_group")] +=
        std::string(" ") + id;
    // "%*s" with an empty string prints only the indentation: 4 blanks for a root core, 6 for its
    // children, 8 for theirs.
    std::printf("%*s%s hwid %u version %u.%u.%u base 0x%" PRIx64 " size 0x%" PRIx64 "\n",
                4 + 2 * depth, "", id, unsigned{d->hardware_id}, unsigned{d->major},
                unsigned{d->minor}, unsigned{d->revision}, base, size);
    int children = checked_count(qorl_hw_core_count_children(core), "qorl_hw_core_count_children");
    for (int i = 0; i < children; ++i) {
        show_core(
            checked(qorl_hw_core_get_child(core, static_cast<size_t>(i)), "qorl_hw_core_get_child"),
            depth + 1, groups);
    }
}

// Prints one accelerator from its descriptor, then opens it to list its MMIOs with their core
// trees, followed by its two kinds of streams. Any failed call leaves by an exception, and the
// owned handles release what was acquired so far.
void show_accelerator(ssize_t index, const qorl_hw_accelerator_descriptor* descriptor,
                      group_list& groups) {
    const qorl_hw_properties* properties = checked(qorl_hw_accelerator_get_properties(descriptor),
                                                   "qorl_hw_accelerator_get_properties");
    qorl_hw_product_version version{};
    checked_zero(qorl_hw_accelerator_get_version(descriptor, &version),
                 "qorl_hw_accelerator_get_version");
    std::printf("accelerator %zd %s uid %s version %u.%u.%u\n", index, name_of(properties).c_str(),
                uid_of(properties).c_str(), unsigned{version.major}, unsigned{version.minor},
                unsigned{version.patch});
    // Declared before the descriptor lists, so it is destroyed after them: the accelerator stays
    // open while they are in use and released.
    accelerator_handle accelerator(
        checked(qorl_hw_accelerator_get(descriptor), "qorl_hw_accelerator_get"));
    qorl_hw_accelerator* a = accelerator.handle;

    auto mmios = listed<mmio_descriptor, const qorl_hw_mmio_descriptor>(
        checked_count(qorl_hw_accelerator_count_mmios(a), "qorl_hw_accelerator_count_mmios"),
        [a](const qorl_hw_mmio_descriptor** buffer, size_t capacity) {
            return qorl_hw_accelerator_enumerate_all_mmios(a, buffer, capacity);
        },
        "qorl_hw_accelerator_enumerate_all_mmios");
    for (const auto& mmio_descriptor : mmios) {
        std::printf("  mmio %s\n",
                    name_of(checked(qorl_hw_mmio_descriptor_get_properties(mmio_descriptor.handle),
                                    "qorl_hw_mmio_descriptor_get_properties"))
                        .c_str());
        // The MMIO must be opened before its cores are enumerated. Being declared first, it also
        // outlives the tree, which is destroyed at the end of each pass through the loop.
        mmio_handle mmio(
            checked(qorl_hw_mmio_create(mmio_descriptor.handle), "qorl_hw_mmio_create"));
        core_tree cores(checked(qorl_hw_enumerate_cores(mmio.handle), "qorl_hw_enumerate_cores"));
        // The root and the children reached from it are passed as plain pointers and not released
        // one by one; cores holds the tree for as long as show_core() walks it.
        show_core(checked(qorl_hw_core_tree_get_root(cores.handle), "qorl_hw_core_tree_get_root"),
                  0, groups);
    }

    auto a2c = listed<a2c_descriptor, const qorl_hw_a2c_stream_descriptor>(
        checked_count(qorl_hw_accelerator_count_a2c_streams(a),
                      "qorl_hw_accelerator_count_a2c_streams"),
        [a](const qorl_hw_a2c_stream_descriptor** buffer, size_t capacity) {
            return qorl_hw_accelerator_enumerate_all_a2c_streams(a, buffer, capacity);
        },
        "qorl_hw_accelerator_enumerate_all_a2c_streams");
    for (const auto& stream : a2c) {
        uint32_t mtu = 0;
        uint64_t size = 0;
        checked_zero(qorl_hw_a2c_stream_descriptor_get_mtu(stream.handle, &mtu),
                     "qorl_hw_a2c_stream_descriptor_get_mtu");
        checked_zero(qorl_hw_a2c_stream_descriptor_get_size(stream.handle, &size),
                     "qorl_hw_a2c_stream_descriptor_get_size");
        std::string name =
            name_of(checked(qorl_hw_a2c_stream_descriptor_get_properties(stream.handle),
                            "qorl_hw_a2c_stream_descriptor_get_properties"));
        // The queue is looked up in the simulator by the stream's name, not by its descriptor, so
        // the name is fetched first.
        int queued = checked_count(qorl_sim_stream_depth(name.c_str()), "qorl_sim_stream_depth");
        std::printf("  a2c %s mtu %u size %" PRIu64 " queued %d\n", name.c_str(), mtu, size,
                    queued);
    }

    auto c2a = listed<c2a_descriptor, const qorl_hw_c2a_stream_descriptor>(
        checked_count(qorl_hw_accelerator_count_c2a_streams(a),
                      "qorl_hw_accelerator_count_c2a_streams"),
        [a](const qorl_hw_c2a_stream_descriptor** buffer, size_t capacity) {
            return qorl_hw_accelerator_enumerate_all_c2a_streams(a, buffer, capacity);
        },
        "qorl_hw_accelerator_enumerate_all_c2a_streams");
    for (const auto& stream : c2a) {
        uint32_t mtu = 0;
        checked_zero(qorl_hw_c2a_stream_descriptor_get_mtu(stream.handle, &mtu),
                     "qorl_hw_c2a_stream_descriptor_get_mtu");
        std::printf("  c2a %s mtu %u\n",
                    name_of(checked(qorl_hw_c2a_stream_descriptor_get_properties(stream.handle),
                                    "qorl_hw_c2a_stream_descriptor_get_properties"))
                        .c_str(),
                    mtu);
    }
}

// Every library call is checked: a failure names the call and its errno.
int tree(const std::vector<std::string>&) {
    try {
        // The count is unsigned and cannot be negative, so a failure shows only as 0 with errno
        // set.
        errno = 0;
        uint64_t count = qorl_hw_count_accelerators();
        if (count == 0 && errno != 0) {
            call_failed("qorl_hw_count_accelerators");
        }
        auto accelerators = listed<accelerator_descriptor, const qorl_hw_accelerator_descriptor>(
            static_cast<ssize_t>(count), qorl_hw_enumerate_all_accelerators,
            "qorl_hw_enumerate_all_accelerators");
        group_list groups;
        for (size_t a = 0; a < accelerators.size(); ++a) {
            show_accelerator(static_cast<ssize_t>(a), accelerators[a].handle, groups);
        }
        // Cores of one group share a lock and a serving thread; groups run
        // side by side. A group spans accelerators when its models reach so.
        for (const auto& [group, ids] : groups) {
            std::printf("group %d:%s\n", group, ids.c_str());
        }
    } catch (const call_failure& failure) {
        // The part of the tree already printed is pushed out first, so that the error message
        // follows it when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "qorl-sim: %s: %s\n", failure.call, std::strerror(failure.error));
        return 1;
    }
    return 0;
}

// Parses the whole command before it looks up the core, so a malformed word gives the usage
// without reaching the card. args[1] is the core or the word "stream"; for a core, args[2] is the
// kind of fault and decides how the remaining words are read.
int fault(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        throw usage_error{};
    }
    // The word "stream" is taken here before any core is looked up, so a core with that id could
    // not be named. In "fault stream rx EIO 2" the name has index 2, the error 3 and the count 4.
    if (args[1] == "stream") {
        if (args.size() < 4) {
            throw usage_error{};
        }
        // Read in a statement of its own, so that a bad ERRNO is reported before a bad COUNT.
        int error = errno_or_usage(args[3]);
        if (qorl_sim_stream_fault(args[2].c_str(), error, count_or_usage(args, 4)) != 0) {
            return failed("stream " + args[2]);
        }
        return 0;
    }
    const std::string& kind = args[2];
    // Zeroed, so that a kind of 0 can mean "not found" below and the members that a kind does not
    // use stay 0.
    qorl_sim_fault fault{};
    if (kind == "clear") {
        if (args.size() != 3) {
            throw usage_error{};
        }
    } else if (kind == "read" || kind == "write") {
        if (args.size() < 5) {
            throw usage_error{};
        }
        fault.kind = kind == "read" ? QORL_SIM_FAULT_READ : QORL_SIM_FAULT_WRITE;
        fault.field = field_or_usage(args[3]);
        fault.error = errno_or_usage(args[4]);
        fault.count = count_or_usage(args, 5);
    } else if (kind == "hold") {
        if (args.size() < 5) {
            throw usage_error{};
        }
        fault.kind = QORL_SIM_FAULT_HOLD_FIELD;
        fault.field = field_or_usage(args[3]);
        // A held field takes a value where read and write take an error; fault.error stays 0.
        fault.value = number_or_usage(args[4], "VALUE");
        fault.count = count_or_usage(args, 5);
    } else {
        static const struct {
            const char* name;
            int kind;
        } kinds[] = {{"lock", QORL_SIM_FAULT_LOCK},
                     {"try_lock", QORL_SIM_FAULT_TRY_LOCK},
                     {"unlock", QORL_SIM_FAULT_UNLOCK},
                     {"reset", QORL_SIM_FAULT_RESET}};
        for (const auto& entry : kinds) {
            if (kind == entry.name) {
                fault.kind = entry.kind;
            }
        }
        // No entry matched. This relies on none of the kinds in the table having the value 0. It
        // comes before the word count is checked, so that a misspelt kind is named even when
        // further words are absent.
        if (fault.kind == 0) {
            throw usage_error{"unknown fault \"" + kind +
                              "\": read, write, lock, try_lock, unlock, reset, hold or clear"};
        }
        if (args.size() < 4) {
            throw usage_error{};
        }
        fault.error = errno_or_usage(args[3]);
        fault.count = count_or_usage(args, 4);
    }
    qorl_sim_core* core = core_or_fail(args[1]);
    if (core == nullptr) {
        return 1;
    }
    // For "clear" the fault structure was never filled and is not used.
    int result = kind == "clear" ? qorl_sim_fault_clear(core) : qorl_sim_fault_add(core, &fault);
    return result == 0 ? 0 : failed("fault on " + args[1]);
}

// The usage lines of one command, the first beginning "usage:"; empty for a
// word that is no command.
std::string usage_of(const std::string& command) {
    const std::string lead = "qorl-sim " + command + " ";
    const std::string bare = "qorl-sim " + command + "\n";
    std::string lines;
    // The bound leaves out the terminating null. The text ends in a newline, so the search for one
    // succeeds on each pass.
    for (size_t at = 0; at < sizeof usage - 1;) {
        size_t end = std::string_view(usage).find('\n', at);
        std::string line(usage + at, end - at + 1);
        at = end + 1;
        // Drops what precedes the program's name, "usage: " on the first line and blanks on the
        // others, so that all lines compare alike.
        size_t start = line.find("qorl-sim ");
        std::string rest = line.substr(start);
        if (rest.rfind(lead, 0) == 0 || rest == bare) {
            lines += (lines.empty() ? "usage: " : "       ") + rest;
        }
    }
    return lines;
}

// Tries the plain reset first even with --force, and forces only after EBUSY. The closing note
// that other programs were using the card is thus printed only when that was so.
int reset(const std::vector<std::string>& args) {
    // The command table lets one or two words through, so only the second word is left to check.
    if (args.size() == 2 && args[1] != "--force") {
        throw usage_error{};
    }
    if (qorl_sim_reset() == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        return failed("cannot reset the card");
    }
    if (args.size() == 1) {
        std::fprintf(stderr,
                     "qorl-sim: the card is in use by other programs; qorl-sim reset --force "
                     "resets it all the same\n");
        return 1;
    }
    if (qorl_sim_reset_force() != 0) {
        return failed("cannot reset the card");
    }
    std::fprintf(stderr, "qorl-sim: the card was in use by other programs; reset all the same\n");
    return 0;
}

// run() has made sure that there are exactly three words, so args[1] and args[2] exist. The field
// is parsed before the core is looked up, so a malformed one is reported without reaching the
// card.
int peek(const std::vector<std::string>& args) {
    qorl_hw_register_description field = field_or_usage(args[2]);
    qorl_sim_core* core = core_or_fail(args[1]);
    uint64_t value = 0;
    if (core == nullptr) {
        return 1;
    }
    if (qorl_sim_peek(core, &field, &value) != 0) {
        return failed("peek " + args[1] + " " + args[2]);
    }
    std::printf("0x%" PRIx64 "\n", value);
    return 0;
}

int poke(const std::vector<std::string>& args) {
    qorl_hw_register_description field = field_or_usage(args[2]);
    uint64_t value = number_or_usage(args[3], "VALUE");
    qorl_sim_core* core = core_or_fail(args[1]);
    if (core == nullptr) {
        return 1;
    }
    return qorl_sim_poke(core, &field, value) == 0 ? 0 : failed("poke " + args[1] + " " + args[2]);
}

// Joins the words after the core with single blanks: "control CORE set x 1" sends "set x 1". The
// outcome can be a failed call, a refusal inside the reply of a successful call, or a reply to
// print.
int control(const std::vector<std::string>& args) {
    std::string request;
    for (size_t i = 2; i < args.size(); ++i) {
        request += (i > 2 ? " " : "") + args[i];
    }
    qorl_sim_core* core = core_or_fail(args[1]);
    if (core == nullptr) {
        return 1;
    }
    // Filled with zeros, so it reads as an empty string if the call writes nothing into it.
    std::vector<char> reply(1 << 16);
    if (qorl_sim_model_control(core, request.c_str(), reply.data(), reply.size()) != 0) {
        // ENOSYS must be told apart before the general failure, because the reply is meaningful in
        // this case.
        if (errno == ENOSYS) {
            // The reply holds the words the core knows.
            std::string known = reply.data();
            while (!known.empty() && known.back() == '\n') {
                known.pop_back();
            }
            std::fprintf(stderr, "qorl-sim: the model of %s does not know \"%s\"\n",
                         args[1].c_str(), request.c_str());
            if (known.empty()) {
                std::fprintf(stderr, "qorl-sim: %s takes no requests\n", args[1].c_str());
            } else {
                std::fprintf(stderr, "qorl-sim: %s knows: %s\n", args[1].c_str(), known.c_str());
            }
            return 1;
        }
        return failed("control " + args[1]);
    }
    std::string text = reply.data();
    // The call has succeeded, yet the model refused the request. The prefix and the final newlines
    // are removed, so "error: bad value\n" is shown as "bad value", and the exit status becomes 1.
    if (text.rfind(refusal, 0) == 0) {
        text.erase(0, std::strlen(refusal));
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::fprintf(stderr, "qorl-sim: the model of %s refuses \"%s\": %s\n", args[1].c_str(),
                     request.c_str(), text.c_str());
        return 1;
    }
    // Ends the reply with a newline unless it has one already; an empty reply prints nothing.
    std::printf("%s%s", text.c_str(), !text.empty() && text.back() != '\n' ? "\n" : "");
    return 0;
}

// Both checks come before the conversion, so that each pair is valid and stoul cannot throw:
// "0aff" becomes the bytes 0x0a and 0xff. An empty word passes them and is pushed with a size of
// 0.
int push(const std::vector<std::string>& args) {
    const std::string& hex = args[2];
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != hex.npos) {
        throw malformed("HEX", hex, "pairs of hexadecimal digits");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    if (qorl_sim_stream_push(args[1].c_str(), bytes.data(), bytes.size()) != 0) {
        return failed("push " + args[1]);
    }
    return 0;
}

// A negative depth is a failure with errno set, while 0 is a valid answer and is printed.
int depth(const std::vector<std::string>& args) {
    int depth = qorl_sim_stream_depth(args[1].c_str());
    if (depth < 0) {
        return failed("depth " + args[1]);
    }
    std::printf("%d\n", depth);
    return 0;
}

// A command: what runs it, and how many words it takes, its own among them;
// a word too few or too many gives its usage.
struct command_t {
    int (*run)(const std::vector<std::string>& args);
    // A command may index args below this number without a check of its own.
    size_t fewest;
    size_t most;
};

// An upper limit that no command line reaches. fault uses it because its word count depends on the
// kind, which it checks itself; control takes a request of any length.
constexpr size_t any = SIZE_MAX;

// A command word is taken whole.
const qorl::v6::options::word_table<command_t> commands{qorl::v6::options::abbreviation::none,
                                                        {
                                                            {"reset", {reset, 1, 2}},
                                                            {"tree", {tree, 1, 1}},
                                                            {"peek", {peek, 3, 3}},
                                                            {"poke", {poke, 4, 4}},
                                                            {"control", {control, 3, any}},
                                                            {"fault", {fault, 1, any}},
                                                            {"push", {push, 3, 3}},
                                                            {"depth", {depth, 2, 2}},
                                                        }};

// args[0] is the command word and stays in the list passed on, so operands start at index 1.
int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw usage_error{};
    }
    const std::string& command = args[0];
    const auto* found = commands.find(command);
    if (found != nullptr && args.size() >= found->value.fewest &&
        args.size() <= found->value.most) {
        return found->value.run(args);
    }
    // A known command with the wrong number of words has usage lines and gets an empty message, so
    // that main() prints those lines alone.
    if (usage_of(command).empty()) {
        throw usage_error{"unknown command \"" + command + "\""};
    }
    throw usage_error{};
}

}  // namespace

// The exit status starts from 0 for success and 1 for a failure reported by the command; a refused
// command line gives 2.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help counts only as the sole word, so "control CORE help" still reaches the model as a
    // request.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help" || args[0] == "help")) {
        std::fputs(usage, stdout);
        return qorl::standard_output::checked(0);
    }
    try {
        return qorl::standard_output::checked(run(args));
    } catch (const usage_error& refused) {
        const std::string lines = args.empty() ? std::string() : usage_of(args[0]);
        if (!refused.message.empty()) {
            std::fprintf(stderr, "qorl-sim: %s\n", refused.message.c_str());
        }
        // A known command gets its own lines, with or without a message. Without such lines, an
        // empty message means that no command was given and the whole usage follows; an unknown
        // command gets only the hint.
        if (!lines.empty()) {
            std::fputs(lines.c_str(), stderr);
        } else if (refused.message.empty()) {
            std::fputs(usage, stderr);
        } else {
            std::fputs("qorl-sim --help shows the usage\n", stderr);
        }
        return 2;
    }
}

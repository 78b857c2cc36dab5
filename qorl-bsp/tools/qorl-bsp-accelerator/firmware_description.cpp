/*
 * Reads and changes an accelerator through the hardware library, and copies what it reads into
 * plain structs for the reports. The constructor sets up the accelerator, its first MMIO and the
 * core tree; core and interface queries then start from root(), stream queries from the
 * accelerator. Failed library calls become std::system_error, with the code taken from errno or
 * from a result object. For register access, get_core() and get_register() come first, and the
 * core and description they return go to read_register() or write_register(), which hold the
 * core's lock for the one access.
 */
#include "firmware_description.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cores/hw_top.h"
#include "qorl/cores_c/hardware_id.h"
#include "qorl/cores_c/hw_top.h"

namespace qorl::bsp::firmware_info {

// The hardware IDs that enumerate() is asked for: interface cores from the root, then test points
// from each interface core.
std::uint16_t const ETH_IF_HARDWARE_ID = QORL_HARDWARE_ID_ETH_IF;
std::uint16_t const TEST_POINT_HARDWARE_ID = QORL_HARDWARE_ID_AVL_ST_TEST_POINT;

namespace {

// Reads errno when it runs, so it belongs directly after the failing call, before anything else
// can overwrite the code.
[[noreturn]] void fail(std::string const& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The size of the core's address space; 0 is also the answer of a failed
// call, which errno then tells.
std::uint64_t address_space_size(qorl::hw::v5::core const& core) {
    // Cleared because an error left over from an earlier call would make a true size of 0 look
    // like a failure.
    int const entry_errno = errno;
    errno = 0;
    std::uint64_t const size = qorl_hw_core_get_address_space_size(core.get());
    if (size == 0 && errno != 0) {
        fail("Failed to get core address space size");
    }
    // On success the caller finds errno as it was before the call.
    errno = entry_errno;
    return size;
}

// The value of a binding result, or the step's failure with its errno.
template <typename T>
T value_of(qorl::hw::v5::result<T> const& answer, char const* what) {
    // The error travels inside the result, so unlike fail() this does not depend on errno still
    // being intact.
    if (answer.failed) {
        throw std::system_error(answer.error.value(), std::generic_category(), what);
    }
    return answer.access_value_or_throw();
}

// Bit 0 stands for the first name, bit 6 for the last. A mask of 0x0C has bits 2 and 3 set, which
// builds "1G, 10G, " and returns "1G, 10G".
std::string rates_text(std::uint8_t mask) {
    static char const* const names[] = {"10M, ", "100M, ", "1G, ",  "10G, ",
                                        "25G, ", "40G, ",  "100G, "};
    std::string text;
    for (unsigned bit = 0; bit < 7; ++bit) {
        if ((mask >> bit) & 1u) {
            text += names[bit];
        }
    }
    // Cuts the last comma and space. With no bit set there is nothing to cut, and size() - 2 would
    // wrap round to a huge length.
    if (!text.empty()) {
        text.resize(text.size() - 2);
    }
    return text;
}

// The return value tells failure apart from the address, so a base of 0 is a valid answer and
// needs no errno test.
std::uint64_t base_address(qorl::hw::v5::core const& core) {
    std::uint64_t address = 0;
    if (qorl_hw_core_get_base_address(core.get(), &address) < 0) {
        fail("Failed to get core base address");
    }
    return address;
}

// Builds the node for one core and, by calling itself, for the cores below it. The result holds
// copies and no handles, so it can be used after the cores are gone. Failures throw away the whole
// tree, apart from two that are tolerated: a core without a matching description and a product
// version that cannot be read.
mm_info rec_get_mm_info(qorl::hw::v5::core const& core,
                        qorl::hw::v5::core_descriptions const& descriptions) {
    mm_info node;

    // The library's results are all checked: a failed read must not show
    // what a buffer happened to hold.
    int const count = qorl_hw_core_count_children(core.get());
    if (count < 0) {
        fail("Failed to get core children");
    }
    // Each slot starts as null, so if the second call fills fewer slots than were counted, the
    // loop below notices it.
    std::vector<qorl_hw_core*> handles(static_cast<std::size_t>(count), nullptr);
    // For a core without children, null is passed outright, as data() of an empty vector may be
    // null or not.
    int const filled = qorl_hw_core_get_children(
        core.get(), handles.empty() ? nullptr : handles.data(), handles.size());
    if (filled < 0) {
        fail("Failed to get core children");
    }
    for (qorl_hw_core* handle : handles) {
        if (handle == nullptr) {
            // No library call failed at this point, so errno is set by hand to give fail() a code
            // to report.
            errno = EINVAL;
            fail("Failed to get core children");
        }
        // Wraps the child handle together with its parent core. The wrapper is a temporary that
        // lasts until the recursive call has returned.
        node.children.push_back(rec_get_mm_info(qorl::hw::v5::core(core, handle), descriptions));
    }

    qorl_hw_core_descriptor const* found = qorl_hw_core_get_descriptor(core.get());
    if (found == nullptr) {
        fail("Failed to get core descriptor");
    }
    // Copied, so the steps below use a value of their own and not memory that belongs to the
    // library.
    qorl_hw_core_descriptor const descriptor = *found;

    auto match = descriptions.find(descriptor);
    // Holds a value on each path that does not throw, so the dereferences below need no check.
    std::optional<qorl::hw::v5::core_description> description;
    if (!match.failed) {
        description = match.access_value_or_throw();
    } else if (match.error != std::errc::no_such_process) {
        // ESRCH: no description matches; any other error is no answer.
        match.access_value_or_throw();
    } else {
        // A core without a description stays in the tree under a placeholder name, made from its
        // own descriptor, so its address range and children are still shown.
        qorl_hw_core_description* unknown = qorl_hw_core_descr_new("(Unknown)", &descriptor);
        if (unknown == nullptr) {
            throw std::system_error(errno, std::generic_category());
        }
        description.emplace(unknown);
    }

    char name[128] = {};
    if (qorl_hw_core_descr_get_name(description->get(), name, sizeof name) < 0) {
        fail("Failed to get core name");
    }
    // Bounded by the buffer size, so a name that fills all 128 bytes is cut there and not read
    // further.
    node.name.assign(name, ::strnlen(name, sizeof name));

    int const register_count = qorl_hw_core_descr_count_registers(description->get());
    if (register_count < 0) {
        fail("Failed to get core registers");
    }
    // The count sizes the array that the next call fills; a description without registers gives an
    // empty one.
    std::vector<qorl_hw_named_register> registers(static_cast<std::size_t>(register_count));
    if (qorl_hw_core_descr_get_all_registers(description->get(),
                                             registers.empty() ? nullptr : registers.data(),
                                             registers.size()) < 0) {
        fail("Failed to get core registers");
    }
    for (auto const& entry : registers) {
        node.registers.push_back(
            {std::string(entry.name, ::strnlen(entry.name, sizeof entry.name)), entry.description});
    }

    node.major = descriptor.major;
    node.minor = descriptor.minor;
    node.hardware_id = descriptor.hardware_id;

    // A product version that cannot be read (none, or any failure) leaves its
    // line out of the report; the rest of the tree is shown.
    qorl_hw_product_version version{};
    if (qorl_hw_core_get_product_version(core.get(), &version) >= 0) {
        node.product_version = version;
    }

    node.start_address = base_address(core);
    // The end is the last address inside the core, hence the - 1: base 0x1000 with size 0x100 ends
    // at 0x10FF.
    node.end_address = base_address(core) + address_space_size(core) - 1;
    return node;
}

}  // namespace

// Each count is a call of its own. The first that fails throws, so partly filled stats are not
// returned.
eth_if_link_stats get_link_stats(qorl::v6::test_point::test_point const& test_point) {
    eth_if_link_stats stats;
    stats.byte_count = value_of(test_point.get_bytes_count(), "Cannot get test point byte count");
    stats.packet_count =
        value_of(test_point.get_packet_count(), "Cannot get test point packet count");
    stats.error_count =
        value_of(test_point.get_error_count(), "Cannot get test point packet error count");
    stats.drop_count =
        value_of(test_point.get_drop_count(), "Cannot get test point packet drop count");
    return stats;
}

namespace {

// Calling front() on an empty vector is undefined, so a missing MMIO is turned into an exception
// first. Where there are several, the first one enumerated serves for the core tree.
qorl::hw::v5::mmio first_mmio(qorl::hw::v5::accelerator const& acc) {
    auto descriptors = acc.enumerate_mmios();
    if (descriptors.empty()) {
        throw std::runtime_error("Could not find an MMIO for this accelerator");
    }
    return qorl::hw::v5::mmio(descriptors.front());
}

}  // namespace

// Each member is built from an earlier one: the MMIO from the accelerator, the tree from the MMIO.
// C++ initializes members in the order the class declares them, not the order written here, so the
// declarations must keep this sequence.
firmware_description::firmware_description(qorl::hw::v5::accelerator const& acc)
    : accelerator(acc),
      mmio(first_mmio(accelerator)),
      core_tree(mmio),
      accelerator_info(accelerator.descriptor()) {}

qorl::hw::v5::core firmware_description::root() const {
    return core_tree.root();
}

// Accepts a hardware ID or a core name. Text that starts with a decimal number is used as the ID
// without asking the descriptions, so "42" looks for ID 42. Text without a leading number, or with
// one too large for unsigned long, is looked up as a name.
qorl::hw::v5::core firmware_description::get_core(
    std::string const& name, unsigned long address,
    qorl::hw::v5::core_descriptions const& descriptions) {
    std::uint16_t identifier = 0;
    char const* text = name.c_str();
    char* end = nullptr;
    // strtoul() sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a valid number.
    errno = 0;
    unsigned long const number = std::strtoul(text, &end, 10);
    if (end != text && errno != ERANGE) {
        identifier = static_cast<std::uint16_t>(number);
    } else if (qorl_hw_core_descriptions_get_hardware_id(descriptions.get(), text, &identifier) !=
               0) {
        // ESRCH means no description goes by this name, which gets a plain message. Other errors
        // keep their system error text.
        if (errno == ESRCH) {
            throw std::runtime_error("Could not find core ID for '" + name + "'");
        }
        fail("Failed to get core ID for '" + name + "'");
    }
    // Several cores can share one ID, so the base address tells them apart: with two of them at
    // 0x1000 and 0x2000, address 0x2000 picks the second. A core whose base cannot be read counts
    // as no match.
    for (auto const& core : root().enumerate(identifier)) {
        std::uint64_t base = 0;
        if (qorl_hw_core_get_base_address(core.get(), &base) == 0 && base == address) {
            return core;
        }
    }
    throw std::runtime_error("No core '" + name + "' found on the accelerator");
}

// Goes from the core's own descriptor to the matching description, and searches that for the name.
// No match at all is an error here, whereas the tree report puts in a placeholder, because without
// a description there is no register to find.
qorl_hw_register_description firmware_description::get_register(
    qorl::hw::v5::core const& core, std::string name,
    qorl::hw::v5::core_descriptions const& descriptions) {
    qorl_hw_core_descriptor const descriptor = *core.descriptor();
    auto const found = descriptions.find(descriptor);
    if (found.failed) {
        throw std::system_error(found.error.value(), std::generic_category(),
                                "No compatible core found with ID " +
                                    std::to_string(descriptor.hardware_id) +
                                    ", version: " + std::to_string(descriptor.major) + "." +
                                    std::to_string(descriptor.minor));
    }
    qorl_hw_register_description reg{};
    if (qorl_hw_core_descr_find_register(found.access_value_or_throw().get(), name.c_str(), &reg) !=
        0) {
        fail("Could not find register '" + name + "'");
    }
    return reg;
}

namespace {

// One access under the core's lock; a lock that cannot be taken leaves the
// register untouched.
template <typename Access>
void locked(qorl::hw::v5::core& core, Access access, char const* failure) {
    // The access must return 0 for success and must not throw, as the unlock below is a plain
    // statement that an exception would skip.
    if (qorl_hw_core_lock(core.get()) != 0) {
        fail("Failed to lock core");
    }
    int const status = access();
    // Unlocking may change errno, so the error of the access is saved first and put back before
    // fail() reads it. The unlock happens whether or not the access worked, and when both fail,
    // the access error is the one reported.
    int const error = errno;
    int const unlocked = qorl_hw_core_unlock(core.get());
    if (status != 0) {
        errno = error;
        fail(failure);
    }
    if (unlocked != 0) {
        fail("Failed to unlock core");
    }
}

}  // namespace

// A failed read throws inside locked(), so the initial 0 is not returned in its place.
unsigned long firmware_description::read_register(qorl::hw::v5::core& core,
                                                  qorl_hw_register_description const& reg) {
    std::uint64_t value = 0;
    locked(
        core, [&] { return qorl_hw_read(core.get(), &reg, &value); },
        "Error when reading register");
    return value;
}

// Nothing is read back, so a normal return means that the library reported success for the write
// and the unlock.
void firmware_description::write_register(qorl::hw::v5::core& core,
                                          qorl_hw_register_description const& reg,
                                          unsigned long value) {
    locked(
        core, [&] { return qorl_hw_write(core.get(), &reg, value); },
        "Error when writing register");
}

// Any status other than 0 is a failure here, while reset_app() tests for a negative one.
void firmware_description::reset_core(qorl::hw::v5::core& core) {
    if (qorl_hw_core_reset(core.get()) != 0) {
        fail("Error when resetting core");
    }
}

// The hw_top object is made from the root core for this one call and goes away when the function
// returns.
void firmware_description::reset_app() {
    qorl::v6::hw_top::hw_top top(root());
    if (qorl_hw_top_reset_module(top.get()) < 0) {
        fail("Error when resetting application layer");
    }
}

// Reads every interface core in the order enumerate() gives, which is also the numbering in the
// report. One failed read throws, so the caller gets either the full list or none. A missing netif
// or test point pair is no failure and just leaves its optional field empty.
std::vector<eth_if_info> firmware_description::get_eth_if_info() const {
    std::vector<eth_if_info> interfaces;
    std::vector<qorl::hw::v5::core> cores = root().enumerate(ETH_IF_HARDWARE_ID);
    for (auto const& core : cores) {
        qorl::v6::eth_if::eth_if eth_if(core);
        eth_if_info info;
        info.supported_data_rates = rates_text(
            value_of(eth_if.get_supported_data_rates(), "Cannot read eth if supported rates"));
        info.data_width = value_of(eth_if.get_data_width(), "Cannot read eth if data width");
        info.clock_frequency =
            value_of(eth_if.get_clock_frequency(), "Cannot read eth if clock frequency");
        // The ID is read just for an enabled netif; otherwise it stays empty, which the report
        // shows as disabled.
        if (value_of(eth_if.is_netif_enabled(), "Cannot check eth if netif activation")) {
            info.netif_id = value_of(eth_if.get_netif_id(), "Cannot get eth if netif ID");
        }
        info.physical_id = value_of(eth_if.get_physical_id(), "Cannot get eth if physical ID");
        info.physical_name =
            value_of(eth_if.get_physical_name(), "Cannot get eth if physical name");
        info.usage_name = value_of(eth_if.get_usage_name(), "Cannot get eth if usage name");
        auto const points = core.enumerate(TEST_POINT_HARDWARE_ID);
        // The two test points are told apart by position alone: the first enumerated is taken as
        // RX, the second as TX. With any other number the roles would be unclear, so link stays
        // empty and the report says not available.
        if (points.size() == 2) {
            qorl::v6::test_point::test_point const rx(points[0]);
            qorl::v6::test_point::test_point const tx(points[1]);
            eth_if_link_info link;
            link.link_status = value_of(rx.get_link_status(), "Cannot get eth if RX link status");
            link.link_loss_count =
                value_of(rx.get_link_loss_count(), "Cannot get eth if RX link loss count");
            link.rx = get_link_stats(rx);
            link.tx = get_link_stats(tx);
            info.link = link;
        }
        interfaces.push_back(info);
    }
    return interfaces;
}

mm_info firmware_description::get_mm_info(qorl::hw::v5::core_descriptions const& descriptions) {
    return rec_get_mm_info(root(), descriptions);
}

namespace {

// A stream whose name cannot be read is still listed under a placeholder, whereas a failed read of
// its index, MTU or size throws.
std::string stream_name(qorl_hw_properties const* properties) {
    char buffer[1024] = {};
    if (qorl_hw_prop_get_name(properties, buffer, sizeof buffer) != 0) {
        return "(Unknown)";
    }
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

// The value type follows from the getter's pointer parameter, so the same code serves fields of
// different types. With a null text the exception carries the errno message alone.
template <typename Descriptor, typename T>
T field(int (*getter)(Descriptor const*, T*), Descriptor const* descriptor, char const* what) {
    T value{};
    if (getter(descriptor, &value) < 0) {
        if (what == nullptr) {
            throw std::system_error(errno, std::generic_category());
        }
        fail(what);
    }
    return value;
}

}  // namespace

// Reads the streams one by one, and a single failed read throws away the list. The descriptor and
// properties pointers are borrowed from the current stream, so just the values copied into info
// may outlive the loop step.
std::vector<a2c_stream_info> firmware_description::get_a2c_stream_info() const {
    std::vector<a2c_stream_info> streams;
    for (auto const& stream : accelerator.enumerate_a2c_streams()) {
        qorl_hw_a2c_stream_descriptor const* d = stream.get();
        qorl_hw_properties const* properties = qorl_hw_a2c_stream_descriptor_get_properties(d);
        if (properties == nullptr) {
            fail("Failed to get stream index");
        }
        a2c_stream_info info;
        info.name = stream_name(properties);
        if (qorl_hw_prop_get_index(properties, &info.index) != 0) {
            fail("Failed to get stream index");
        }
        info.mtu = field(&qorl_hw_a2c_stream_descriptor_get_mtu, d, "Failed to get stream MTU");
        info.size = field(&qorl_hw_a2c_stream_descriptor_get_size, d, "Failed to get stream size");
        info.packet_count = field(&qorl_hw_a2c_stream_descriptor_get_packet_count, d,
                                  "Failed to get stream packet_count");
        info.backpressure = field(&qorl_hw_a2c_stream_descriptor_get_backpressure, d,
                                  "Failed to get stream backpressure");
        info.fifo_errors = field(&qorl_hw_a2c_stream_descriptor_get_fifo_errors, d,
                                 "Failed to get stream fifo_errors");
        info.truncated_count = field(&qorl_hw_a2c_stream_descriptor_get_truncated_count, d,
                                     "Failed to get stream truncated_count");
        info.errors =
            field(&qorl_hw_a2c_stream_descriptor_get_errors, d, "Failed to get stream errors");
        // info is made anew for each stream, so it can be moved from here.
        streams.push_back(std::move(info));
    }
    return streams;
}

// Same walk as for A2C, but with the shared fields alone, as this direction has no counters in the
// report. Failures carry no text of their own, hence the null passed to field().
std::vector<c2a_stream_info> firmware_description::get_c2a_stream_info() const {
    std::vector<c2a_stream_info> streams;
    for (auto const& stream : accelerator.enumerate_c2a_streams()) {
        qorl_hw_c2a_stream_descriptor const* d = stream.get();
        qorl_hw_properties const* properties = qorl_hw_c2a_stream_descriptor_get_properties(d);
        if (properties == nullptr) {
            throw std::system_error(errno, std::generic_category());
        }
        c2a_stream_info info;
        info.name = stream_name(properties);
        if (qorl_hw_prop_get_index(properties, &info.index) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        info.mtu = field(&qorl_hw_c2a_stream_descriptor_get_mtu, d, nullptr);
        info.size = field(&qorl_hw_c2a_stream_descriptor_get_size, d, nullptr);
        streams.push_back(std::move(info));
    }
    return streams;
}

}  // namespace qorl::bsp::firmware_info

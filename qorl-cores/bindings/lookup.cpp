// Lookup helpers, linked into each program that uses the bindings.
#include "qorl/v6/lookup.h"

#include <qorl/cores_c/hardware_id.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace qorl::v6 {

namespace {

// Copied at program start from the library's constants.
const std::uint16_t tcp_std_id = QORL_HARDWARE_ID_TCP_STD;
const std::uint16_t udp_std_id = QORL_HARDWARE_ID_UDP_STD;
const std::uint16_t tcp_ull_id = QORL_HARDWARE_ID_TCP_ULL;
const std::uint16_t udp_ull_id = QORL_HARDWARE_ID_UDP_ULL;

// The number the whole text reads as (leading blanks, sign and base prefix
// allowed), or nothing when the text is a name.
std::optional<long long> read_index(const std::string& text) {
    // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal
    // and gives 8.
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow through errno and does not reset it on success, so it is zeroed
    // first; the caller's value is put back afterwards.
    const int saved = errno;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 0);
    const bool out_of_range = errno == ERANGE;
    errno = saved;
    // The whole text must be used up: "1a" stops after one of two characters and counts as a name.
    // So do an empty text and a number too large for long long.
    if (end == begin || out_of_range || static_cast<std::size_t>(end - begin) != text.size()) {
        return std::nullopt;
    }
    return value;
}

// Both variants share one numbering, in the pre-order of the tree. With cores std, ull, std, index
// 1 gives the ull core and index 2 the second std one.
hw::v5::core find_stack(hw::v5::core_tree& tree, std::uint32_t index, std::uint16_t std_id,
                        std::uint16_t ull_id) {
    const hw::v5::core root = tree.root();
    std::uint64_t matches = 0;
    for (auto it = root.begin(), end = root.end(); it != end; ++it) {
        const std::uint16_t id = it->hardware_id();
        if (id == std_id || id == ull_id) {
            if (matches == index) {
                return *it;
            }
            ++matches;
        }
    }
    // Widened before adding 1, so that index 4294967295 is reported as 4294967296 and not as 0.
    throw std::runtime_error("Expected at least " +
                             std::to_string(static_cast<std::uint64_t>(index) + 1) + " stack(s)");
}

template <typename Stream, typename Descriptors>
Stream single_event_stream(const Descriptors& descriptors, std::uint32_t index) {
    std::vector<Stream> streams = get_data_streams<Stream>(descriptors, index, "TCP", "EMI");
    if (streams.size() != 1) {
        throw std::runtime_error("Expected exactly 1 event stream associated with TCP stack " +
                                 std::to_string(index) + ", got " + std::to_string(streams.size()));
    }
    // Moved, not copied, because c2a_stream has a single owner and cannot be copied.
    return std::move(streams.front());
}

}  // namespace

// Text that reads as a number is always taken as an index, so an accelerator named "12" cannot be
// chosen by that name.
hw::v5::accelerator create_accelerator(const std::string& id) {
    const std::optional<long long> index = read_index(id);
    // An index the filter cannot hold must not wrap onto another accelerator.
    if (index && (*index < 0 || *index > std::numeric_limits<std::uint32_t>::max())) {
        throw std::runtime_error("Can't find accelerator '" + id + "'");
    }
    hw::v5::filter selection;
    if (index) {
        // The range check makes this cast exact; without it 4294967296 would select accelerator 0.
        selection.set_index(static_cast<std::uint32_t>(*index));
    } else {
        selection.set_name(id);
    }
    const std::vector<hw::v5::accelerator_descriptor> descriptors =
        hw::v5::enumerate_accelerators(selection);
    // Several accelerators accepted by the filter are refused just like none, so the choice is
    // never ambiguous.
    if (descriptors.size() != 1) {
        throw std::runtime_error("Can't find accelerator '" + id + "'");
    }
    return hw::v5::accelerator(descriptors.front());
}

// The returned MMIO holds its own copy of the accelerator's owner, so it stays usable after the
// caller's object is gone.
hw::v5::mmio get_first_mmio(hw::v5::accelerator& accelerator) {
    hw::v5::filter selection;
    selection.set_index(0);
    const std::vector<hw::v5::mmio_descriptor> descriptors = accelerator.enumerate_mmios(selection);
    if (descriptors.size() != 1) {
        throw std::runtime_error("Excepting at least one mmio");
    }
    return hw::v5::mmio(descriptors.front());
}

hw::v5::core find_tcp_core(hw::v5::core_tree& tree, std::uint32_t index) {
    return find_stack(tree, index, tcp_std_id, tcp_ull_id);
}

hw::v5::core find_udp_core(hw::v5::core_tree& tree, std::uint32_t index) {
    return find_stack(tree, index, udp_std_id, udp_ull_id);
}

// Prefix "TCP", index 1 and suffix "EMI" give TCP1_CHAN\d+_EMI, which fits TCP1_CHAN0_EMI but not
// TCP10_CHAN0_EMI. Prefix and suffix go in unescaped, so special characters in them act as
// pattern.
std::regex get_stream_name_regex(const std::string& prefix, std::uint32_t index,
                                 const std::string& suffix) {
    return std::regex(prefix + std::to_string(index) + "_CHAN\\d+_" + suffix,
                      std::regex::ECMAScript);
}

hw::v5::a2c_stream get_tcp_events_source(hw::v5::accelerator& accelerator, std::uint32_t index) {
    return single_event_stream<hw::v5::a2c_stream>(accelerator.enumerate_a2c_streams(), index);
}

// The index is 8 bits wide here, unlike the 32 bits of the source, and is widened on the way to
// the shared helper.
hw::v5::c2a_stream get_tcp_events_sink(hw::v5::accelerator& accelerator, std::uint8_t index) {
    return single_event_stream<hw::v5::c2a_stream>(accelerator.enumerate_c2a_streams(), index);
}

}  // namespace qorl::v6

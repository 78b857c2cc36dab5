// The road every network program takes to the hardware: the accelerator named
// on the command line, its first MMIO, the n-th stack of the tree, and the
// streams that belong to that stack. Mismatches throw with a fixed text.
#pragma once

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "qorl/hw/v5/hw.h"

namespace qorl::v6 {

// A text read whole as a number (base detected as by std::stol) selects by
// index, any other by name; exactly one accelerator must match.
hw::v5::accelerator create_accelerator(const std::string& id);

hw::v5::mmio get_first_mmio(hw::v5::accelerator& accelerator);

// The index-th TCP (or UDP) stack of either family, in pre-order.
hw::v5::core find_tcp_core(hw::v5::core_tree& tree, std::uint32_t index);
hw::v5::core find_udp_core(hw::v5::core_tree& tree, std::uint32_t index);

// PREFIX, index, "_CHAN", channel, "_", SUFFIX.
std::regex get_stream_name_regex(const std::string& prefix, std::uint32_t index,
                                 const std::string& suffix);

// Opens every stream whose name matches the stack's pattern in full.
template <typename Stream, typename Descriptors>
std::vector<Stream> get_data_streams(const Descriptors& descriptors, std::uint32_t index,
                                     const std::string& prefix, const std::string& suffix) {
    const std::regex pattern = get_stream_name_regex(prefix, index, suffix);
    std::vector<Stream> streams;
    for (const auto& descriptor : descriptors) {
        auto name = descriptor.name();
        if (name.failed) {
            throw std::system_error(name.error);
        }
        if (std::regex_match(name.access_value_or_throw(), pattern)) {
            streams.emplace_back(descriptor);
        }
    }
    if (streams.empty()) {
        throw std::runtime_error(prefix + " stack " + std::to_string(index) +
                                 " has no associated " + suffix + " stream matching");
    }
    return streams;
}

// The first descriptor whose stream name is exactly name (a prefix is no
// match). Works for a2c and c2a descriptors alike.
template <typename Descriptor>
Descriptor filter_stream_by_name(const std::vector<Descriptor>& descriptors,
                                 const std::string& name) {
    for (const auto& descriptor : descriptors) {
        auto read = descriptor.name();
        if (read.failed) {
            throw std::system_error(read.error);
        }
        if (read.access_value_or_throw() == name) {
            return descriptor;
        }
    }
    throw std::runtime_error("Could not find stream " + name);
}

// The one event stream of a TCP stack, in each direction.
hw::v5::a2c_stream get_tcp_events_source(hw::v5::accelerator& accelerator, std::uint32_t index);
hw::v5::c2a_stream get_tcp_events_sink(hw::v5::accelerator& accelerator, std::uint8_t index);

}  // namespace qorl::v6

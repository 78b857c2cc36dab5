// One accelerator's firmware seen through its first MMIO: finds cores and
// registers, reads, writes and resets them, and gathers the data of the
// reports (Ethernet interfaces, the memory-map tree, streams).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accelerator_info/accelerator_info.h"
#include "core_descriptions.h"
#include "eth_if.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp::firmware_info {

// Without extern a namespace-scope const would have internal linkage and need its initializer
// here. Code that sees just this declaration cannot use the value as a case label or template
// argument.
extern std::uint16_t const ETH_IF_HARDWARE_ID;
extern std::uint16_t const TEST_POINT_HARDWARE_ID;

// One direction of a link; eth_if_link_info holds one of these for rx and one for tx. The counters
// start at zero, so a default object looks the same as an idle link. A 32-bit byte_count ends at
// 4294967295, just under 4 GiB.
struct eth_if_link_stats {
    std::uint32_t byte_count = 0;
    std::uint32_t packet_count = 0;
    std::uint32_t error_count = 0;
    std::uint32_t drop_count = 0;
};

struct eth_if_link_info {
    bool link_status = false;
    std::uint32_t link_loss_count = 0;
    eth_if_link_stats rx;
    eth_if_link_stats tx;
};

struct eth_if_info {
    std::string supported_data_rates;
    std::uint32_t data_width = 0;
    std::uint32_t clock_frequency = 0;
    // An empty value differs from id 0, so test for a value before reading it.
    std::optional<std::uint8_t> netif_id;
    std::uint32_t physical_id = 0;
    std::string physical_name;
    std::string usage_name;
    // Empty means that there is no link data, which is not the same as a present value whose
    // link_status is false.
    std::optional<eth_if_link_info> link;
};

// A node owns its children by value, so copying one copies its whole subtree. A vector of the
// still incomplete mm_info is allowed since C++17, whereas a plain mm_info member would not
// compile.
struct mm_info {
    std::string name;
    std::vector<qorl::hw::v5::core_description::named_register> registers;
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t hardware_id = 0;
    std::optional<qorl_hw_product_version> product_version;
    std::uint64_t start_address = 0;
    std::uint64_t end_address = 0;
    std::vector<mm_info> children;
};

struct a2c_stream_info {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t mtu = 0;
    std::uint64_t size = 0;
    std::uint32_t packet_count = 0;
    std::uint32_t backpressure = 0;
    std::uint32_t fifo_errors = 0;
    std::uint32_t truncated_count = 0;
    std::uint32_t errors = 0;
};

struct c2a_stream_info {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t mtu = 0;
    std::uint64_t size = 0;
};

eth_if_link_stats get_link_stats(qorl::v6::test_point::test_point const& test_point);

// No member keeps the core descriptions, so callers pass them to the lookups and to get_mm_info.
// The Ethernet and stream reports are const; lookups, register access, resets and get_mm_info need
// a non-const object.
class firmware_description {
  public:
    explicit firmware_description(qorl::hw::v5::accelerator const& acc);

    qorl::hw::v5::core get_core(std::string const& name, unsigned long address,
                                qorl::hw::v5::core_descriptions const& descriptions);
    qorl_hw_register_description get_register(qorl::hw::v5::core const& core, std::string name,
                                              qorl::hw::v5::core_descriptions const& descriptions);
    unsigned long read_register(qorl::hw::v5::core& core, qorl_hw_register_description const& reg);
    void write_register(qorl::hw::v5::core& core, qorl_hw_register_description const& reg,
                        unsigned long value);
    void reset_core(qorl::hw::v5::core& core);
    void reset_app();

    std::vector<eth_if_info> get_eth_if_info() const;
    mm_info get_mm_info(qorl::hw::v5::core_descriptions const& descriptions);
    std::vector<a2c_stream_info> get_a2c_stream_info() const;
    std::vector<c2a_stream_info> get_c2a_stream_info() const;

  private:
    qorl::hw::v5::core root() const;

    // Members are initialized in this order whatever the constructor's initializer list says, so a
    // member can be built only from those above it. Keep that in mind before reordering them.
    qorl::hw::v5::accelerator accelerator;
    qorl::hw::v5::mmio mmio;
    qorl::hw::v5::core_tree core_tree;
    qorl::bsp::accelerator_info accelerator_info;
};

}  // namespace qorl::bsp::firmware_info

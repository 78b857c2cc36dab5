// The commands of qorl-bsp-accelerator and the reports of show.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "args.h"
#include "core_descriptions.h"
#include "firmware_description.h"
#include "output/section.h"

namespace qorl::bsp::firmware_info {

// The shipped descriptions of a /usr install, which the tool as built reads.
inline constexpr char const* DEFAULT_DESCRIPTIONS = "/usr/share/qorl-cores-descriptions";

void list_accelerators(Args const& args);
void show(Args const& args);
void register_op(Args const& args);
void reset_core(Args const& args);
void reset_app(Args const& args);

void show_accelerator_infos(Args const& args);
void show_stream_infos(Args const& args);
void show_core_infos(Args const& args);
void show_core_infos(section::list& list, mm_info const& node, bool display_registers);
void show_registers(section::list& list, mm_info const& node);
void show_eth_if_info(Args const& args);
void add_test_point_stats(section& section, eth_if_link_stats const& stats);

void show_register(section& section, qorl_hw_register_description const& reg);
void print_hex(std::ostream& stream, unsigned long value, unsigned long width);

// The default folder, then each path in order, merged into one set.
qorl::hw::v5::core_descriptions get_core_descriptions(std::vector<std::string> const& paths);

}  // namespace qorl::bsp::firmware_info

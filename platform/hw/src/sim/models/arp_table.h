// The ARP table that ARP-capable cores keep behind a command block: add,
// delete, read and flush commands, plus the test control requests
// "arp-seed INDEX IP MAC [static|dynamic]" (an entry at a position, duplicates
// allowed) and "arp-dump" (the used positions as "INDEX IP MAC
// static|dynamic" lines). The table is at the front of the model's area
// (arp_table_area_size bytes); each core kind places the command block at
// addresses of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

// Where a core kind has the fields of its ARP command block.
struct arp_command_block {
    qorl_hw_register_description start;
    qorl_hw_register_description command;  // 0 add, 1 delete, 2 read, 3 flush
    qorl_hw_register_description error;
    qorl_hw_register_description mac_parameter;
    qorl_hw_register_description index_parameter;
    qorl_hw_register_description ipv4_parameter;
    qorl_hw_register_description mac_result;
    qorl_hw_register_description ipv4_result;
};

// Positions of the table: "table_size", default 16.
uint32_t arp_table_positions(const core_config& config);
// The model's area that holds the table.
size_t arp_table_area_size(const core_config& config);

// Empties the table.
void clear_arp_table(core_context& context);
// Runs the command that a write of 1 to the start field asked for, then sets
// the error and result fields and clears the start field.
void run_arp_command(core_context& context, const arp_command_block& block);
// The requests "arp-seed" and "arp-dump".
std::vector<control_request> arp_table_requests();

}  // namespace qorl::sim

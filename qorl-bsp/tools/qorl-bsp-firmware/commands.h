// The commands of qorl-bsp-firmware and the steps they share. Each command
// gets the common parser's result and the words it left.
#pragma once

#include <argos/argos.h>

#include <string>
#include <vector>

#include "qorl/hw/v5/hw.h"

void show_firmware_info(argos::ParsedArguments& args, std::vector<std::string> const& words);
void flash_firmware(argos::ParsedArguments& args, std::vector<std::string> const& words);
void check_firmware(argos::ParsedArguments& args, std::vector<std::string> const& words);
void warm_reset_command(argos::ParsedArguments& args, std::vector<std::string> const& words);
void reload_at_reboot_command(argos::ParsedArguments& args, std::vector<std::string> const& words);

// Whether a warm reset may be done now; says why not itself.
bool warm_resettable(qorl::hw::v5::accelerator_descriptor const& descriptor);
// Arms the reload at the next reboot, or ends the program with a failure.
void reload_at_reboot(qorl::hw::v5::accelerator_descriptor const& descriptor);
// Resets the accelerator on the line "Resetting FPGA... ".
void warm_reset(qorl::hw::v5::accelerator_descriptor& descriptor);

/*
 * Carries out the firmware commands: each handler picks the accelerator through selected, does its
 * work through a firmware_manager and reports on the shared output. Flash and check build a parser
 * of their own for the words the common one left, and answer help before parsing them. The reload
 * from flash is armed first and a warm reset then brings it about; warm_reset checks nothing
 * itself, so its callers ask warm_resettable beforehand. Errors that a handler does not word
 * itself leave it as exceptions, for the caller to prefix and print.
 */
#include "commands.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "firmware_manager/firmware_manager.h"
#include "mutex/mutex.h"
#include "output/output.h"
#include "output/section.h"
#include "progress.h"
#include "utils/command_line.h"
#include "warm_reset/warm_reset.h"

using qorl::bsp::color;
using qorl::bsp::firmware_manager;
using qorl::bsp::output;

namespace {

// The parser takes --warm-reset and --no-reload independently; flash_firmware refuses the pair
// after parsing.
argos::ArgumentParser flash_parser() {
    return argos::ArgumentParser("qorl-bsp firmware flash")
        .about("Flash a firmware")
        .add(argos::Argument("file").help("Firmware file to flash").count(1))
        .add(argos::Option{"-w", "--warm-reset"}.help("Reset the FPGA after flash"))
        .add(argos::Option{"--no-reload"}.help(
            "Do not reload firmware into FPGA on accelerator reset or reboot"))
        .add(argos::Option{"-b", "--backup"}.help("Target the backup partition"))
        .move();
}

argos::ArgumentParser check_parser() {
    return argos::ArgumentParser("qorl-bsp firmware check")
        .about("Check the firmware in flash against a reference file")
        .add(argos::Argument("file").help("Firmware file to check against").count(1))
        .add(argos::Option{"-b", "--backup"}.help("Target the backup partition"))
        .move();
}

// The accelerator's name property, or "board".
std::string board_name(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    qorl_hw_properties const* properties = qorl_hw_accelerator_get_properties(descriptor.get());
    char buffer[1024] = {};
    // A board without properties, or whose name cannot be read, still gets a word for the
    // messages, so a missing name does not stop a flash or a check.
    if (properties == nullptr || qorl_hw_prop_get_name(properties, buffer, sizeof buffer) != 0) {
        return "board";
    }
    // The length is bounded by the buffer, so a name filling all 1024 bytes without a terminator
    // is not read past the end.
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

// Gives callers a plain descriptor, so none of them has to handle an empty selection. The
// dereference at the end relies on exit not returning.
qorl::hw::v5::accelerator_descriptor selected(argos::ParsedArguments const& args) {
    auto descriptor = qorl::bsp::get_accelerator(args);
    if (!descriptor) {
        output::get().exit(false, std::nullopt);  // the selector said why
    }
    return *descriptor;
}

}  // namespace

void show_firmware_info(argos::ParsedArguments& args, std::vector<std::string> const&) {
    output& out = output::get();
    auto const descriptor = selected(args);
    // Declared outside the try block because the printing below needs it; a failed read ends the
    // program before a section is printed.
    firmware_manager::info_t info;
    try {
        firmware_manager manager(descriptor);
        info = manager.get_info();
    } catch (std::runtime_error const& error) {
        out.exit(false, std::string("Could not read firmware information: ") + error.what());
    }

    // The texts of the firmware's top-level core are shown escaped.
    auto const firmware_text = [](char const* name, std::string const& value, color c) {
        return qorl::bsp::section::stat_t{name, value, c, true};
    };
    qorl::bsp::section general("General");
    general.add_stat("Name", info.name, color::orange);
    general.add_stat(firmware_text("Board model", info.board_model, color::yellow));
    general.add_stat(firmware_text("Firmware name", info.firmware_name, color::blue));
    general.add_stat(
        firmware_text("Firmware identifier", info.firmware_identifier, color::vermilion));
    // Without a product ID the row is left out, not shown blank.
    if (info.product_id) {
        general.add_stat(firmware_text("Product ID", *info.product_id, color::yellow));
    }
    general.add_stat("Firmware uptime", info.fpga_uptime, color::bold);
    if (info.warm_update_supported) {
        general.add_stat("Warm update", "supported", color::green);
    } else {
        general.add_stat("Warm update", "not supported", color::red);
    }
    out.print(general);
    out.print_line();

    qorl::bsp::section details("Loaded firmware details");
    std::time_t const date = static_cast<std::time_t>(info.build_date);
    char text[64] = {};
    // localtime gives null for a time it cannot represent and strftime gives 0 when the text does
    // not fit; both end as "invalid". The local time zone applies: a build date of 0 reads
    // 1970-01-01 00:00:00 on a machine set to UTC.
    if (std::tm const* local = std::localtime(&date);
        local != nullptr && std::strftime(text, sizeof text, "%F %T", local) != 0) {
        details.add_stat("Build date", text, color::normal);
    } else {
        details.add_stat("Build date", "invalid", color::red);
    }
    details.add_stat(firmware_text("Build host", info.build_host, color::normal));
    details.add_stat(firmware_text("Build tool", info.build_tool, color::normal));
    out.print(details);
}

void flash_firmware(argos::ParsedArguments& args, std::vector<std::string> const& words) {
    output& out = output::get();
    auto const parser = flash_parser();
    // Answered before the words are parsed and a board is selected, so asking for help needs
    // neither a file argument nor an accelerator.
    if (qorl::bsp::get_help(args)) {
        parser.write_help_text();
        out.exit(false, std::nullopt);
    }
    auto const options = parser.parse(words);
    bool const warm = options.has("--warm-reset");
    bool const no_reload = options.has("--no-reload");
    // The two contradict each other: the reset is there to load the new image, while --no-reload
    // leaves out the arming that makes the FPGA fetch it.
    if (warm && no_reload) {
        out.exit(false, "--warm-reset and --no-reload flags are mutually exclusive");
    }
    auto descriptor = selected(args);
    // Asked before the flash is touched, so a board that cannot be reset is refused while it still
    // holds its old image. It is asked again after the write, as the accelerator may have come
    // into use in the meantime.
    if (warm && !warm_resettable(descriptor)) {
        out.exit(false, std::nullopt);  // nothing written yet
    }
    std::string const file = options.value("file").as_string();
    std::string const name = board_name(descriptor);

    qorl::bsp::mutex lock("firmware", descriptor);
    lock.set_fail_on_locked("board " + name + " is already used to flash a firmware");
    // Declared outside the inner block, so the guard outlives the manager and still covers the
    // warm reset at the end. The message is set on the lock before the guard is built from it.
    qorl::bsp::mutex_guard const guard(lock);
    {
        // The block ends the manager's life before the second warm_resettable call, which opens a
        // manager of its own, and before the reset.
        firmware_manager manager(descriptor);
        firmware_manager::section partition = manager.get_primary_section();
        if (options.has("--backup")) {
            partition = manager.get_backup_section();
        }
        out.log("Flashing firmware " + file + " on " + name + "...", color::bold);
        indicators::ProgressBar bar = get_progress_bar();
        firmware_manager::progress_t progress;
        // On other outputs the callback stays default-constructed and no bar is drawn. The bar is
        // declared before the callback, which keeps a reference to it, and so is destroyed after
        // it.
        if (out.interactive()) {
            bar.set_progress(0);
            progress = progress_callback(bar);
        }
        manager.flash_file(file, partition, progress);
        out.log("Flash successful", color::green);
        // Reached only when flash_file did not throw, so a failed write does not arm a reload of
        // the partition.
        if (!no_reload) {
            manager.reload_at_reset();
        }
    }
    // A refusal now leaves the new firmware flashed: its line stands, and the
    // command still succeeds.
    if (warm && warm_resettable(descriptor)) {
        warm_reset(descriptor);
    }
}

void check_firmware(argos::ParsedArguments& args, std::vector<std::string> const& words) {
    output& out = output::get();
    auto const parser = check_parser();
    if (qorl::bsp::get_help(args)) {
        parser.write_help_text();
        out.exit(false, std::nullopt);
    }
    auto const options = parser.parse(words);
    auto const descriptor = selected(args);
    std::string const file = options.value("file").as_string();
    firmware_manager manager(descriptor);
    firmware_manager::section partition = manager.get_primary_section();
    if (options.has("--backup")) {
        partition = manager.get_backup_section();
    }
    std::string const name = board_name(descriptor);
    out.log("Checking firmware " + file + " from " + name + "...", color::bold);
    indicators::ProgressBar bar = get_progress_bar();
    firmware_manager::progress_t progress;
    if (out.interactive()) {
        bar.set_progress(0);
        progress = progress_callback(bar);
    }
    // The test is for the presence of an offset, not its value: a mismatch in the very first byte,
    // offset 0, is still reported as a failure.
    if (auto const offset = manager.check_file(file, partition, progress)) {
        out.exit(false, "Firmware in flash does not match input file at offset " +
                            std::to_string(*offset));
    }
    out.log_part("Check successful", color::green);
    out.log(": firmware in flash matches input file", color::normal);
}

void warm_reset_command(argos::ParsedArguments& args, std::vector<std::string> const&) {
    auto descriptor = selected(args);
    if (!warm_resettable(descriptor)) {
        output::get().exit(false, std::nullopt);
    }
    // Armed before the reset, so that this reset and not a later one finds the flag set. If arming
    // fails the program ends here and the FPGA is not reset.
    reload_at_reboot(descriptor);
    warm_reset(descriptor);
}

void reload_at_reboot_command(argos::ParsedArguments& args, std::vector<std::string> const&) {
    auto const descriptor = selected(args);
    reload_at_reboot(descriptor);
    output::get().log("Firmware will be reloaded from flash on next reboot", color::bold);
}

bool warm_resettable(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    output& out = output::get();
    {
        // The manager lives only in this block and is gone before the check for users of the
        // accelerator. What it throws is not caught here and goes to the caller.
        firmware_manager manager(descriptor);
        if (!manager.is_warm_update_supported()) {
            out.error("Warm-reset is not supported on this board");
            return false;
        }
    }
    try {
        // An exception here means that use could not be determined, which counts as a refusal: the
        // reset goes ahead only on a definite answer.
        if (!qorl::bsp::is_warm_resettable(descriptor)) {
            out.error("Accelerator is in use: warm-reset is not possible");
            return false;
        }
    } catch (std::runtime_error const& error) {
        out.error(std::string("Error checking for used devices: ") + error.what());
        return false;
    }
    // Tested last, so a user without root rights first learns that the board is unsupported or
    // busy. It is the real user ID that counts.
    if (::getuid() != 0) {
        out.error("You must be root to use warm-reset option");
        return false;
    }
    return true;
}

void reload_at_reboot(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    // Built outside the try block: failing to open the manager travels on as an exception, and
    // only a failure to set the flag gets the text below.
    firmware_manager manager(descriptor);
    try {
        manager.reload_at_reset();
    } catch (std::runtime_error const& error) {
        output::get().exit(
            false, std::string("Error setting FPGA reload at reboot flag: ") + error.what());
    }
}

void warm_reset(qorl::hw::v5::accelerator_descriptor& descriptor) {
    output& out = output::get();
    out.log_part("Resetting FPGA... ", color::normal);
    // The qualification matters: the bare name would call this function again without end. If the
    // reset throws, "success" is not printed.
    qorl::bsp::warm_reset(descriptor);
    out.log("success", color::green);
}

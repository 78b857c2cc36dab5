/*
 * Runs the tool's commands on the accelerator that the arguments select, and prints their reports.
 * The register, reset, stream, core and Ethernet commands go through describe(), which turns the
 * selection into a firmware_description that does the hardware access. Commands that look up a
 * core or print the core tree also load a description set with get_core_descriptions(). Reports
 * are built in memory as nested sections and handed to output::get() once filled, so a query that
 * throws midway leaves the section being built unprinted.
 */
#include "commands.h"

#include <filesystem>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "output/output.h"
#include "utils/board_list.h"
#include "utils/command_line.h"

namespace qorl::bsp::firmware_info {

namespace {

// The selected accelerator; without one the program ends (the selection
// said why).
qorl::hw::v5::accelerator_descriptor selected(Args const& args) {
    // The dereference at the end has no check of its own: it relies on exit() not returning when
    // the descriptor is empty.
    auto descriptor = get_accelerator(args.parsed);
    if (!descriptor) {
        output::get().exit(false, std::nullopt);
    }
    return *descriptor;
}

// Each call opens the accelerator afresh, so a command calls it once and keeps the object for its
// queries. Under show, the stream, core and Ethernet reports each make their own.
firmware_description describe(Args const& args) {
    qorl::hw::v5::accelerator const acc(selected(args));
    return firmware_description(acc);
}

// The shipped descriptions installed with this program: its prefix's data
// folder, wherever the tree has been moved. The program as built has none
// there, and reads a /usr install's.
std::string default_descriptions_folder() {
    // The error_code overloads turn a failed lookup into the fallback at the end instead of an
    // exception.
    std::error_code error;
    // This link leads to the running binary itself, whatever name or working directory it was
    // started with.
    std::filesystem::path const program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Tidied as text, without touching the disk: a program in /opt/q/bin joined with
        // ../share/d would give /opt/q/share/d.
        std::filesystem::path const own =
            (program.parent_path() / QORL_DESCRIPTIONS_FROM_PROGRAM).lexically_normal();
        // A missing folder and a failed check both give false, and both lead to the default.
        if (std::filesystem::is_directory(own, error)) {
            return own.string();
        }
    }
    return DEFAULT_DESCRIPTIONS;
}

}  // namespace

// Since merge() lays the newer set over the older one, a later path takes precedence over an
// earlier one, and each path over the default folder.
qorl::hw::v5::core_descriptions get_core_descriptions(std::vector<std::string> const& paths) {
    auto set = qorl::hw::v5::core_descriptions::from_scratch();
    std::string const folder = default_descriptions_folder();
    auto defaults = qorl::hw::v5::core_descriptions::from_xml(folder);
    // A default folder that fails to load is reported and left out, and the given paths are still
    // merged. Those were asked for by name, so a failure there throws instead.
    if (defaults.failed) {
        output::get().error("Could not open descriptions from default location '" + folder +
                            "': " + defaults.error.message());
    } else {
        set.merge(defaults.access_value_or_throw());
    }
    for (std::string const& path : paths) {
        auto loaded = qorl::hw::v5::core_descriptions::from_xml(path);
        if (loaded.failed) {
            throw std::system_error(loaded.error.value(), std::generic_category(),
                                    "Could not get core collection '" + path + "'");
        }
        set.merge(loaded.access_value_or_throw());
    }
    return set;
}

// The width is a minimum, filled with zeros on the left: 0x1F with width 8 gives 0x0000001F, and a
// value with more digits is printed in full. Hex, uppercase and the zero fill stay set on the
// stream afterwards, so later decimal output to it must set them back.
void print_hex(std::ostream& stream, unsigned long value, unsigned long width) {
    stream << "0x" << std::hex << std::uppercase << std::setfill('0')
           << std::setw(static_cast<int>(width)) << value;
}

// The address is a byte offset and registers are numbered in steps of 4 bytes, so byte offset 20
// is register number 5.
void show_register(section& section, qorl_hw_register_description const& reg) {
    section.add_stat("Register number", reg.address / 4, color::vermilion);
    section.add_stat("Register byte offset", reg.address, color::yellow);
    section.add_stat("Register bit offset", reg.low, color::green);
    section.add_stat("Register size", reg.width, color::blue);
}

void list_accelerators(Args const&) {
    section::list const boards = list_boards();
    output::get().print(boards);
}

// The accelerator section is printed whatever info holds. The others follow in a fixed order, each
// after an empty line, and a value that matches none of them leaves the accelerator section alone.
void show(Args const& args) {
    output& out = output::get();
    show_accelerator_infos(args);
    if (args.info == "streams" || args.info == "all") {
        out.print_line();
        show_stream_infos(args);
    }
    if (args.info == "core-tree" || args.info == "all") {
        out.print_line();
        show_core_infos(args);
    }
    if (args.info == "ethernet-interfaces" || args.info == "all") {
        out.print_line();
        show_eth_if_info(args);
    }
}

// Hands the descriptor straight to accelerator_info instead of calling describe(), so the search
// for an MMIO and the core tree play no part in this report.
void show_accelerator_infos(Args const& args) {
    accelerator_info const info(selected(args));
    section report("Accelerator");
    report.add_stat("Name", info.name(), color::orange);
    report.add_stat("ID", static_cast<unsigned>(info.id()), color::green);
    output::get().print(report);
}

// The steps build on each other: the core name becomes a hardware ID, the ID and base address pick
// the core, and the core's own descriptor selects the description in which the register name is
// looked up. register_op_args must be set, and for a write its value too, as both are dereferenced
// here.
void register_op(Args const& args) {
    register_args const& op = *args.register_op_args;
    firmware_description description = describe(args);
    auto const descriptions = get_core_descriptions(op.descriptions);
    qorl::hw::v5::core core = description.get_core(op.core, op.address, descriptions);
    qorl_hw_register_description const reg =
        description.get_register(core, op.register_name, descriptions);
    // A write ends here without a report; a read goes on to print the register's place along with
    // its value.
    if (op.operation == register_operation::write) {
        description.write_register(core, reg, *op.value);
        return;
    }
    unsigned long const value = description.read_register(core, reg);
    section report(op.register_name);
    show_register(report, reg);
    report.add_stat("Value", value, color::normal);
    output::get().print(report);
}

// Finds the core as register_op does, by name or number together with its base address.
// reset_core_args must be set by the time this is called.
void reset_core(Args const& args) {
    argos::ParsedArguments const& parsed = *args.reset_core_args;
    firmware_description description = describe(args);
    auto const descriptions = get_core_descriptions(parsed.values("--descriptions").as_strings());
    std::uint64_t const address = parsed.value("address").as_uint64(0, 0);
    std::string const name = parsed.value("core").as_string("");
    qorl::hw::v5::core core = description.get_core(name, address, descriptions);
    description.reset_core(core);
}

// Works on the root core, so it needs neither descriptions nor a core name.
void reset_app(Args const& args) {
    firmware_description description = describe(args);
    description.reset_app();
}

// ---- Stream report ----

namespace {

// A stream's section with what both directions show.
template <typename Stream>
section& stream_section(section::caption_list& list, Stream const& stream) {
    // Fits both stream types because it uses just the name, index, MTU and size, which they share.
    // The reference returned points into the list, so the A2C caller can add its counters to the
    // same section.
    section& element = list.add_section(stream.name, "Name", list.depth + 1);
    element.add_stat("ID", stream.index, color::vermilion);
    element.add_stat("MTU", stream.mtu, color::green);
    element.add_stat("Size", stream.size, color::blue);
    return element;
}

}  // namespace

// Each direction is printed as soon as its list is filled, so a failure while reading the C2A
// streams comes after the A2C list has been shown.
void show_stream_infos(Args const& args) {
    output& out = output::get();
    firmware_description const description = describe(args);

    section::caption_list a2c("A2C streams", 0);
    for (auto const& stream : description.get_a2c_stream_info()) {
        section& element = stream_section(a2c, stream);
        element.add_stat("Packet count", stream.packet_count, color::bold);
        element.add_stat("Backpressure count", stream.backpressure, color::orange);
        element.add_stat("Fifo errors", stream.fifo_errors, color::red);
        element.add_stat("Truncated packets", stream.truncated_count, color::yellow);
        element.add_stat("Errors", stream.errors, color::vermilion);
    }
    out.print(a2c);

    section::caption_list c2a("C2A streams", 0);
    for (auto const& stream : description.get_c2a_stream_info()) {
        stream_section(c2a, stream);
    }
    out.print(c2a);

    // Both queries run again here, so this test rests on a second enumeration and not on the lists
    // printed above.
    if (description.get_a2c_stream_info().empty() && description.get_c2a_stream_info().empty()) {
        out.log("No stream found", color::bold);
    }
}

// ---- Core tree report ----

namespace {

// Asks twice, as one does with snprintf: a null buffer of size 0 gives the length, then the text
// is written. One extra character makes room for the terminating NUL, so a length of 5 takes a
// buffer of 6, and the final resize cuts the text at the NUL.
std::string version_text(qorl_hw_product_version const& version) {
    int const length = qorl_hw_product_version_print(&version, nullptr, 0);
    if (length < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Could not get version string size for printing");
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (qorl_hw_product_version_print(&version, text.data(), text.size()) < 0) {
        throw std::system_error(errno, std::generic_category(), "Could not print product version");
    }
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

// The classic locale keeps the digit grouping of a user's locale out of the numbers. Start 0x1000
// and end 0x10FF give 0x00001000-0x000010FF.
std::string address_range(std::uint64_t start, std::uint64_t end) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    print_hex(text, start, 8);
    text << "-";
    print_hex(text, end, 8);
    return text.str();
}

}  // namespace

// Without core_tree_args the default descriptions are used and registers are left out. The whole
// tree is read into an mm_info first, and the recursive overload then works on that copy alone.
void show_core_infos(Args const& args) {
    output& out = output::get();
    firmware_description description = describe(args);
    std::vector<std::string> paths;
    bool display_registers = false;
    if (args.core_tree_args) {
        paths = args.core_tree_args->values("--descriptions").as_strings();
        display_registers = args.core_tree_args->has("--display-registers");
    }
    auto const descriptions = get_core_descriptions(paths);
    section report("Cores");
    section::list& cores = report.add_list("cores");
    mm_info const tree = description.get_mm_info(descriptions);
    show_core_infos(cores, tree, display_registers);
    out.print(report);
}

// Writes one core, then calls itself for each child, so the sections nest as the cores do.
// Children go into the list of their own parent, in the order they have in the node.
void show_core_infos(section::list& list, mm_info const& node, bool display_registers) {
    section& element = list.add_section(node.name, "Core", list.depth);
    element.add_stat("Hardware ID", node.hardware_id, color::yellow);
    element.add_stat("MM API version",
                     std::to_string(node.major) + "." + std::to_string(node.minor), color::orange);
    // Empty when the version could not be read; the line is then left out.
    if (node.product_version) {
        element.add_stat("Product version", version_text(*node.product_version), color::green);
    }
    element.add_stat("Address range", address_range(node.start_address, node.end_address),
                     color::blue);
    section::list& registers = element.add_list("registers");
    if (display_registers) {
        show_registers(registers, node);
    }
    section::list& children = element.add_list("children");
    for (auto const& child : node.children) {
        show_core_infos(children, child, display_registers);
    }
}

// Shows where each register lies, in the same form as a single register read, but reads no values.
void show_registers(section::list& list, mm_info const& node) {
    for (auto const& reg : node.registers) {
        section& element = list.add_section(reg.name, "Register name", list.depth);
        show_register(element, reg.description);
    }
}

// ---- Ethernet interface report ----

namespace {

// Gives up to six significant digits without trailing zeros, and a decimal point whatever the
// user's locale.
std::string number_text(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// The exact count comes first, with a rounded size added above 1024. The comparisons are strict,
// so an exact power stays in the smaller unit: 1536 gives 1536 (1.5 kiB), while 1048576 gives
// 1048576 (1024 kiB).
std::string bytes_text(std::uint32_t bytes) {
    std::string text = std::to_string(bytes);
    if (bytes <= 1024) {
        return text;
    }
    double const b = bytes;
    if (bytes > 1073741824u) {
        text += " (" + number_text(b / 1073741824.0) + " GiB)";
    } else if (bytes > 1048576u) {
        text += " (" + number_text(b / 1048576.0) + " MiB)";
    } else {
        text += " (" + number_text(b / 1024.0) + " kiB)";
    }
    return text;
}

}  // namespace

// Serves both the RX and the TX section, so the two show the same lines in the same order.
void add_test_point_stats(section& section, eth_if_link_stats const& stats) {
    section.add_stat("Bytes", bytes_text(stats.byte_count), color::orange);
    section.add_stat("Packets", stats.packet_count, color::blue);
    section.add_stat("Packet errors", stats.error_count, color::red);
    section.add_stat("Packet drops", stats.drop_count, color::yellow);
}

void show_eth_if_info(Args const& args) {
    output& out = output::get();
    std::vector<eth_if_info> interfaces;
    {
        // The block ends the description's life, and its hold on the accelerator, before the
        // report is built: all that is printed has been copied into interfaces.
        firmware_description const description = describe(args);
        interfaces = description.get_eth_if_info();
    }
    section::caption_list list("Ethernet interfaces", 0);
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        eth_if_info const& info = interfaces[i];
        section& element =
            list.add_section("Interface " + std::to_string(i), "interface", list.depth + 1);
        element.add_stat("PHY ID", info.physical_id, color::bold);
        element.add_stat("PHY name", info.physical_name, color::orange);
        if (!info.usage_name.empty()) {
            element.add_stat("Usage name", info.usage_name, color::green);
        }
        element.add_stat("Supported data rates", info.supported_data_rates, color::yellow);
        // Dividing by 1000 treats the stored frequency as kHz: 156250 is shown as 156.25MHz.
        element.add_stat("Clock frequency", number_text(info.clock_frequency / 1000.0) + "MHz",
                         color::blue);
        element.add_stat("Data width", info.data_width, color::vermilion);
        // The ID is filled in just when the core reports its netif as enabled, so its presence
        // doubles as the flag.
        if (info.netif_id) {
            element.add_stat("Netif", std::string("enabled"), color::green);
            element.add_stat("Netif ID", static_cast<unsigned>(*info.netif_id), color::bold);
        } else {
            element.add_stat("Netif", std::string("disabled"), color::red);
        }
        // Set when exactly two test points were found under the interface. Without them there are
        // no counters to show, and the loop goes on to the next interface.
        if (!info.link) {
            element.add_stat("Status", std::string("not available"), color::red);
            continue;
        }
        section& status = element.add_section("Status");
        // Link state and losses come from the RX test point; the TX one supplies counters alone.
        status.add_stat("Link", std::string(info.link->link_status ? "up" : "down"),
                        info.link->link_status ? color::green : color::red);
        status.add_stat("Link losses", info.link->link_loss_count, color::orange);
        add_test_point_stats(status.add_section("RX"), info.link->rx);
        add_test_point_stats(status.add_section("TX"), info.link->tx);
    }
    out.print(list);
}

}  // namespace qorl::bsp::firmware_info

/*
 * Opens an accelerator down to its root core, picks the board type from the name the firmware
 * reports, and forwards board operations to it. Operations that each type implements are
 * dispatched by a plain std::visit. The boot image and transceiver speed operations exist on some
 * types only and go through served_or_refused, which decides at compile time, per type, whether to
 * call or to throw. Supporting another board means a row in the name table and, for a new type, an
 * alternative in board_variant.
 */
#include "board/board.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "output/output.h"

namespace qorl::bsp::board {

namespace {

// The board names of the firmwares, compared exactly, first match winning.
template <typename T>
board_variant build(qorl::hw::v5::core& root) {
    // Constructs the type directly inside the variant. Each instantiation has the same signature,
    // which lets the table hold plain function pointers.
    return board_variant(std::in_place_type<T>, root);
}

struct board_name_row {
    char const* name;
    board_variant (*make)(qorl::hw::v5::core&);
};

// Several names may share a type: xilinx_u250 builds a u200, and qorl_mzt3 builds an xupp3r. The
// spelling must equal the firmware's, including case.
constexpr board_name_row board_names[] = {
    {"qorl_mzt3", &build<xupp3r>},       {"bittware_xupp3r", &build<xupp3r>},
    {"xilinx_u200", &build<u200>},       {"xilinx_u250", &build<u200>},
    {"bittware_xupvv8", &build<xupvv8>}, {"xilinx_u50", &build<u50>},
    {"xilinx_u55c", &build<u55c>},       {"m48e_emu_xcvu9p", &build<arista>},
    {"m48l_xcvu7p", &build<arista>},     {"m48lb_xcvu9p", &build<arista>},
};

std::string board_name(qorl::hw::v5::core const& root) {
    // A temporary object just for the name: the board's own hw_top member is constructed after
    // board_type and cannot be used yet.
    qorl::v6::hw_top::hw_top const top(root);
    std::vector<char> buffer(QORL_HW_TOP_STRLEN_MAX, '\0');
    if (qorl_hw_top_get_board_name(top.get(), buffer.data(), buffer.size()) < 0) {
        throw std::system_error(errno, std::generic_category());
    }
    // strnlen stops at the buffer's end, so a name that fills it without a terminating zero is
    // still read within bounds.
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

board_variant get_board_variant(qorl::hw::v5::core& root) {
    return make_board_variant(board_name(root), root);
}

qorl::hw::v5::mmio first_mmio(qorl::hw::v5::accelerator const& accelerator) {
    auto const mmios = accelerator.enumerate_mmios();
    // front() on an empty vector is undefined, so an accelerator without an MMIO is refused here.
    if (mmios.empty()) {
        throw std::runtime_error("Could not find an MMIO for this accelerator");
    }
    return qorl::hw::v5::mmio(mmios.front());
}

// Calls the operation on the board type when the type has it, else refuses
// with the operation's one message.
template <typename Result, typename Operation>
Result served_or_refused(board_variant& type, char const* refusal, Operation operation) {
    return std::visit(
        [&](auto& alternative) -> Result {
            // True only if the operation's declared return type compiles for this alternative. The
            // lambdas passed in must therefore name the method call in a trailing decltype; with a
            // deduced return type, a missing method would be a compile error instead of a refusal.
            if constexpr (std::is_invocable_v<Operation, decltype(alternative)>) {
                return operation(alternative);
            } else {
                throw unsupported_feature(refusal);
            }
        },
        type);
}

}  // namespace

// Returns from the first matching row, so only the selected type's constructor runs. A partial
// name such as "xilinx_u55" matches no row and throws.
board_variant make_board_variant(std::string const& name, qorl::hw::v5::core& root) {
    for (board_name_row const& row : board_names) {
        if (name == row.name) {
            return row.make(root);
        }
    }
    // The name is the firmware's: it reaches the terminal in this message.
    throw std::runtime_error("Unsupported board model: '" + escaped_text(name) + "'");
}

// Members are initialized in declaration order, and each step needs the ones before it: the tree
// needs the MMIO, the root core the tree, the board type the root core. An unsupported name throws
// from board_type, before hw_top and flash are built, and the members already made are released.
board::board(qorl::hw::v5::accelerator_descriptor const& descriptor)
    : accelerator(descriptor),
      mmio(first_mmio(accelerator)),
      core_tree(mmio),
      root_core(core_tree.root()),
      board_type(get_board_variant(root_core)),
      hw_top(root_core),
      flash(root_core) {}

std::vector<std::optional<qorl::bsp::transceiver::transceiver_info_t>> board::get_transceivers() {
    // Without served_or_refused, each alternative must have this method or the build fails;
    // arista's own version throws unsupported_feature.
    return std::visit([](auto& type) { return type.get_transceivers_stats(); }, board_type);
}

std::optional<std::string> board::get_serial() {
    return std::visit([](auto& type) { return type.get_serial(); }, board_type);
}

std::optional<mac_addresses_t> board::get_vendor_mac_addresses() {
    return std::visit([](auto& type) { return type.get_mac_addresses(); }, board_type);
}

void board::set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode) {
    std::visit([mode](auto& type) { type.set_qsfp_power_mode(mode); }, board_type);
}

sensors_t board::get_sensors() {
    return std::visit([](auto& type) { return type.get_sensors(); }, board_type);
}

boot_image_t board::get_current_boot_image() {
    // Only xupp3r and xupvv8 have this method, through bittware_card; for a u50, say, the refusal
    // is thrown without calling the board type.
    return served_or_refused<boot_image_t>(
        board_type, "Getting current boot image is only supported on Bittware boards",
        [](auto& type) -> decltype(type.get_current_boot_image()) {
            return type.get_current_boot_image();
        });
}

boot_image_t board::get_boot_image() {
    return served_or_refused<boot_image_t>(
        board_type, "Getting boot image is only supported on Bittware boards",
        [](auto& type) -> decltype(type.get_boot_image()) { return type.get_boot_image(); });
}

void board::set_boot_image(boot_image_t image) {
    served_or_refused<void>(board_type, "Setting boot image is only supported on Bittware boards",
                            [image](auto& type) -> decltype(type.set_boot_image(image)) {
                                type.set_boot_image(image);
                            });
}

void board::set_transceiver_speeds(std::vector<transceiver_speed_t> speeds) {
    // Served by u50 and u55c alone; a u200 is refused even though it is an Alveo card too.
    // Capturing speeds by reference is enough because the visit ends before this function returns.
    served_or_refused<void>(board_type,
                            "Setting transceiver speeds is only supported on Alveo U5x boards",
                            [&speeds](auto& type) -> decltype(type.set_transceiver_speeds(speeds)) {
                                type.set_transceiver_speeds(speeds);
                            });
}

}  // namespace qorl::bsp::board

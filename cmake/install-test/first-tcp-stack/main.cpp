// An application built with find_package(qorl) against an installed tree:
// the first TCP stack of an accelerator, found through the bindings.
#include <qorl/hw/v5/hw.h>
#include <qorl/v6/lookup.h>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        qorl::hw::v5::accelerator accelerator =
            qorl::v6::create_accelerator(argc > 1 ? argv[1] : "0");
        qorl::hw::v5::mmio mmio = qorl::v6::get_first_mmio(accelerator);
        qorl::hw::v5::core_tree tree = qorl::hw::v5::enumerate_cores(mmio);
        const qorl::hw::v5::core stack = qorl::v6::find_tcp_core(tree, 0);
        std::uint64_t base = 0;
        qorl_hw_core_get_base_address(stack.get(), &base);
        std::cout << "first TCP stack: hardware id " << stack.hardware_id() << " at 0x" << std::hex
                  << base << "\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}

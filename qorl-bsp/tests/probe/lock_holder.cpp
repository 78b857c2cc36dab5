// Holds one board-support lock for another test process: bsp-lock-holder
// INDEX PURPOSE takes the lock of accelerator INDEX without waiting, says
// "locked" on standard output and keeps it until standard input closes.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "mutex/mutex.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bsp-lock-holder INDEX PURPOSE" << std::endl;
        return 64;
    }
    try {
        qorl::hw::v5::filter selection;
        selection.set_index(static_cast<std::uint32_t>(std::atoi(argv[1])));
        auto const accelerators = qorl::hw::v5::enumerate_accelerators(selection);
        qorl::bsp::mutex lock(argv[2], accelerators.at(0));
        lock.set_fail_on_locked("refused");
        lock.lock();
        std::cout << "locked" << std::endl;
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        lock.unlock();
    } catch (std::exception const& error) {
        std::cout << error.what() << std::endl;
        return 2;
    }
    return 0;
}

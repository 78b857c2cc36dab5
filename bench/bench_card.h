// A simulated card of a benchmark's own: its board in a temporary state
// folder, the first accelerator, its MMIO and core tree open.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace qorl::bench {

// The board in a temporary state folder, the card of this process while it
// lives.
class board_folder {
  public:
    // With a trace, every access is also written to the file "trace" of the folder.
    board_folder(const std::string& board, bool traced) {
        char pattern[] = "/tmp/qorl-bench-XXXXXX";
        folder = mkdtemp(pattern);
        std::ofstream(folder + "/board.json") << board;
        setenv("QORL_SIM_STATE", (folder + "/state").c_str(), 1);
        setenv("QORL_SIM_BOARD", (folder + "/board.json").c_str(), 1);
        if (traced) {
            setenv("QORL_SIM_TRACE", (folder + "/trace").c_str(), 1);
        } else {
            unsetenv("QORL_SIM_TRACE");
        }
        qorl_sim_reload();
    }
    ~board_folder() {
        unsetenv("QORL_SIM_TRACE");
        qorl_sim_reload();
        std::filesystem::remove_all(folder);
    }
    board_folder(const board_folder&) = delete;
    board_folder& operator=(const board_folder&) = delete;

    std::string folder;
};

// The first accelerator's core tree, opened as a program opens it.
class opened_card {
  public:
    opened_card() {
        const qorl_hw_accelerator_descriptor* descriptors[1] = {};
        qorl_hw_enumerate_all_accelerators(descriptors, 1);
        descriptor = descriptors[0];
        accelerator = qorl_hw_accelerator_get(descriptor);
        const qorl_hw_mmio_descriptor* mmios[1] = {};
        qorl_hw_accelerator_enumerate_all_mmios(accelerator, mmios, 1);
        mmio = qorl_hw_mmio_create(mmios[0]);
        qorl_hw_mmio_put_descriptor(mmios[0]);
        tree = qorl_hw_enumerate_cores(mmio);
    }
    ~opened_card() {
        qorl_hw_destroy_tree(tree);
        qorl_hw_mmio_destroy(mmio);
        qorl_hw_accelerator_put(accelerator);
        qorl_hw_accelerator_put_descriptor(descriptor);
    }
    opened_card(const opened_card&) = delete;
    opened_card& operator=(const opened_card&) = delete;

    qorl_hw_core* root() const {
        return tree == nullptr ? nullptr : qorl_hw_core_tree_get_root(tree);
    }
    qorl_hw_core* child(int index) const {
        return tree == nullptr ? nullptr
                               : qorl_hw_core_get_child(root(), static_cast<std::size_t>(index));
    }

    const qorl_hw_accelerator_descriptor* descriptor = nullptr;
    qorl_hw_accelerator* accelerator = nullptr;
    qorl_hw_mmio* mmio = nullptr;
    qorl_hw_core_tree* tree = nullptr;
};

// The folder first: the card is opened on its board and closed before the
// folder goes.
class bench_card : public board_folder, public opened_card {
  public:
    explicit bench_card(const std::string& board, bool traced = false)
        : board_folder(board, traced) {}
};

}  // namespace qorl::bench

// The simulated card's board-description loader on any JSON text. A refusal
// is a description_error; a board it returns has one configuration and one
// list of initial values a core, each core inside its parent and its
// accelerator, and every initial value in a field of its core.
#include <string>

#include "common.h"
#include "sim/board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorl::sim;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (size < 64) {
        // The register and number words of the description on their own.
        qorl_hw_register_description field{};
        if (parse_field(text, field)) {
            valid_field(field, max_core_size);
        }
        uint64_t value = 0;
        parse_number(text, value);
    }
    std::unique_ptr<board> parsed;
    try {
        parsed = parse_board(text, "fuzz input");
    } catch (const description_error&) {
        return 0;
    }
    const auto& cores = parsed->cores;
    QORL_FUZZ_CHECK(parsed->configs.size() == cores.size() && parsed->init.size() == cores.size(),
                    "%zu cores, %zu configurations, %zu init lists", cores.size(),
                    parsed->configs.size(), parsed->init.size());
    for (size_t i = 0; i < cores.size(); ++i) {
        const auto& core = cores[i];
        QORL_FUZZ_CHECK(core.accelerator >= 0 &&
                            static_cast<size_t>(core.accelerator) < parsed->accelerators.size(),
                        "core %zu of accelerator %d", i, core.accelerator);
        QORL_FUZZ_CHECK(core.parent < static_cast<int>(i), "core %zu after its parent %d", i,
                        core.parent);
        for (int child : core.children) {
            QORL_FUZZ_CHECK(child > static_cast<int>(i) &&
                                static_cast<size_t>(child) < cores.size() &&
                                cores[static_cast<size_t>(child)].parent == static_cast<int>(i),
                            "core %zu has child %d", i, child);
        }
        for (const init_value& init : parsed->init[i]) {
            QORL_FUZZ_CHECK(valid_field(init.field, core.size),
                            "an init value of core %zu is outside it", i);
        }
    }
    return 0;
}

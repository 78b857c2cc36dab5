// Running qorl-bsp-accelerator as a user would, on a card of the test's own.
#pragma once

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "qorl/testing/board.h"
#include "qorl/testing/testing.h"

namespace accelerator_test {

using qorl::bsp::testing::trace_of;
using qorl::testing::program_result;

inline program_result run_tool(std::vector<std::string> const& arguments,
                               std::map<std::string, std::string> const& variables = {}) {
    static std::string const path = qorl::testing::program_path("qorl-bsp-accelerator");
    return qorl::testing::run_program(path, arguments, variables);
}

// The shipped default folder, when this machine has it installed.
inline bool default_folder_installed() {
    struct stat status {};
    return stat("/usr/share/qorl-cores-descriptions", &status) == 0;
}

inline std::string const missing_default_line =
    "Could not open descriptions from default location '/usr/share/qorl-cores-descriptions': "
    "No such file or directory\n";

// A root container, the top-level core, and a plain-storage core (no model)
// of kind 700 at two base addresses, the second without a product version,
// and an undescribed plain core of kind 701.
inline qorl::testing::accelerator_description storage_accelerator() {
    using qorl::testing::core_description;
    return {
        .mmio_size = 0x100000,
        .root = {.id = "top",
                 .hardware_id = 1,
                 .children =
                     {
                         core_description{
                             .id = "hw_top", .hardware_id = 106, .major = 1, .base = 0x1000},
                         core_description{.id = "store_a",
                                          .hardware_id = 700,
                                          .major = 1,
                                          .minor = 2,
                                          .base = 0x2000},
                         core_description{.id = "store_b",
                                          .hardware_id = 700,
                                          .major = 1,
                                          .minor = 2,
                                          .base = 0x3000,
                                          .size = 0x100,
                                          .members = R"("product_version": null)"},
                         core_description{
                             .id = "odd", .hardware_id = 701, .major = 1, .base = 0x4000},
                     }},
    };
}

// The descriptions of the storage core, as a test folder.
inline std::string storage_descriptions(unsigned reg_address = 0x10) {
    std::ostringstream text;
    text << "<core-descriptions>\n"
         << "  <core name=\"store\" hardware-id=\"700\" major=\"1\" minor=\"0\">\n"
         << "    <register name=\"REG\" address=\"" << reg_address << "\" low=\"8\" width=\"8\"/>\n"
         << "    <register name=\"WIDE\" address=\"0x20\" low=\"0\" width=\"64\"/>\n"
         << "  </core>\n"
         << "  <core name=\"hw_top\" hardware-id=\"106\" major=\"1\" minor=\"0\">\n"
         << "    <register name=\"MODULE_RESET\" address=\"0x5c\" low=\"1\" width=\"1\"/>\n"
         << "  </core>\n"
         << "</core-descriptions>\n";
    return text.str();
}

}  // namespace accelerator_test

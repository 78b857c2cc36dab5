// The flash tester's command line: parsed, checked, announced.
#pragma once

#include <boost/program_options.hpp>

#include <cstdint>
#include <string>

namespace qorl::flash_tester {

struct run_params {
    enum operation_t : std::uint32_t {
        read_memory = 0,
        write_memory = 1,
        read_register = 2,
        write_register = 3
    };

    std::string accelerator;
    std::uint32_t operation = read_memory;
    std::uint32_t size = 0;
    std::string section;
    std::uint32_t section_index = 0;
    std::uint32_t offset = 0;
    std::uint32_t register_address = 0;
    std::uint32_t register_value = 0;
    std::string file;
};

// With --help, writes the options and ends the process with status 0.
boost::program_options::variables_map parse(int argc, char** argv);

// Checks the options in their order (std::runtime_error with the text of the
// first that fails) and announces the operation on standard output.
run_params handle_options(boost::program_options::variables_map const& options);

}  // namespace qorl::flash_tester

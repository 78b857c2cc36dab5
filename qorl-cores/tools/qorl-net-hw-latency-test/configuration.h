// The latency tests' command line.
#pragma once

#include <cstdint>
#include <string>

namespace qorl::v6 {

struct ApplicationConfiguration {
    std::string accelerator = "0";
    std::uint32_t stack_index = 0;
    std::uint32_t server_interface_id = 0;
    std::uint32_t client_interface_id = 1;
    std::uint64_t payload_size = 0;
    std::uint64_t packet_count = 0;
    double cpu_frequency = 0;  // GHz
    std::uint16_t core_binding = 0;
    std::string a2c_channel;
    std::string c2a_channel;
    std::uint16_t port = 0;
};

// Throws on a bad command line; prints the help and ends the process with
// status 0 when asked (the required options must be there too).
ApplicationConfiguration parse_arguments(int argc, char** argv);

}  // namespace qorl::v6

#include "configuration.h"

#include <boost/program_options.hpp>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include "qorl/stdout/stdout.h"

#include "checked_options.h"

namespace po = boost::program_options;

namespace qorl::v6 {

namespace {

// The drivers take 16-bit interface ids: a larger one would name another.
constexpr std::uint32_t largest_interface_id = 65535;

// What a CPU's time-stamp counter may run at, in GHz.
constexpr double lowest_cpu_frequency = 0.01;
constexpr double highest_cpu_frequency = 100;

}  // namespace

ApplicationConfiguration parse_arguments(int argc, char** argv) {
    ApplicationConfiguration c;
    po::options_description options("COMMAND LINE OPTIONS", 80, 40);
    options.add_options()  //
        ("accelerator-index,a", po::value(&c.accelerator)->default_value("0"),
         "0-index or name of the accelerator to use\n")("stack-index,s",
                                                        po::value(&c.stack_index)->default_value(0),
                                                        "0-index of the stack to use\n")(
            "server-interface-id,S", po::value(&c.server_interface_id)->default_value(0),
            "The virtual interface to use for the server session\n")(
            "client-interface-id,C", po::value(&c.client_interface_id)->default_value(1),
            "The virtual interface to use for the client session\n")(
            "payload-size,P", po::value(&c.payload_size)->required(),
            "Amount of data to send per packets in Bytes\n")("packet-count,n",
                                                             po::value(&c.packet_count)->required(),
                                                             "Number of packets to send\n")(
            "cpu-frequency,f", po::value(&c.cpu_frequency)->required(),
            "CPU frequency in GHz. This will affect the latency computation, so make sure to "
            "have set this to the right value. Check 'lscpu' to set this variable.\n")(
            "core-binding,c", po::value(&c.core_binding)->required(),
            "CPU core this process will be bound to. On multi socket motherboards, in order to "
            "have the lowest latency possible, \n"
            "make sure the CORE_BINDING target CPU is on the socket that contains the root "
            "complex directly linked to the FPGA board.\n"
            "Specifically, make sure that the FPGA board and the CPU are in the same NUMA node. "
            "To check this, you can use the following commands :\n"
            "lspci -vv -d 7c3e: | grep NUMA\n"
            "lscpu | grep NUMA\n")(
            "a2c-channel,r", po::value(&c.a2c_channel)->required(),
            "Name of the accelerator to CPU channel to use for input packets\n")(
            "c2a-channel,t", po::value(&c.c2a_channel)->required(),
            "Name of the CPU to accelerator channel to use for output packets\n")(
            "port,p", po::value(&c.port)->required(), "Port to listen to\n")(
            "help,h", "Print the command lines arguments\n");

    po::variables_map map;
    po::store(qorl::v6::options::parse_command_line(argc, argv, options), map);
    // Help first: the notification refuses a command line without the
    // required options, which a request for help need not give.
    if (map.count("help") != 0) {
        std::cout << options << std::endl;
        std::exit(qorl::standard_output::checked(0));
    }
    po::notify(map);
    if (c.payload_size < 2) {
        throw std::runtime_error("--payload-size should be at least 2");
    }
    // Without a sample the report would read an empty list.
    if (c.packet_count < 1) {
        throw std::runtime_error("--packet-count should be at least 1");
    }
    // Ticks are divided by it: a frequency no CPU runs at (0, a negative, a
    // non-number, 1e30) would fill the report with latencies of no meaning.
    if (!(c.cpu_frequency >= lowest_cpu_frequency && c.cpu_frequency <= highest_cpu_frequency)) {
        throw std::runtime_error("--cpu-frequency should be from 0.01 to 100 (GHz)");
    }
    if (c.server_interface_id > largest_interface_id) {
        throw std::runtime_error("--server-interface-id should be at most 65535");
    }
    if (c.client_interface_id > largest_interface_id) {
        throw std::runtime_error("--client-interface-id should be at most 65535");
    }
    return c;
}

}  // namespace qorl::v6

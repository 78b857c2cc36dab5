// qorl-i2c-tester: one read or one single-byte write of a device on an I2C
// bus, optionally at a register of the device. An error ends the run with
// its text alone and status 1.
#include <boost/program_options.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "checked_options.h"
#include "checked_values.h"
#include "cores/i2c.h"
#include "qorl/stdout/stdout.h"
#include "qorl/v6/lookup.h"
#include "tool_run.h"

namespace po = boost::program_options;

namespace {

// Carries one checked request from handle_options to run_i2c_command. register_address counts only
// while has_register is true, data only for a write and ascii only for a read; otherwise they keep
// their defaults and the run ignores them.
struct run_params {
    enum operation_t : std::uint32_t { read = 0, write = 1 };

    std::uint32_t operation = read;
    std::string accelerator;
    std::uint8_t bus = 0;
    std::uint8_t size = 0;
    std::uint8_t address = 0;
    bool has_register = false;
    std::uint8_t register_address = 0;
    std::uint8_t data = 0;
    bool ascii = false;
};

// Bus and size are declared as 32-bit numbers because a uint8_t value would be read as a single
// character, "3" becoming 51; byte_of narrows them afterwards. The hexadecimal options stay text
// until hexadecimal_byte converts them.
po::variables_map parse(int argc, char** argv) {
    po::options_description description("Allowed options", 80, 40);
    description.add_options()("help,h", "produce help message")(
        "accelerator,a", po::value<std::string>(), "accelerator index or name")(
        "bus,b", po::value<std::uint32_t>(), "i2c bus index")("read,r", "read")("write,w", "write")(
        "addr", po::value<std::string>(), "device address in hexadecimal notation")(
        "reg-addr", po::value<std::string>(), "register address in hexadecimal notation")(
        "data,d", po::value<std::string>(), "data byte to read/write in hexadecimal notation")(
        "size,s", po::value<std::uint32_t>(), "size to read/write in bytes")("ascii,c",
                                                                             "read in ascii");
    return qorl::v6::options::parse_or_help(argc, argv, description);
}

// Every value travels in 8 bits: a larger one would reach another bus,
// device or register, or read less than asked, so it is refused.
std::uint8_t byte_of(unsigned long value, char const* option) {
    // 255 still passes; 256 would otherwise be cut to 0 by the cast and silently name bus 0.
    if (value > UINT8_MAX) {
        throw std::runtime_error(std::string(option) + " out of range");
    }
    return static_cast<std::uint8_t>(value);
}

std::uint8_t hexadecimal_byte(std::string const& text, char const* option) {
    return static_cast<std::uint8_t>(qorl::v6::options::hexadecimal(text, option, UINT8_MAX));
}

// Takes unsigned so that a uint8_t argument is widened first: a stream would write the byte itself
// as a character. The digits carry neither prefix nor padding, so 10 gives "a".
std::string hexadecimal(unsigned value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// Checks that the required options are present before converting their values, then announces the
// transfer. No hardware is touched here, so a refused command line leaves the bus alone.
run_params handle_options(po::variables_map const& options) {
    auto has = [&options](char const* name) { return options.count(name) != 0; };
    if (!has("accelerator")) {
        throw std::runtime_error("--accelerator option is mandatory");
    }
    if (!has("bus")) {
        throw std::runtime_error("--bus option is mandatory");
    }
    // The two flags are equal both when neither is given and when both are, so one comparison
    // refuses both cases.
    if (has("read") == has("write")) {
        throw std::runtime_error("Either --read or --write must be specified");
    }
    if (!has("size")) {
        throw std::runtime_error("--size must be specified");
    }
    if (!has("addr")) {
        throw std::runtime_error("--addr must be specified");
    }
    run_params params;
    params.accelerator = options["accelerator"].as<std::string>();
    params.bus = byte_of(options["bus"].as<std::uint32_t>(), "--bus");
    params.size = byte_of(options["size"].as<std::uint32_t>(), "--size");
    params.address = hexadecimal_byte(options["addr"].as<std::string>(), "--addr");
    // Presence is kept in its own flag because 0 is a valid register address and cannot stand for
    // "no register".
    if (has("reg-addr")) {
        params.has_register = true;
        params.register_address =
            hexadecimal_byte(options["reg-addr"].as<std::string>(), "--reg-addr");
    }
    params.ascii = has("ascii");
    std::string const device = "device at address 0x" + hexadecimal(params.address) + " ";
    std::string const reg = "register 0x" + hexadecimal(params.register_address);
    // A read returns from this branch, before the checks that concern writes: its size may go up
    // to 255 and a --data given with it is ignored.
    if (has("read")) {
        // The braces widen the size to unsigned; streamed as a uint8_t, a size of 65 would appear
        // as "A".
        std::cout << "Reading " << unsigned{params.size} << " bytes from " << device
                  << (params.has_register ? "from " + reg : "") << std::endl;
        params.operation = run_params::read;
        return params;
    }
    // params.data holds a single byte and the write calls pass a fixed length of 1, so another
    // size could not be honoured.
    if (params.size != 1) {
        throw std::runtime_error("only size 1 writes are supported");
    }
    if (!has("data")) {
        throw std::runtime_error("--data must be specified with --write");
    }
    params.data = hexadecimal_byte(options["data"].as<std::string>(), "--data");
    std::cout << "Writing " << unsigned{params.size} << " bytes to " << device
              << (params.has_register ? "to " + reg : "") << std::endl;
    params.operation = run_params::write;
    return params;
}

// Must be called straight after the failed bus call, since a later library call may overwrite
// errno.
[[noreturn]] void throw_errno() {
    throw std::system_error(errno, std::generic_category());
}

// Opens the chain from the accelerator down to the bus, then does the one transfer. The locals are
// destroyed in reverse order, so each object goes before those it was made from.
void run_i2c_command(run_params const& params) {
    qorl::hw::v5::accelerator accelerator = qorl::v6::create_accelerator(params.accelerator);
    qorl::hw::v5::mmio const mmio = qorl::v6::get_first_mmio(accelerator);
    qorl::hw::v5::core_tree const tree = qorl::hw::v5::enumerate_cores(mmio);
    qorl::hw::v5::core const root = tree.root();
    qorl::v6::i2c::i2c const bridge(root);
    auto taken = bridge.get_bus(params.bus);
    // bus is a raw pointer obtained through taken, which therefore stays a named local for as long
    // as bus is used.
    qorl_i2c_bus* bus = taken.access_value_or_throw().get();
    // A slower clock and four times the default read time-out, for devices
    // that answer late; neither answer changes what follows.
    qorl_i2c_bus_set_clock_prescale(bus, 3);
    qorl_i2c_bus_set_read_timeout(bus, 2000);

    if (params.operation == run_params::write) {
        int const outcome = params.has_register
                                ? qorl_i2c_bus_write_register(
                                      bus, params.address, params.register_address, &params.data, 1)
                                : qorl_i2c_bus_write(bus, params.address, &params.data, 1);
        if (outcome < 0) {
            throw_errno();
        }
        std::cout << "Successfully wrote data" << std::endl;
        return;
    }
    // Sized to the full request, so the read call may fill up to params.size bytes; only the first
    // received ones are printed.
    std::vector<std::uint8_t> buffer(params.size, 0);
    std::int64_t const received =
        params.has_register
            ? qorl_i2c_bus_read_register(bus, params.address, params.register_address,
                                         buffer.data(), params.size)
            : qorl_i2c_bus_read(bus, params.address, buffer.data(), params.size);
    // A negative count means failure and has to be ruled out before received serves as the bound
    // of the loops below.
    if (received < 0) {
        throw_errno();
    }
    std::cout << "Read ";
    if (params.ascii) {
        std::cout << "\n";
        for (std::int64_t i = 0; i < received; ++i) {
            // The cast makes the stream write the byte itself: 0x41 comes out as "A", and control
            // bytes go out unchanged.
            std::cout << static_cast<char>(buffer[static_cast<std::size_t>(i)]);
        }
        std::cout << std::endl;
        return;
    }
    for (std::int64_t i = 0; i < received; ++i) {
        // Bytes are not padded to two digits: 0x0a is printed as "0xa".
        std::cout << "0x" << hexadecimal(buffer[static_cast<std::size_t>(i)]) << " ";
    }
    std::cout << std::endl;
}

}  // namespace

// The nested calls run from the inside out: parse, then handle_options, then the transfer, so the
// accelerator is opened only once the options have been accepted.
int main(int argc, char** argv) {
    return qorl::v6::options::run_checked(
        [&] { run_i2c_command(handle_options(parse(argc, argv))); });
}

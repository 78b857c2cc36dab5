/*
 * Turns the command line into one run_params: parse declares and reads the options, then
 * handle_options checks which were given together, converts the values and prints what is about to
 * happen. The operation is one of four, picked by two choices: read or write, section or register.
 * A failed check throws, and each announcement comes after the checks for its operation, so a
 * refused command line announces nothing.
 */
#include "options.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include "qorl/stdout/stdout.h"

#include "checked_options.h"
#include "checked_values.h"
#include "tool_run.h"

namespace po = boost::program_options;

namespace qorl::flash_tester {

namespace {

// The registers are 32 bits wide: a larger number is refused rather than cut.
std::uint32_t hexadecimal_32(std::string const& text, char const* option) {
    return static_cast<std::uint32_t>(qorl::v6::options::hexadecimal(text, option, UINT32_MAX));
}

// Gives bare digits, without prefix or padding: 255 becomes "ff". The local stream keeps std::hex
// from sticking to std::cout, which prints sizes in decimal.
std::string hexadecimal(std::uint32_t value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// A register write sends the 4 bytes of the value.
constexpr std::uint32_t value_bytes = 4;

}  // namespace

// The three groups give the help text its headings; joined into one description, they are parsed
// together. No option has a default value, so a count of 0 in the map means that the user left it
// out, which handle_options relies on.
po::variables_map parse(int argc, char** argv) {
    po::options_description description("Allowed options", 80, 40);
    description.add_options()("help,h", "produce help message")(
        "accelerator,a", po::value<std::string>(), "accelerator index or name")("read,r", "read")(
        "write,w", "write")("size,s", po::value<std::uint32_t>(), "size to read/write in bytes")(
        "timeout,t", po::value<std::uint64_t>(), "flash command timeout in ms");
    // These names carry no short form except file, and none is marked as required, because what is
    // needed depends on the operation chosen.
    po::options_description memory("Flash memory options");
    memory.add_options()("section", po::value<std::string>(), "flash section")(
        "section-id", po::value<std::uint32_t>(), "flash section index")(
        "offset", po::value<std::uint32_t>(), "offset from section start address")(
        "file,f", po::value<std::string>(), "input file or -");
    po::options_description registers("Register options");
    registers.add_options()("reg-addr", po::value<std::string>(),
                            "register address in hexadecimal notation")(
        "reg-value", po::value<std::string>(), "value to write in hexadecimal notation");
    description.add(memory).add(registers);

    return qorl::v6::options::parse_or_help(argc, argv, description);
}

run_params handle_options(po::variables_map const& options) {
    auto has = [&options](char const* name) { return options.count(name) != 0; };
    if (!has("accelerator")) {
        throw std::runtime_error("--accelerator option is mandatory");
    }
    // The two counts are equal both when neither option is given and when both are, so one
    // comparison refuses the two cases. The section and register choice below works the same way.
    if (has("read") == has("write")) {
        throw std::runtime_error("Either --read or --write must be specified");
    }
    if (has("section") == has("reg-addr")) {
        throw std::runtime_error("Either --section or --reg-addr must be specified");
    }
    if (!has("size")) {
        throw std::runtime_error("--size must be specified");
    }
    run_params params;
    params.accelerator = options["accelerator"].as<std::string>();
    params.size = options["size"].as<std::uint32_t>();
    bool const reading = has("read");

    // From here on exactly one of --section and --reg-addr is present. The memory branch returns
    // by itself, and register options such as --reg-value are not looked at in it.
    if (has("section")) {
        if (!has("file")) {
            throw std::runtime_error("file must be provided when reading or writing memory");
        }
        params.file = options["file"].as<std::string>();
        // Without --offset or --section-id the zeros from run_params stay: the start of the
        // section, and the first section of that name.
        if (has("offset")) {
            params.offset = options["offset"].as<std::uint32_t>();
        }
        params.section = options["section"].as<std::string>();
        if (has("section-id")) {
            params.section_index = options["section-id"].as<std::uint32_t>();
        }
        // The piece is empty for offset 0 and otherwise ends in a space, so the sentence reads
        // correctly with or without it.
        std::string const offset =
            params.offset == 0 ? ""
                               : "with an offset of " + std::to_string(params.offset) + " bytes ";
        std::string const section = "memory section `" + params.section + "` (" +
                                    std::to_string(params.section_index) + ") ";
        if (reading) {
            std::cout << "Reading " << params.size << " bytes from " << section << offset
                      << "to file `" << params.file << "`" << std::endl;
            params.operation = run_params::read_memory;
        } else {
            std::cout << "Writing " << params.size << " bytes to " << section << offset
                      << "from file `" << params.file << "`" << std::endl;
            params.operation = run_params::write_memory;
        }
        return params;
    }

    // --reg-addr is sure to be present here, since --section is not, so reading its value cannot
    // hit an empty entry.
    params.register_address = hexadecimal_32(options["reg-addr"].as<std::string>(), "--reg-addr");
    if (reading) {
        std::cout << "Reading register 0x" << hexadecimal(params.register_address) << std::endl;
        params.operation = run_params::read_register;
        return params;
    }
    if (!has("reg-value")) {
        throw std::runtime_error("reg-value must be provided when writing register");
    }
    params.register_value = hexadecimal_32(options["reg-value"].as<std::string>(), "--reg-value");
    // write_register sends from a 4-byte array, so this limit keeps it from reading past the end.
    // A register read has no such limit, having returned above.
    if (params.size > value_bytes) {
        throw std::runtime_error("--size must be at most 4 for register writes");
    }
    // Only the first --size bytes are sent: a wider value would be cut.
    if (params.size < value_bytes && (params.register_value >> (8 * params.size)) != 0) {
        // With size 2, 0x12345 shifted right by 16 leaves 1 and is refused, while 0x1234 leaves 0
        // and passes. With size 0 only the value 0 passes. Size 4 skips the shift, because
        // shifting a 32-bit value by 32 is undefined.
        throw std::runtime_error("--reg-value " + hexadecimal(params.register_value) +
                                 " does not fit in " + std::to_string(params.size) +
                                 (params.size == 1 ? " byte" : " bytes"));
    }
    std::cout << "Writing register 0x" << hexadecimal(params.register_address) << " with value "
              << hexadecimal(params.register_value) << std::endl;
    params.operation = run_params::write_register;
    return params;
}

}  // namespace qorl::flash_tester

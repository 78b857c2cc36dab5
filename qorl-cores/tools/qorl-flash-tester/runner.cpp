/*
 * Carries out the one operation described by a run_params. The constructor works its way from the
 * accelerator to a flash handle, and run stores the parameters and calls the method for the
 * operation. The memory methods look up a section and check the range before they transfer
 * anything; the register methods go straight to the flash handle. Failures leave as exceptions,
 * with the errno text added where a system or driver call supplied one.
 */
#include "runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "qorl/v6/lookup.h"

namespace qorl::flash_tester {

namespace {

// Closed when the scope ends.
struct input_file {
    int descriptor;
    // A failed open leaves a negative descriptor, which must not be passed to close.
    ~input_file() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

// Reads errno at the moment of the call, so nothing that may change errno should come between the
// failing call and this one.
[[noreturn]] void throw_errno(char const* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Whether offset and size lie inside the section; a size that cannot be read
// throws with its errno and the step's text.
bool fits_in(qorl_flash_section* section, std::uint64_t offset, std::uint64_t size,
             char const* what) {
    std::uint64_t section_size = 0;
    if (qorl_flash_get_section_size(section, &section_size) < 0) {
        throw_errno(what);
    }
    // The sum is made in 64 bits, so two 32-bit inputs cannot wrap around. A range may end exactly
    // at the section's end: in a section of 4096 bytes, offset 4000 with size 96 fits and size 97
    // does not.
    return offset + size <= section_size;
}

// A zeroed buffer that costs nothing until it is used: a size the driver
// refuses is never touched.
struct zeroed_buffer {
    // calloc may return null for a size of 0, which would look like a lack of memory, so at least
    // one byte is requested. Memory from calloc has to go back through free, hence the deleter.
    explicit zeroed_buffer(std::size_t size)
        : bytes(static_cast<unsigned char*>(std::calloc(size == 0 ? 1 : size, 1)), &std::free) {
        if (bytes == nullptr) {
            throw std::bad_alloc();
        }
    }
    std::unique_ptr<unsigned char, void (*)(void*)> bytes;
};

}  // namespace

// Each member is built from an earlier one. C++ initialises members in the order the class
// declares them, not in the order of this list, so the declarations must keep this sequence.
runner::runner(std::string const& accelerator)
    : accelerator_(qorl::v6::create_accelerator(accelerator)),
      mmio_(qorl::v6::get_first_mmio(accelerator_)),
      tree_(qorl::hw::v5::enumerate_cores(mmio_)),
      root_(tree_.root()),
      flash_(root_) {}

// The copy comes first because the operations take no arguments and read params_ instead.
void runner::run(run_params& params) {
    params_ = params;
    switch (params_.operation) {
        case run_params::read_memory:
            read_memory();
            break;
        case run_params::write_memory:
            write_memory();
            break;
        case run_params::read_register:
            read_register();
            break;
        case run_params::write_register:
            write_register();
            break;
    }
}

// Asks twice: once without a buffer to learn the count, then again to fill a vector of that size.
// Several sections can share a name, and section_index picks one of them, counting from 0.
qorl_flash_section* runner::get_flash_section() const {
    char const* name = params_.section.c_str();
    std::int64_t const count = qorl_flash_get_sections(flash_.get(), name, nullptr, 0);
    if (count < 0) {
        throw_errno("Cannot list flash sections");
    }
    std::vector<qorl_flash_section*> sections(static_cast<std::size_t>(count), nullptr);
    std::int64_t const listed = qorl_flash_get_sections(
        flash_.get(), name, sections.empty() ? nullptr : sections.data(), sections.size());
    if (listed < 0) {
        throw_errno("Cannot list flash sections");
    }
    // The vector starts out filled with null, so a slot left unfilled is caught too. One null
    // entry fails the whole lookup, even if another index was asked for.
    for (qorl_flash_section* section : sections) {
        if (section == nullptr) {
            throw_errno("Failed to create section object");
        }
    }
    // This also covers an empty list, where even index 0 is out of range.
    if (params_.section_index >= sections.size()) {
        throw std::runtime_error("Flash section not found");
    }
    return sections[params_.section_index];
}

void runner::read_memory() const {
    qorl_flash_section* section = get_flash_section();
    // A range past the section's end is refused before a buffer of that size
    // is made.
    if (!fits_in(section, params_.offset, params_.size, "Failed to read data from flash memory")) {
        throw std::runtime_error("Failed to read data from flash memory");
    }
    std::vector<char> buffer(params_.size, 0);
    if (qorl_flash_read_section(section, buffer.data(), params_.offset, params_.size) < 0) {
        throw_errno("Failed to read data from flash memory");
    }
    // Opening truncates the file, so it waits until the flash read has succeeded; a failed read
    // leaves an existing file as it was.
    std::ofstream out(params_.file, std::ios::binary | std::ios::trunc);
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // Closing flushes the buffered data, so the test has to follow it to notice a write that fails
    // only then.
    out.close();
    if (!out) {
        // The data read would be lost without a word.
        throw std::runtime_error("Failed to write output file `" + params_.file + "`");
    }
}

// The input is read in full and its length checked before the flash write starts, so an input that
// is too short changes nothing in the flash.
void runner::write_memory() const {
    qorl_flash_section* section = get_flash_section();
    input_file const file{::open(params_.file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)};
    int const in = file.descriptor;
    if (in < 0) {
        // Read as empty, a size of 0 would succeed having written nothing.
        throw std::runtime_error("Cannot open input file `" + params_.file + "`");
    }
    // A device such as /dev/zero never ends.
    struct stat status {};
    if (::fstat(in, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        throw std::runtime_error("Input file `" + params_.file +
                                 "` is not a regular file or a pipe");
    }
    // One byte more than is written tells an input that holds more.
    std::vector<char> bytes(std::size_t{params_.size} + 1, 0);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, as pipes often do, so the loop goes on until the
    // buffer is full or the input ends. With size 4 the buffer holds 5: an input of 3 bytes stops
    // at 3 and is refused, one of 6 stops at 5 and is cut to 4 with a warning.
    while (got < bytes.size()) {
        ssize_t const count = ::read(in, bytes.data() + got, bytes.size() - got);
        // A signal arrived before any data did; the read is simply repeated.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw_errno(("Cannot read input file `" + params_.file + "`").c_str());
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    // Drops the unused tail, so that size() now means the bytes received.
    bytes.resize(got);
    if (bytes.size() < params_.size) {
        throw std::runtime_error("Input file does not contains enough data to write");
    }
    if (bytes.size() > params_.size) {
        std::cerr << "Input file contains more data than specified size. "
                  << "Remaining data will not be written." << std::endl;
        bytes.resize(params_.size);
    }
    if (!fits_in(section, params_.offset, params_.size, "Failed to write data to flash memory")) {
        throw std::runtime_error("Failed to write data to flash memory");
    }
    if (qorl_flash_write_section(section, bytes.data(), params_.offset, params_.size) < 0) {
        throw_errno("Failed to write data to flash memory");
    }
}

void runner::read_register() const {
    zeroed_buffer buffer(params_.size);
    if (qorl_flash_read_register(flash_.get(), params_.register_address,
                                 params_.size == 0 ? nullptr : buffer.bytes.get(),
                                 params_.size) < 0) {
        throw_errno("Failed to read flash register");
    }
    std::cout << std::hex;
    for (std::uint32_t i = 0; i < params_.size; ++i) {
        // An unsigned char would be printed as a character, so it is widened to a number first.
        // Digits are not padded: the byte 5 appears as 0x5.
        std::cout << "0x" << unsigned{buffer.bytes.get()[i]} << " ";
    }
    std::cout << std::dec << std::endl;
}

void runner::write_register() const {
    std::uint32_t const value = params_.register_value;
    // Lowest byte first, whatever the host's byte order. Value 0x0102 with size 2 sends 02 and
    // then 01; the size must not exceed 4, which handle_options ensures.
    unsigned char const bytes[4] = {
        static_cast<unsigned char>(value),
        static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 24),
    };
    if (qorl_flash_write_register(flash_.get(), params_.register_address, bytes, params_.size) <
        0) {
        throw_errno("Failed to write flash register");
    }
}

}  // namespace qorl::flash_tester

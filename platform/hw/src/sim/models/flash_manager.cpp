// Flash manager (66) of majors 0, 1 and 2: the flash device behind the
// manager's command registers and data FIFOs. Major 0 shows four fixed
// sections in registers; majors 1 and 2 list theirs through a paged window
// and differ only in their opcodes.
//
// The image lives in the model's area, stored inverted so that an erased
// byte (0xff) is a zero byte of the state file: the file stays sparse, and
// an erase punches the sector's pages out of it again. Programming can only
// clear bits, as on a real part, so a write without erase reads back wrong.
// The image, the device registers and the counters persist with the card's
// state; an accelerator or core reset keeps them (the part is not the FPGA).
//
// Parameters: "address_width" (bits of a word address, default 16: 256 KiB),
// "sector_count" (64), "transfer" (bytes a READ or WRITE moves at most: 4,
// 256 or 512; default 256), "warm_update" (1; major 0 shows it from minor
// 5), "sections" (text of "NAME FIRST_BYTE SIZE" entries separated by ";";
// major 0 takes the first four as PROGRAM, USER, PARAMS, PARAMS; by default
// a layout in proportion to the part). Images larger than 1 GiB are not
// kept: bytes beyond read erased and writes to them vanish.
//
// Control requests: stuck, flip, slow, clear, status and dump (requests()
// below; qorl-sim control CORE help lists them).
#include "sim/models/flash_manager.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t flash_manager_id = qorl::sim::hardware_id::flash_manager;

// ---- Major 0 ----
namespace major_0 {
constexpr field address_width{0x10, 0, 32};
constexpr field sector_count{0x14, 0, 32};
constexpr field section_first[4] = {{0x18, 0, 32}, {0x20, 0, 32}, {0x28, 0, 32}, {0x30, 0, 32}};
constexpr field section_last[4] = {{0x1c, 0, 32}, {0x24, 0, 32}, {0x2c, 0, 32}, {0x34, 0, 32}};
constexpr field start{0x38, 0, 1};
constexpr field opcode{0x3c, 0, 4};
constexpr field address{0x40, 0, 32};
constexpr field write_fifo{0x44, 0, 32};
constexpr field read_fifo{0x48, 0, 32};
constexpr field length{0x4c, 0, 8};
constexpr field flush{0x50, 0, 1};
constexpr field multi_word{0x54, 0, 1};
constexpr field large_transfers{0x58, 0, 1};
constexpr field warm_update{0x5c, 0, 1};  // minor 5 and later
constexpr uint64_t end_of_map = 0x60;
}  // namespace major_0

// ---- Majors 1 and 2 ----
namespace major_1 {
constexpr field address_width{0x10, 0, 16};
constexpr field sector_count{0x12, 0, 16};
constexpr field multi_word{0x14, 0, 1};
constexpr field large_transfers{0x15, 0, 1};
constexpr field warm_update{0x16, 0, 1};
constexpr field section_count{0x18, 0, 16};
constexpr field section_select{0x1c, 0, 16};
constexpr field section_flag{0x1e, 0, 1};
constexpr field name_index{0x20, 0, 16};  // paged
constexpr field name_data{0x22, 0, 16};   // paged
constexpr field section_first{0x24, 0, 32};
constexpr field section_last{0x28, 0, 32};
constexpr field start{0x2c, 0, 1};
constexpr field opcode{0x30, 0, 4};
constexpr field address{0x34, 0, 32};
constexpr field write_fifo{0x38, 0, 32};
constexpr field read_fifo{0x3c, 0, 32};
constexpr field length{0x40, 0, 8};
constexpr uint64_t end_of_map = 0x44;
}  // namespace major_1

enum class command : uint8_t {
    none,
    read,
    write,
    erase,
    reload_at_reboot,
    read_register,
    write_register,
    reset_memory,
    fifo_flush,
};

// Opcode to command, by major.
command decode(uint8_t major, uint64_t opcode) {
    static constexpr command major_0_1[16] = {
        command::read,          command::write,          command::none,
        command::none,          command::erase,          command::none,
        command::none,          command::none,           command::reload_at_reboot,
        command::read_register, command::write_register, command::reset_memory,
        command::fifo_flush,    command::none,           command::none,
        command::none,
    };
    static constexpr command major_2[16] = {
        command::read,
        command::write,
        command::erase,
        command::none,
        command::reload_at_reboot,
        command::read_register,
        command::write_register,
        command::reset_memory,
        command::fifo_flush,
        command::none,
        command::none,
        command::none,
        command::none,
        command::none,
        command::none,
        command::none,
    };
    if (opcode >= 16) {
        return command::none;
    }
    if (major == 0) {
        // Major 0 flushes through its own register, not by command.
        return opcode == 12 ? command::none : major_0_1[opcode];
    }
    return major == 1 ? major_0_1[opcode] : major_2[opcode];
}

constexpr uint32_t fifo_words = 256;
constexpr uint32_t max_sections = 32;
constexpr uint32_t device_registers = 8;
constexpr uint32_t device_register_bytes = 64;
constexpr uint64_t image_cap = uint64_t{1} << 30;
constexpr uint64_t page = 4096;
constexpr uint32_t formatted_magic = 0x464c5348;  // "FLSH"

struct section_entry {
    char name[96];  // longer than a driver's field, to show one cut
    uint64_t start;
    uint64_t size;
};

struct device_register {
    uint32_t number;
    uint32_t length;
    uint8_t bytes[device_register_bytes];
};

// The model's area; the image follows at the next page boundary.
struct flash_state {
    uint32_t formatted;
    uint32_t write_count;
    uint32_t read_head;
    uint32_t read_count;
    uint32_t write_fifo[fifo_words];
    uint32_t read_fifo[fifo_words];
    int32_t stuck;
    int32_t flip_count;
    uint64_t flip_address;
    uint32_t flip_bit;
    uint32_t reloads;
    uint32_t memory_resets;
    uint32_t erases;
    uint32_t commands;
    uint32_t overruns;
    uint32_t section_count;
    section_entry sections[max_sections];
    device_register registers[device_registers];
    uint32_t reload_armed;
    int32_t slow_count;
    uint64_t slow_us;
};

uint64_t memory_bytes(const core_config& config) {
    const uint64_t width = std::min<uint64_t>(config.param("address_width", 16), 40);
    return uint64_t{4} << width;
}

uint64_t image_bytes(const core_config& config) {
    return std::min(memory_bytes(config), image_cap);
}

uint64_t sector_bytes(const core_config& config) {
    const uint64_t count = config.param("sector_count", 64);
    return count == 0 ? memory_bytes(config) : std::max<uint64_t>(memory_bytes(config) / count, 1);
}

// The sections the description gives, else a layout in proportion to the
// part: PROGRAM, USER, PARAMS, PARAMS on major 0; a primary and a backup
// PROGRAM, USER, PARAMS, PARAMS on the others.
std::vector<section_entry> sections_of(const core_config& config) {
    std::vector<section_entry> result;
    const std::string text = config.param_text("sections", "");
    auto add = [&result](const std::string& name, uint64_t start, uint64_t size) {
        section_entry entry{};
        std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
        entry.start = start;
        entry.size = size;
        result.push_back(entry);
    };
    if (!text.empty()) {
        std::istringstream entries(text);
        std::string item;
        while (std::getline(entries, item, ';') && result.size() < max_sections) {
            std::istringstream words(item);
            std::string name, start, size;
            if (!(words >> name >> start >> size)) {
                continue;  // a malformed entry lists no section
            }
            add(name, std::strtoull(start.c_str(), nullptr, 0),
                std::strtoull(size.c_str(), nullptr, 0));
        }
        return result;
    }
    const uint64_t m = memory_bytes(config);
    if (config.major == 0) {
        add("PROGRAM", 0, m / 2);
        add("USER", m / 2, m / 4);
        add("PARAMS", m / 4 * 3, m / 8);
        add("PARAMS", m / 8 * 7, m / 8);
    } else {
        add("PROGRAM", 0, m / 8 * 3);
        add("PROGRAM", m / 8 * 3, m / 8 * 3);
        add("USER", m / 8 * 6, m / 8);
        add("PARAMS", m / 8 * 7, m / 16);
        add("PARAMS", m / 16 * 15, m / 16);
    }
    return result;
}

// Inclusive word range of a section, as the registers give it.
uint32_t first_word(const section_entry& entry) {
    return static_cast<uint32_t>(entry.start / 4);
}
uint32_t last_word(const section_entry& entry) {
    return static_cast<uint32_t>((entry.start + entry.size) / 4 - 1);
}

flash_state* state_of(core_context& context) {
    return context.area_size() < sizeof(flash_state) ? nullptr : context.area_as<flash_state>();
}

// The inverted image, at the first page boundary after the state: the same
// place in every process, since the state file is mapped page-aligned.
uint8_t* image_of(core_context& context) {
    auto address = reinterpret_cast<uintptr_t>(context.area()) + sizeof(flash_state);
    address = (address + page - 1) / page * page;
    return reinterpret_cast<uint8_t*>(address);
}

// Zeroes only the bytes that are not zero, read from the state file: their
// pages are on disk already, and a page still a hole is never touched (on a
// full disk that would end the program with SIGBUS).
void zero_written(core_context& context, uint8_t* first, uint64_t size) {
    static const uint8_t zeros[page] = {};
    uint8_t bytes[page];
    uint64_t at = 0;
    while (at < size) {
        // A piece within one page.
        const uint64_t room = page - reinterpret_cast<uintptr_t>(first + at) % page;
        const size_t count = static_cast<size_t>(std::min(room, size - at));
        if (context.read_sparse(first + at, bytes, count) != 0 ||
            std::memcmp(bytes, zeros, count) != 0) {
            std::memset(first + at, 0, count);
        }
        at += count;
    }
}

// Erased (all zero in the file): pages go back to the file system where they
// can, so erased flash costs nothing.
void clear_image(core_context& context, uint8_t* first, uint64_t size) {
    auto begin = reinterpret_cast<uintptr_t>(first);
    const uintptr_t end = begin + size;
    const uintptr_t inner_begin = (begin + page - 1) / page * page;
    const uintptr_t inner_end = end / page * page;
    if (inner_end > inner_begin &&
        madvise(reinterpret_cast<void*>(inner_begin), inner_end - inner_begin, MADV_REMOVE) == 0) {
        zero_written(context, first, inner_begin - begin);
        zero_written(context, reinterpret_cast<uint8_t*>(inner_end), end - inner_end);
        return;
    }
    zero_written(context, first, size);
}

// Bytes of the part, read from the state file rather than through the
// mapping: on tmpfs a fault on a hole takes a page, which a full disk
// refuses with SIGBUS. 0, or the errno of the read.
int read_image(core_context& context, uint64_t address, uint8_t* out, size_t size) {
    const uint64_t limit = image_bytes(context.config());
    std::memset(out, 0, size);
    if (address < limit) {
        const auto stored = static_cast<size_t>(std::min<uint64_t>(size, limit - address));
        if (int error = context.read_sparse(image_of(context) + address, out, stored)) {
            return error;
        }
    }
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(~out[i]);
    }
    return 0;
}

// The word read at byte_address from its 4 bytes of the image.
uint32_t word_read(flash_state& state, uint64_t byte_address, uint8_t* bytes) {
    if (state.flip_address >= byte_address && state.flip_address < byte_address + 4 &&
        qorl::sim::strikes(state.flip_count)) {
        bytes[state.flip_address - byte_address] ^= static_cast<uint8_t>(1u << state.flip_bit);
    }
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// Room on disk for the image's bytes about to be programmed: the image is
// sparse, and an erase gives its pages back.
int reserve_image(core_context& context, uint64_t byte_address, uint64_t size) {
    const uint64_t limit = image_bytes(context.config());
    if (byte_address >= limit || size == 0) {
        return 0;
    }
    return context.reserve(image_of(context) + byte_address,
                           static_cast<size_t>(std::min(size, limit - byte_address)));
}

// Programming clears bits only: the stored (inverted) byte gains bits.
void program_word(core_context& context, flash_state& state, uint64_t byte_address, uint32_t word) {
    const uint64_t limit = image_bytes(context.config());
    uint8_t* image = image_of(context);
    for (uint64_t b = 0; b < 4; ++b) {
        const uint64_t at = byte_address + b;
        if (at >= limit) {
            ++state.overruns;
            return;
        }
        image[at] |= static_cast<uint8_t>(~(word >> (8 * b)));
    }
}

device_register* find_register(flash_state& state, uint64_t number) {
    for (device_register& reg : state.registers) {
        if (reg.length != 0 && reg.number == number) {
            return &reg;
        }
    }
    return nullptr;
}

device_register* free_register(flash_state& state, uint32_t number) {
    for (device_register& reg : state.registers) {
        if (reg.length == 0) {
            reg.number = number;
            return &reg;
        }
    }
    return nullptr;
}

void push_write(flash_state& state, uint32_t word) {
    if (state.write_count >= fifo_words) {
        ++state.overruns;
        return;
    }
    state.write_fifo[state.write_count++] = word;
}

void push_read(flash_state& state, uint32_t word) {
    if (state.read_count >= fifo_words) {
        ++state.overruns;
        return;
    }
    state.read_fifo[(state.read_head + state.read_count++) % fifo_words] = word;
}

uint32_t pop_read(flash_state& state) {
    if (state.read_count == 0) {
        ++state.overruns;
        return 0;
    }
    const uint32_t word = state.read_fifo[state.read_head];
    state.read_head = (state.read_head + 1) % fifo_words;
    --state.read_count;
    return word;
}

void flush(flash_state& state) {
    state.write_count = 0;
    state.read_head = 0;
    state.read_count = 0;
}

// A command has taken the first words of the write FIFO.
void drop_written(flash_state& state, uint64_t words) {
    std::memmove(state.write_fifo, state.write_fifo + words,
                 (state.write_count - words) * sizeof(uint32_t));
    state.write_count -= static_cast<uint32_t>(words);
}

// A slow part: the command takes its time while the core is held, as a
// real erase does.
void slow_down(flash_state& state) {
    if (state.slow_us == 0 || !qorl::sim::strikes(state.slow_count)) {
        return;
    }
    timespec wait{static_cast<time_t>(state.slow_us / 1000000),
                  static_cast<long>(state.slow_us % 1000000 * 1000)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Two characters of the selected section's name, the first in the low
// byte, NUL past its end.
uint64_t name_chunk(core_context& context) {
    const flash_state* state = state_of(context);
    const uint32_t index = context.selected_page(0);
    if (state == nullptr || index >= state->section_count) {
        return 0;
    }
    const char* name = state->sections[index].name;
    const size_t length = strnlen(name, sizeof state->sections[index].name);
    const uint64_t chunk = context.get(major_1::name_index);
    uint64_t value = 0;
    for (uint64_t i = 0; i < 2; ++i) {
        const uint64_t at = chunk * 2 + i;
        if (at < length) {
            value |= uint64_t{static_cast<unsigned char>(name[at])} << (8 * i);
        }
    }
    return value;
}

// The registers of the part's size and transfers, at their places in a map.
void show_geometry(core_context& context, const field& address_width, const field& sector_count,
                   const field& multi_word, const field& large_transfers) {
    const core_config& config = context.config();
    const uint64_t transfer = config.param("transfer", 256);
    context.set(address_width, config.param("address_width", 16));
    context.set(sector_count, config.param("sector_count", 64));
    context.set(multi_word, transfer > 4);
    context.set(large_transfers, transfer >= 512);
}

bool warm_update_of(const core_config& config) {
    return config.param("warm_update", 1) != 0;
}

void show_major_0_registers(core_context& context, const std::vector<section_entry>& sections) {
    show_geometry(context, major_0::address_width, major_0::sector_count, major_0::multi_word,
                  major_0::large_transfers);
    if (context.config().minor >= 5) {
        context.set(major_0::warm_update, warm_update_of(context.config()));
    }
    for (size_t i = 0; i < 4 && i < sections.size(); ++i) {
        context.set(major_0::section_first[i], first_word(sections[i]));
        context.set(major_0::section_last[i], last_word(sections[i]));
    }
    context.set(major_0::start, 0);
    context.set(major_0::flush, 0);
}

void show_major_1_registers(core_context& context, const std::vector<section_entry>& sections) {
    show_geometry(context, major_1::address_width, major_1::sector_count, major_1::multi_word,
                  major_1::large_transfers);
    context.set(major_1::warm_update, warm_update_of(context.config()));
    context.set(major_1::section_count, sections.size());
    for (size_t i = 0; i < sections.size(); ++i) {
        context.set_page(0, static_cast<uint32_t>(i), major_1::section_first,
                         first_word(sections[i]));
        context.set_page(0, static_cast<uint32_t>(i), major_1::section_last,
                         last_word(sections[i]));
    }
    context.set(major_1::start, 0);
}

// The registers that describe the part and its sections; the state keeps
// the sections for their names and for the card's own readers.
void show_registers(core_context& context, flash_state& state) {
    const std::vector<section_entry> sections = sections_of(context.config());
    state.section_count = static_cast<uint32_t>(sections.size());
    std::copy(sections.begin(), sections.end(), state.sections);
    if (context.config().major == 0) {
        show_major_0_registers(context, sections);
    } else {
        show_major_1_registers(context, sections);
    }
}

// A new card: an erased part with the device's own registers.
void format_part(core_context& context, flash_state& state) {
    clear_image(context, image_of(context), image_bytes(context.config()));
    state = flash_state{};
    state.registers[0] = {0x9f, 3, {0x20, 0xba, 0x19}};  // identification
    state.registers[1] = {0x05, 1, {0x00}};              // status
    state.registers[2] = {0x70, 1, {0x80}};              // flag status: ready
    state.formatted = formatted_magic;
}

// READ: words of the image from the word address into the read FIFO.
void read_words(core_context& context, flash_state& state, uint64_t address, uint64_t asked) {
    const uint64_t words = std::min(asked, uint64_t{fifo_words});
    uint8_t bytes[fifo_words * 4];
    if (int error = read_image(context, address * 4, bytes, words * 4)) {
        context.fail_access(error);
        return;
    }
    for (uint64_t i = 0; i < words; ++i) {
        push_read(state, word_read(state, (address + i) * 4, bytes + i * 4));
    }
}

// WRITE: the written words programmed from the word address on.
void write_words(core_context& context, flash_state& state, uint64_t address, uint64_t asked) {
    const uint64_t words = std::min<uint64_t>(asked, state.write_count);
    if (int error = reserve_image(context, address * 4, words * 4)) {
        // The host cannot store the words: nothing is programmed, and the
        // command's start fails with the file system's errno rather than
        // the program with SIGBUS.
        context.fail_access(error);
    } else {
        for (uint64_t i = 0; i < words; ++i) {
            program_word(context, state, (address + i) * 4, state.write_fifo[i]);
        }
    }
    drop_written(state, words);
}

// ERASE: the whole sector that holds the word address.
void erase_sector(core_context& context, flash_state& state, uint64_t address) {
    const core_config& config = context.config();
    const uint64_t sector = sector_bytes(config);
    const uint64_t first = address * 4 / sector * sector;
    const uint64_t limit = image_bytes(config);
    if (first < limit) {
        clear_image(context, image_of(context) + first, std::min(sector, limit - first));
    }
    ++state.erases;
    slow_down(state);
}

// A device register into the read FIFO, the first byte in the low byte;
// zeros past its length, and for a register the part does not have.
void read_device_register(flash_state& state, uint64_t number, uint64_t words) {
    const device_register* reg = find_register(state, number);
    for (uint64_t i = 0; i < words; ++i) {
        uint32_t word = 0;
        for (uint64_t b = 0; b < 4; ++b) {
            const uint64_t at = i * 4 + b;
            if (reg != nullptr && at < reg->length) {
                word |= uint32_t{reg->bytes[at]} << (8 * b);
            }
        }
        push_read(state, word);
    }
}

// The written words become the device register's bytes.
void write_device_register(flash_state& state, uint64_t number, uint64_t asked) {
    const uint64_t words = std::min<uint64_t>(asked, state.write_count);
    device_register* reg = find_register(state, number);
    if (reg == nullptr) {
        reg = free_register(state, static_cast<uint32_t>(number));
    }
    if (reg != nullptr) {
        reg->length = static_cast<uint32_t>(std::min<uint64_t>(words * 4, device_register_bytes));
        for (uint64_t at = 0; at < reg->length; ++at) {
            reg->bytes[at] = static_cast<uint8_t>(state.write_fifo[at / 4] >> (8 * (at % 4)));
        }
    }
    drop_written(state, words);
}

// The command the start bit began, from the opcode, address and length
// registers; the start bit clears as it ends.
void run(core_context& context, flash_state& state) {
    const core_config& config = context.config();
    const bool zero = config.major == 0;
    if (qorl::sim::strikes(state.stuck)) {
        return;  // the start bit stays set
    }
    ++state.commands;
    const uint64_t opcode = context.get(zero ? major_0::opcode : major_1::opcode);
    const uint64_t address = context.get(zero ? major_0::address : major_1::address);
    const uint64_t length = context.get(zero ? major_0::length : major_1::length);
    // The words a command may move: what it asks for, at most one transfer.
    const uint64_t words =
        std::min(length, std::max<uint64_t>(config.param("transfer", 256) / 4, 1));
    switch (decode(config.major, opcode)) {
        case command::read:
            read_words(context, state, address, words);
            break;
        case command::write:
            write_words(context, state, address, words);
            break;
        case command::erase:
            erase_sector(context, state, address);
            break;
        case command::reload_at_reboot:
            ++state.reloads;
            state.reload_armed = 1;
            break;
        case command::reset_memory:
            ++state.memory_resets;
            break;
        case command::read_register:
            read_device_register(state, address, words);
            break;
        case command::write_register:
            write_device_register(state, address, words);
            break;
        case command::fifo_flush:
            flush(state);
            break;
        case command::none:
            break;
    }
    context.set(zero ? major_0::start : major_1::start, 0);
}

class flash_manager_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const core_config& config) const override {
        return config.major == 0 ? major_0::end_of_map : major_1::end_of_map;
    }

    // The image stays sparse: most of a part is never written. The state
    // before it is reserved.
    size_t area_reserved(const core_config&) const override { return sizeof(flash_state) + page; }
    size_t area_size(const core_config& config) const override {
        return sizeof(flash_state) + page + image_bytes(config);
    }

    uint32_t state_version() const override { return 2; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        if (config.major == 0) {
            return {};
        }
        const uint32_t pages = std::max<uint32_t>(
            1, static_cast<uint32_t>(std::min<size_t>(sections_of(config).size(), max_sections)));
        return {{major_1::section_count,
                 major_1::section_select,
                 major_1::section_flag,
                 {{0x20, 0x2b}},
                 pages}};
    }

    std::vector<field> fields(const core_config& config) const override {
        if (config.major == 0) {
            std::vector<field> map = {
                major_0::address_width, major_0::sector_count,    major_0::start,
                major_0::opcode,        major_0::address,         major_0::write_fifo,
                major_0::read_fifo,     major_0::length,          major_0::flush,
                major_0::multi_word,    major_0::large_transfers,
            };
            map.insert(map.end(), std::begin(major_0::section_first),
                       std::end(major_0::section_first));
            map.insert(map.end(), std::begin(major_0::section_last),
                       std::end(major_0::section_last));
            if (config.minor >= 5) {
                map.push_back(major_0::warm_update);
            }
            return map;
        }
        return {
            major_1::address_width,   major_1::sector_count,  major_1::multi_word,
            major_1::large_transfers, major_1::warm_update,   major_1::section_count,
            major_1::section_select,  major_1::section_flag,  major_1::name_index,
            major_1::name_data,       major_1::section_first, major_1::section_last,
            major_1::start,           major_1::opcode,        major_1::address,
            major_1::write_fifo,      major_1::read_fifo,     major_1::length,
        };
    }

    std::vector<qorl::sim::parameter> parameters(const core_config& config) const override {
        const uint8_t geometry_width = config.major == 0 ? 32 : 16;
        return {
            {"address_width", geometry_width},
            {"sector_count", geometry_width},
            {"transfer", 16},
            {"warm_update", 1},
            {"sections", qorl::sim::text_parameter},
        };
    }

    void init(core_context& context) override {
        flash_state* state = state_of(context);
        if (state == nullptr) {
            return;
        }
        if (state->formatted != formatted_magic) {
            format_part(context, *state);
        }
        // The controller's own state starts afresh with the FPGA.
        flush(*state);
        show_registers(context, *state);
    }

    void on_write(core_context& context, const field& written, uint64_t value) override {
        flash_state* state = state_of(context);
        if (state == nullptr) {
            return;
        }
        const bool zero = context.config().major == 0;
        if (written.address == (zero ? major_0::write_fifo : major_1::write_fifo).address) {
            push_write(*state, static_cast<uint32_t>(value));
            return;
        }
        const field& start = zero ? major_0::start : major_1::start;
        if (qorl::sim::overlaps(written, start) && context.get(start) == 1) {
            run(context, *state);
            return;
        }
        if (zero && qorl::sim::overlaps(written, major_0::flush) &&
            context.get(major_0::flush) == 1) {
            flush(*state);
            context.set(major_0::flush, 0);
            return;
        }
        if (!zero && qorl::sim::overlaps(written, major_1::section_flag)) {
            context.set(major_1::section_flag, 0);
        }
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& read) override {
        const bool zero = context.config().major == 0;
        if (read.address == (zero ? major_0::read_fifo : major_1::read_fifo).address) {
            flash_state* state = state_of(context);
            return state == nullptr ? 0 : pop_read(*state);
        }
        if (!zero && read.address == major_1::name_data.address) {
            return name_chunk(context);
        }
        return std::nullopt;
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument;
        using qorl::sim::on_area;
        using qorl::sim::request_words;
        return {
            qorl::sim::count_request(
                &flash_state::stuck, "stuck",
                "the next COUNT commands never finish: the start bit stays set"),
            {"flip",
             {argument::text("ADDRESS"), argument::number("BIT", 7), argument::count()},
             on_area<flash_state>(
                 [](core_context&, flash_state& state, const request_words& words) {
                     state.flip_address = std::strtoull(words.text(0).c_str(), nullptr, 0);
                     state.flip_bit = static_cast<uint32_t>(words.natural(1));
                     state.flip_count = static_cast<int32_t>(words.integer(2));
                     return qorl::sim::ok_reply;
                 }),
             "the next COUNT READs give the byte at ADDRESS with bit BIT inverted"},
            {"slow",
             {argument::number("MICROSECONDS"), argument::count(-1)},
             on_area<flash_state>(
                 [](core_context&, flash_state& state, const request_words& words) {
                     state.slow_us = words.natural(0);
                     state.slow_count = static_cast<int32_t>(words.integer(1));
                     return qorl::sim::ok_reply;
                 }),
             "the next COUNT erases each take that long, so that others act mid-flash"},
            {"clear",
             {},
             on_area<flash_state>([](core_context&, flash_state& state, const request_words&) {
                 state.stuck = 0;
                 state.flip_count = 0;
                 state.slow_count = 0;
                 return qorl::sim::ok_reply;
             }),
             "ends stuck, flip and slow"},
            {"status",
             {},
             on_area<flash_state>([](core_context&, flash_state& state, const request_words&) {
                 return qorl::sim::status_text({{"reloads", state.reloads},
                                                {"memory_resets", state.memory_resets},
                                                {"erases", state.erases},
                                                {"commands", state.commands},
                                                {"overruns", state.overruns},
                                                {"reload_armed", state.reload_armed}});
             }),
             "counts; reload_armed 1 once a reload at reboot was asked for (it stays, as on the "
             "part)"},
            {"dump",
             {argument::text("ADDRESS"), argument::number("COUNT")},
             on_area<flash_state>([](core_context& context, flash_state&,
                                     const request_words& words) -> qorl::sim::request_reply {
                 std::vector<uint8_t> bytes(words.natural(1));
                 if (int error =
                         read_image(context, std::strtoull(words.text(0).c_str(), nullptr, 0),
                                    bytes.data(), bytes.size())) {
                     return std::string("error: ") + std::strerror(error) + "\n";
                 }
                 return qorl::sim::hex_text(bytes.data(), bytes.size()) + "\n";
             }),
             "COUNT bytes of the image from ADDRESS, in hexadecimal"},
        };
    }
};

}  // namespace

namespace qorl::sim {

bool flash_section(core_context& flash, std::string_view name, unsigned n, uint64_t& start,
                   uint64_t& size) {
    if (flash.config().hardware_id != flash_manager_id) {
        return false;
    }
    const flash_state* state = state_of(flash);
    if (state == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < state->section_count; ++i) {
        if (name == state->sections[i].name && n-- == 0) {
            start = state->sections[i].start;
            size = state->sections[i].size;
            return true;
        }
    }
    return false;
}

bool read_flash(core_context& flash, uint64_t address, uint8_t* out, size_t size) {
    if (flash.config().hardware_id != flash_manager_id || state_of(flash) == nullptr) {
        return false;
    }
    return read_image(flash, address, out, size) == 0;
}

}  // namespace qorl::sim

QORL_SIM_MODEL(flash_manager_id, flash_manager_model);

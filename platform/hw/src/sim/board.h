// A board description (JSON) read into the tables of the backend, with the
// checks that keep a faulty description from reaching the state file.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "sim/model.h"

namespace qorl::sim {

// A fault of a description; what() names the fault (the loader adds the file).
class description_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct init_value {
    qorl_hw_register_description field;
    uint64_t value;
};

struct board {
    std::string source;  // file path, or "built-in default board"
    std::string text;
    rapidjson::Document document;
    std::vector<hw::accelerator_info> accelerators;
    std::vector<hw::core_info> cores;  // pre-order, accelerator after accelerator
    std::vector<core_config> configs;  // one per core
    std::vector<std::vector<init_value>> init;
};

// What a card can have: larger descriptions are refused.
inline constexpr uint64_t max_mmio_size = uint64_t{1} << 32;   // 4 GiB
inline constexpr uint64_t max_core_size = uint64_t{1} << 24;   // 16 MiB of registers
inline constexpr uint64_t max_state_size = uint64_t{1} << 30;  // 1 GiB of state in all
inline constexpr int max_core_depth = 16;                      // levels of cores below a root
inline constexpr int max_json_depth = 64;                      // nested objects and lists
// A board file: far above any real board, low enough that a wrong file (a
// device, a log) is told at once rather than read for ever.
inline constexpr uint64_t max_board_file_size = uint64_t{4} << 20;

// Throws description_error.
std::unique_ptr<board> parse_board(std::string text, std::string source);
// The description QORL_SIM_BOARD names, or the built-in one.
std::unique_ptr<board> load_board();

const char* default_board_text();

// "ADDR", "ADDR:LOW:WIDTH" (numbers in C notation); ADDR alone is 32 bits.
bool parse_field(const std::string& text, qorl_hw_register_description& field);
bool parse_number(const std::string& text, uint64_t& value);

}  // namespace qorl::sim

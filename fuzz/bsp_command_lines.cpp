// The board-support command lines and QORL_BSP_* variables: the launcher's
// hand-over and the parsers of the board, accelerator and memory tools, on
// any words and variable values. The parser kit and the output object end
// the process where a tool would end (a refused command line, a help text,
// the launcher's unknown command); here their exit throws instead
// (exit_shim.h and the link's --wrap=exit), and the launcher's execvp
// throws what it was handed (launcher_shim.h). What a parse gives is a word
// of the tool's tables; the launcher hands on some of its words, in their
// order, to one of the four tools; the accelerator selected is one of the
// simulated card's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "launcher_shim.h"
#include "output/output.h"
#include "qorl-bsp-accelerator/args.h"
#include "qorl-bsp-accelerator/commands.h"
#include "qorl-bsp-board/args.h"
#include "qorl-bsp-memory/parser.h"
#include "qorl/hw/v5/hw.h"
#include "utils/command_line.h"

#undef main
#undef execvp

// The accelerator tool's commands, which its parse selects and never runs
// here.
namespace qorl::bsp::firmware_info {
void show(const Args&) {
    QORL_FUZZ_CHECK(false, "show ran");
}
void list_accelerators(const Args&) {
    QORL_FUZZ_CHECK(false, "list ran");
}
void register_op(const Args&) {
    QORL_FUZZ_CHECK(false, "register ran");
}
void reset_core(const Args&) {
    QORL_FUZZ_CHECK(false, "reset-core ran");
}
void reset_app(const Args&) {
    QORL_FUZZ_CHECK(false, "reset-application ran");
}
}  // namespace qorl::bsp::firmware_info

namespace {

// What the launcher handed to execvp.
struct launched {
    std::string program;
    std::vector<std::string> words;
};

constexpr const char* variables[] = {"QORL_BSP_HELP", "QORL_BSP_JSON", "QORL_BSP_COLOR",
                                     "QORL_BSP_ACCELERATOR"};
// While a parse runs, exit() throws this.
struct ended {
    int status;
};
bool parsing = false;

// The tools write on standard error through std::cerr, which goes nowhere
// here; libFuzzer and the checks write to the descriptor itself.
class nothing : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};
nothing null_buffer;

bool in(const std::string& word, std::initializer_list<const char*> table) {
    for (const char* entry : table) {
        if (word == entry) {
            return true;
        }
    }
    return false;
}

uint32_t index_of(const qorl::hw::v5::accelerator_descriptor& accelerator) {
    uint32_t index = UINT32_MAX;
    qorl_hw_prop_get_index(accelerator.properties(), &index);
    return index;
}

// The accelerator that --accelerator or QORL_BSP_ACCELERATOR selects on the
// simulated card: one of its accelerators or none, the first without a
// selector, and the one of that index for a selector of plain digits.
void check_accelerator(const argos::ParsedArguments& parsed) {
    const auto chosen = qorl::bsp::get_accelerator(parsed);
    const auto all = qorl::hw::v5::enumerate_accelerators();
    std::optional<std::string> selector;
    if (parsed.has("--accelerator")) {
        selector = parsed.value("--accelerator").as_string("");
    } else if (const char* value = std::getenv("QORL_BSP_ACCELERATOR")) {
        selector = value;
    }
    if (chosen) {
        QORL_FUZZ_CHECK(index_of(*chosen) < all.size(), "accelerator %u of %zu selected",
                        index_of(*chosen), all.size());
    }
    if (!selector) {
        QORL_FUZZ_CHECK(chosen && index_of(*chosen) == index_of(all.front()),
                        "no selector, and not the first accelerator");
        return;
    }
    // Decimal, without a leading zero (which would read as octal).
    const bool digits = !selector->empty() && selector->size() < 6 &&
                        ((*selector)[0] != '0' || selector->size() == 1) &&
                        selector->find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoul(*selector) < all.size()) {
        QORL_FUZZ_CHECK(chosen && index_of(*chosen) == std::stoul(*selector),
                        "selector '%s' chose %s", selector->c_str(),
                        chosen ? std::to_string(index_of(*chosen)).c_str() : "nothing");
    }
}

bool json_by_variable() {
    const char* value = std::getenv("QORL_BSP_JSON");
    return value != nullptr && std::string_view(value) == "1";
}

void run_launcher(const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"qorl-bsp"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : arguments) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    try {
        qorl_bsp_launcher_main(static_cast<int>(words.size() + 1), argv.data());
        QORL_FUZZ_CHECK(false, "the launcher returned");
    } catch (const launched& run) {
        QORL_FUZZ_CHECK(in(run.program, {"qorl-bsp-accelerator", "qorl-bsp-board",
                                         "qorl-bsp-firmware", "qorl-bsp-memory"}),
                        "the launcher ran '%s'", run.program.c_str());
        QORL_FUZZ_CHECK(!run.words.empty() && run.words[0] == "qorl-bsp", "argv[0] changed");
        // The words handed on: the given ones, some left out, none moved.
        size_t at = 0;
        for (size_t i = 1; i < run.words.size(); ++i) {
            while (at < words.size() && words[at] != run.words[i]) {
                ++at;
            }
            QORL_FUZZ_CHECK(at < words.size(), "the launcher handed on '%s', not given there",
                            run.words[i].c_str());
            ++at;
        }
        QORL_FUZZ_CHECK(run.words.size() <= words.size(), "the launcher handed on every word");
    }
}

void run_board(const std::vector<std::string_view>& words) {
    using namespace qorl::bsp::board_monitor_p;
    const Args args = parse_args(words);
    QORL_FUZZ_CHECK(in(args.command, {"show", "list", "set", "setup"}), "board command '%s'",
                    args.command.c_str());
    if (args.command == "show") {
        QORL_FUZZ_CHECK(
            in(args.topic, {"info", "boot-image", "flash", "sensors", "transceivers", "all"}),
            "board topic '%s'", args.topic.c_str());
    }
    if (args.command == "set") {
        QORL_FUZZ_CHECK(!args.values.empty(), "a setting without a value");
        for (const std::string& value : args.values) {
            QORL_FUZZ_CHECK(in(value, {"primary", "backup", "1G", "10G", "high", "low"}),
                            "board value '%s'", value.c_str());
        }
    }
    QORL_FUZZ_CHECK(!json_by_variable() || args.format == qorl::bsp::output_format_t::json,
                    "QORL_BSP_JSON=1 without JSON");
    check_accelerator(args.args);
}

void run_accelerator(const std::vector<std::string_view>& words) {
    using namespace qorl::bsp::firmware_info;
    const Args args = parse_args(words);
    const struct {
        const char* word;
        void (*run)(const Args&);
    } commands[] = {{"show", show},
                    {"list", list_accelerators},
                    {"register", register_op},
                    {"reset-core", reset_core},
                    {"reset-application", reset_app}};
    bool known = false;
    for (const auto& command : commands) {
        if (args.command == command.word) {
            known = true;
            QORL_FUZZ_CHECK(args.run == command.run, "accelerator command '%s' runs another",
                            command.word);
        }
    }
    QORL_FUZZ_CHECK(known, "accelerator command '%s'", args.command.c_str());
    if (args.command == "show") {
        QORL_FUZZ_CHECK(in(args.info, {"core-tree", "streams", "all", "ethernet-interfaces"}),
                        "accelerator topic '%s'", args.info.c_str());
    }
    QORL_FUZZ_CHECK(args.register_op_args.has_value() == (args.command == "register"),
                    "register arguments for '%s'", args.command.c_str());
    if (args.register_op_args) {
        QORL_FUZZ_CHECK(args.register_op_args->value.has_value() ==
                            (args.register_op_args->operation == register_operation::write),
                        "a register value for a read, or none for a write");
    }
    QORL_FUZZ_CHECK(!json_by_variable() || args.format == qorl::bsp::output_format_t::json,
                    "QORL_BSP_JSON=1 without JSON");
    check_accelerator(args.parsed);
}

void run_memory(const std::vector<std::string_view>& words) {
    using namespace qorl::bsp::memory::parser;
    const Args args = parse_args(words);
    QORL_FUZZ_CHECK(in(args.command, {"show", "test"}), "memory command '%s'",
                    args.command.c_str());
    const auto& parameters = args.test_options.parameters;
    if (args.command == "test") {
        // Without --end the last test is 13, whatever the first: only a
        // last test given is held to follow the first.
        QORL_FUZZ_CHECK(
            (parameters.tests & 0x0F) <= (parameters.tests >> 4) || (parameters.tests >> 4) == 13,
            "tests from %u to %u", parameters.tests & 0x0F, parameters.tests >> 4);
        QORL_FUZZ_CHECK(parameters.loops >= 1, "no loop");
    }
    QORL_FUZZ_CHECK(!json_by_variable() || args.format == qorl::bsp::output_format_t::json,
                    "QORL_BSP_JSON=1 without JSON");
    check_accelerator(args.arguments);
}

void run(uint8_t tool, const std::vector<std::string>& words) {
    const std::vector<std::string_view> views(words.begin(), words.end());
    try {
        switch (tool) {
            case 0:
                run_launcher(words);
                break;
            case 1:
                run_board(views);
                break;
            case 2:
                run_accelerator(views);
                break;
            default:
                run_memory(views);
                break;
        }
    } catch (const qorl::bsp::StopParsing&) {
    } catch (const std::runtime_error&) {
        // ParserError, and the values the tools read refused.
    } catch (const std::exception& error) {
        QORL_FUZZ_CHECK(false, "refused with %s", error.what());
    }
}

// An input decoded: the variables set (the others unset) and the words.
struct command_line {
    uint8_t tool = 0;
    std::vector<std::string> words;
};

// Input: the tool (0 launcher, 1 board, 2 accelerator, 3 memory) and a mask
// of the variables set (bit 0 QORL_BSP_HELP, 1 JSON, 2 COLOR, 3
// ACCELERATOR), then pieces separated by zero bytes: the values of the
// variables set, in that order, then the words.
command_line prepare(const uint8_t* data, size_t size) {
    command_line line;
    line.tool = data[0] % 4;
    const uint8_t mask = data[1];
    std::vector<std::string> pieces;
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    for (size_t at = 0; at < input.size();) {
        const size_t end = std::min(input.find('\0', at), input.size());
        pieces.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    size_t next = 0;
    for (size_t i = 0; i < std::size(variables); ++i) {
        if ((mask & (1u << i)) != 0) {
            setenv(variables[i], next < pieces.size() ? pieces[next].c_str() : "", 1);
            ++next;
        } else {
            unsetenv(variables[i]);
        }
    }
    next = std::min(next, pieces.size());
    line.words.assign(pieces.begin() + static_cast<long>(next), pieces.end());
    return line;
}

}  // namespace

int qorl_fuzz_execvp(const char* file, char* const argv[]) {
    launched run{file, {}};
    for (char* const* word = argv; *word != nullptr; ++word) {
        run.words.emplace_back(*word);
    }
    throw run;
}

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (parsing) {
        parsing = false;
        throw ended{status};
    }
    __real_exit(status);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    // Help texts and refusals go nowhere.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
    std::cerr.rdbuf(&null_buffer);
    // The accelerators to select from are a simulated card's of the run's own.
    const char* tmp = std::getenv("TMPDIR");
    std::string state = std::string(tmp != nullptr ? tmp : "/tmp") + "/qorl-fuzz-bsp-XXXXXX";
    QORL_FUZZ_CHECK(mkdtemp(state.data()) != nullptr, "no state folder %s", state.c_str());
    setenv("QORL_SIM_STATE", state.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) {
        return 0;
    }
    const command_line line = prepare(data, size);
    int status = -1;
    parsing = true;
    try {
        run(line.tool, line.words);
    } catch (const ended& end) {
        status = end.status;
    }
    parsing = false;
    // The kit's refusal (64) and help (0); the launcher's unknown command or
    // help through the output object (1, 0).
    QORL_FUZZ_CHECK(status == -1 || status == 0 || status == 64 || (status == 1 && line.tool == 0),
                    "a parse ended the process with status %d", status);
    qorl::bsp::output& out = qorl::bsp::output::get();
    out.success = true;
    out.message.reset();
    out.log_messages.clear();
    return 0;
}

// qorl-bsp-memory: whether a board's on-board memories are initialised
// (show) and the memory testers' suite run on one or all of them (test).
#include <exception>
#include <optional>
#include <string>

#include "memory.h"
#include "output/output.h"
#include "parser.h"
#include "utils/command_line.h"

namespace {

using qorl::bsp::color;
using qorl::bsp::output;

// The board is let go before the process ends.
[[noreturn]] void show(output& out, qorl::hw::v5::accelerator_descriptor const& accelerator) {
    // The memory object is a temporary that closes the board at the end of this statement; the
    // list is a value of its own and stays usable.
    auto const list = qorl::bsp::memory::memory(accelerator).show();
    if (list.items.empty()) {
        out.log("No memory found in this firmware", color::bold);
    } else {
        out.print(list);
    }
    out.exit();
}

[[noreturn]] void test(output& out, qorl::bsp::memory::parser::test_options_t const& options,
                       qorl::hw::v5::accelerator_descriptor const& accelerator) {
    // The lambda bounds the life of the opened board: when it returns, the board is released, and
    // the results are printed afterwards from the returned value.
    auto const outcome = [&] {
        qorl::bsp::memory::memory board(accelerator);
        auto const check = board.pre_test_check(options);
        if (!check.may_run) {
            out.exit(false, check.message);
        }
        // A message together with may_run is only a warning, such as differing memory and tester
        // counts, and the test goes on.
        if (!check.message.empty()) {
            out.error(check.message);
        }
        out.log_part("Running memory test suite... ", color::normal);
        try {
            return board.test(options);
        } catch (std::exception const&) {
            // The document keeps the step before the error that ended it.
            out.queue_open_line();
            throw;
        }
    }();
    out.log("done", color::green);
    out.print(outcome.results);
    // Only failed memories get an entry in the details, so an empty list means success and its
    // size is the number of failures. With 2 failures among 4 results the text ends in "2/4
    // memories".
    if (outcome.details.items.empty()) {
        out.exit();
    }
    out.print(outcome.details);
    std::size_t const failed = outcome.details.items.size();
    out.exit(false, "Test suite failed on " + std::to_string(failed) + "/" +
                        std::to_string(outcome.results.items.size()) +
                        (failed == 1 ? " memory" : " memories"));
}

}  // namespace

int main(int argc, char** argv) {
    output& out = output::get();
    std::optional<qorl::bsp::memory::parser::Args> args;
    // Parsing has its own handlers because colour and format are not known yet: a parse error is
    // printed with the output's initial settings. StopParsing means that help was already written,
    // which counts as success.
    try {
        args = qorl::bsp::memory::parser::parse_args(argc, argv);
    } catch (qorl::bsp::StopParsing const&) {
        out.exit();
    } catch (qorl::bsp::ParserError const& error) {
        out.exit(false, std::string(error.what()));
    }
    out.set_color_mode(args->color);
    out.set_format(args->format);
    try {
        std::optional<qorl::hw::v5::accelerator_descriptor> const accelerator =
            qorl::bsp::get_accelerator(args->arguments);
        if (!accelerator) {
            out.exit(false, std::nullopt);
        }
        // show does not return, so the call to test below is reached only for the other command.
        if (args->command == "show") {
            show(out, *accelerator);
        }
        test(out, args->test_options, *accelerator);
    } catch (std::exception const& error) {
        out.exit(false, std::string(error.what()));
    }
}

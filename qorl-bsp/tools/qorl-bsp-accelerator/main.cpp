// qorl-bsp-accelerator: lists the accelerators, shows one accelerator's
// streams, core tree and Ethernet interfaces, reads and writes a register by
// core and register name, and resets a core or the application layer.
#include <exception>
#include <string>

#include "args.h"
#include "output/output.h"
#include "utils/command_line.h"

int main(int argc, char** argv) {
    using namespace qorl::bsp;
    using namespace qorl::bsp::firmware_info;
    output& out = output::get();
    Args args;
    try {
        args = parse_args(argc, argv);
    } catch (StopParsing const&) {
        out.exit();
    } catch (ParserError const& error) {
        out.exit(false, std::string(error.what()));
    }
    out.set_color_mode(args.color);
    out.set_format(args.format);
    try {
        args.run(args);
    } catch (std::exception const& error) {
        out.exit(false, std::string(error.what()));
    }
    out.exit();
}

// qorl-tcp-emi-control: sends one window-size message for a session on a
// TCP stack's event stream; the stack's registers are not touched.
#include <qorl/cores_c/tcp_data_stream.h>

#include <boost/program_options.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "checked_options.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/stdout/stdout.h"
#include "qorl/v6/config_core.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/tcp.h"

namespace po = boost::program_options;

namespace {

// The checked options. session has a meaning only when window_size is not negative, since
// handle_options reads the two together.
struct run_params {
    std::string accelerator = "0";
    std::uint32_t stack = 0;
    std::uint32_t session = 0;
    // Signed and 64 bits wide, so every 32-bit option value stays distinct from -1: 4294967295
    // remains positive and fails the range check.
    std::int64_t window_size = -1;  // -1: no window size given
};

// The stack index reaches the stream lookup as 8 bits.
constexpr std::uint32_t largest_stack = std::numeric_limits<std::uint8_t>::max();
// The window travels in 16 bits, and 65535 is the stack's zero-window value.
constexpr std::uint32_t largest_window = 65534;

// The window size is read as 32 bits although it travels in 16, so a value such as 70000 reaches
// the check in handle_options, whose message explains the limit.
po::options_description describe() {
    po::options_description options("Allowed options", 80, 40);
    options.add_options()                                                 //
        ("help,h", "produce help message")                                //
        ("accelerator,a", po::value<std::string>(), "accelerator index")  //
        ("stack,s", po::value<std::uint32_t>(), "TCP stack index")        //
        ("session", po::value<std::uint32_t>(), "TCP session ID")         //
        ("window-size", po::value<std::uint32_t>(), "Set TCP session window size");
    return options;
}

po::variables_map parse(int argc, char** argv) {
    po::options_description const options = describe();
    po::variables_map map;
    // The shared parser refuses a negative number for the unsigned options before store converts
    // it; -1 would otherwise become 4294967295.
    po::store(qorl::v6::options::parse_command_line(argc, argv, options), map);
    po::notify(map);
    // Help is answered here, before handle_options asks for the mandatory accelerator. No hardware
    // has been opened yet, so exiting without unwinding leaves nothing behind.
    if (map.count("help") != 0) {
        std::cout << options << std::endl;
        std::exit(qorl::standard_output::checked(0));
    }
    return map;
}

run_params handle_options(po::variables_map const& map) {
    run_params params;
    if (map.count("accelerator") == 0) {
        throw std::runtime_error("--accelerator option is mandatory");
    }
    params.accelerator = map["accelerator"].as<std::string>();
    if (map.count("stack") == 0) {
        std::cout << "Auto selected TCP stack 0" << std::endl;
    } else {
        params.stack = map["stack"].as<std::uint32_t>();
        // A larger index would wrap onto another stack.
        if (params.stack > largest_stack) {
            throw std::runtime_error("--stack option must be at most 255");
        }
    }
    // A session given without a window size is not read, and params.session stays 0.
    if (map.count("window-size") != 0) {
        if (map.count("session") == 0) {
            throw std::runtime_error("--session option is mandatory with --window-size");
        }
        params.session = map["session"].as<std::uint32_t>();
        params.window_size = map["window-size"].as<std::uint32_t>();
        // The unsigned limit widens to 64 bits for this comparison, so no sign is lost: 65534
        // passes and 65535 is refused.
        if (params.window_size > largest_window) {
            throw std::runtime_error(
                "--window-size must be at most 65534 (65535 is the stack's zero-window value)");
        }
    }
    return params;
}

// The stack takes a message for a session it does not have as malformed, so
// the id is checked here.
void check_session(qorl::hw::v5::accelerator& accelerator, run_params const& params) {
    qorl::hw::v5::mmio const mmio = qorl::v6::get_first_mmio(accelerator);
    qorl::hw::v5::core_tree tree = qorl::hw::v5::enumerate_cores(mmio);
    qorl::v6::tcp::tcp const stack(qorl::v6::find_tcp_core(tree, params.stack));
    std::uint32_t const count = stack.get_session_count();
    // Ids start at 0: a count of 1000 accepts 0 to 999, and a count of 0 refuses every id.
    if (params.session >= count) {
        throw std::runtime_error("--session must be below " + std::to_string(count) +
                                 ", the TCP stack's session count");
    }
}

// The locals are destroyed in reverse order, and that order matters: the control goes first, then
// the record it points to, then the stream and the accelerator. Keep the declarations in this
// sequence.
void run_emi_command(run_params const& params) {
    qorl::hw::v5::accelerator accelerator = qorl::v6::create_accelerator(params.accelerator);
    // The cast keeps the value because handle_options refused anything above 255; 256 would turn
    // into 0.
    qorl::hw::v5::c2a_stream events =
        qorl::v6::get_tcp_events_sink(accelerator, static_cast<std::uint8_t>(params.stack));
    // The session is checked before any message can be sent. Without a window size there is no
    // session to check, and the run only opens the stream and creates the control.
    if (params.window_size >= 0) {
        check_session(accelerator, params);
    }
    // Filled on the stack and then copied to the heap, before the control exists, so the control
    // only ever sees the heap record's address.
    qorl_data_stream_sink bound{};
    if (qorl_data_stream_sink_from_qorl_hw_stream(&bound, events.get()) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    // The control object keeps a pointer to the record: it must stay put.
    auto const lower = std::make_unique<qorl_data_stream_sink>(bound);
    std::unique_ptr<qorl_tcp_emi_control,
                    qorl::v6::detail::destroy_with<qorl_tcp_emi_control_destroy>> const
        control(qorl_tcp_emi_control_create(lower.get()));
    if (control == nullptr) {
        throw std::system_error(errno, std::generic_category());
    }
    if (params.window_size >= 0) {
        // The narrowing is exact, as the value is between 0 and 65534 here.
        if (qorl_tcp_emi_control_set_window_size(control.get(), params.session,
                                                 static_cast<std::uint32_t>(params.window_size)) <
            0) {
            throw std::system_error(errno, std::generic_category());
        }
        std::cout << "TCP session " << params.session << " window size set to "
                  << params.window_size << std::endl;
    }
}

}  // namespace

// The nested calls run from the inside out, so a bad option is reported before an accelerator is
// opened. Errors go to standard error and give status 1.
int main(int argc, char** argv) {
    try {
        run_emi_command(handle_options(parse(argc, argv)));
        return qorl::standard_output::checked(0);
    } catch (std::exception const& error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "unknown error" << std::endl;
    }
    return 1;
}

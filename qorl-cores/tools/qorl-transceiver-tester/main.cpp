// qorl-transceiver-tester: shows every SFP and QSFP cage of an accelerator,
// or applies one action to one cage. An error ends the run with its text
// alone and status 1.
#include <boost/program_options.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "checked_options.h"
#include "qorl/stdout/stdout.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/transceiver.h"
#include "tool_run.h"

namespace po = boost::program_options;
using namespace qorl::v6;

namespace {

// The checked command line. Settings that belong to the kind of cage not chosen keep their -1 or
// false, which the action functions take as not asked for.
struct run_params {
    std::string accelerator;
    bool show = false;
    // -1 means no such cage was given; run_transceiver_command tests for values of 0 and above.
    std::int64_t sfp = -1;
    std::int64_t qsfp = -1;
    bool reset = false;
    // -1 not given, 0 disable (rate: reduced), 1 enable (rate: full).
    std::int32_t i2c = -1;
    std::int32_t low_power = -1;
    std::int32_t rate = -1;
    std::int32_t tx = -1;
};

// The drivers number cages in 8 bits: a larger number would reach another
// cage.
constexpr std::uint64_t largest_cage = UINT8_MAX;

// show and reset are plain switches without a value. The enable, disable and rate options are
// taken as text here and judged by setting().
po::variables_map parse(int argc, char** argv) {
    po::options_description description("Allowed options", 80, 40);
    description.add_options()("help,h", "produce help message")(
        "accelerator,a", po::value<std::string>(), "accelerator index or name")(
        "show,s", "show all SFP/QSFP info")("sfp", po::value<std::uint32_t>(), "SFP index")(
        "qsfp", po::value<std::uint64_t>(), "SFP index")("reset", "Reset QSFP")(
        "i2c", po::value<std::string>(), "enable/disable I2C on QSFP")(
        "low-power", po::value<std::string>(), "enable/disable low power mode on QSFP")(
        "tx", po::value<std::string>(), "enable/disable TX on SFP")(
        "set-rate", po::value<std::string>(), "set SFP bandwidth rate");
    return qorl::v6::options::parse_or_help(argc, argv, description);
}

// One of two words, or -1 when the option is absent.
std::int32_t setting(po::variables_map const& options, char const* name, char const* one,
                     char const* zero, char const* refusal) {
    // Absent must differ from zero, as 0 is itself a request: it disables, or selects the reduced
    // rate.
    if (options.count(name) == 0) {
        return -1;
    }
    std::string const& word = options[name].as<std::string>();
    // The match is exact, including case, so "Enable" is refused when "enable" is expected.
    if (word == one) {
        return 1;
    }
    if (word == zero) {
        return 0;
    }
    throw std::runtime_error(refusal);
}

// Turns the parsed options into run_params and throws at the first rule broken, before any
// hardware is opened.
run_params handle_options(po::variables_map const& options) {
    auto has = [&options](char const* name) { return options.count(name) != 0; };
    if (!has("accelerator")) {
        throw std::runtime_error("--accelerator option is mandatory");
    }
    run_params params;
    params.accelerator = options["accelerator"].as<std::string>();
    if (has("show")) {
        // The two sides are equal when both cages are given or neither is, so one test refuses
        // both cases. With --show no cage is required.
        params.show = true;
    } else if (has("sfp") == has("qsfp")) {
        throw std::runtime_error("Either --sfp or --qsfp must be specified");
    }
    if (has("qsfp")) {
        std::uint64_t const index = options["qsfp"].as<std::uint64_t>();
        // Compared at full width, before any narrowing: 256 cast to 8 bits in qsfp_action would
        // select cage 0.
        if (index > largest_cage) {
            throw std::runtime_error("--qsfp out of range");
        }
        params.qsfp = static_cast<std::int64_t>(index);
        params.reset = has("reset");
        params.i2c =
            setting(options, "i2c", "enable", "disable", "--i2c must be either enable or disable");
        params.low_power = setting(options, "low-power", "enable", "disable",
                                   "--low-power must be either enable or disable");
    }
    // tx and the rate are read only along with --sfp, just as the QSFP settings are read only
    // along with --qsfp.
    if (has("sfp")) {
        std::uint32_t const index = options["sfp"].as<std::uint32_t>();
        if (index > largest_cage) {
            throw std::runtime_error("--sfp out of range");
        }
        params.sfp = index;
        params.tx =
            setting(options, "tx", "enable", "disable", "--tx must be either enable or disable");
        params.rate = setting(options, "set-rate", "full", "reduced",
                              "--rate must be either full or reduced");
    }
    return params;
}

// Call this directly after the failing call, since another library call in between may overwrite
// errno. It never returns, so callers need no branch after it.
[[noreturn]] void throw_errno() {
    throw std::system_error(errno, std::generic_category());
}

// A query's answer; a failure ends the command with its errno text.
template <typename Cage, typename Query>
bool line(Cage const& cage, Query query) {
    // The driver writes the answer through the pointer, and its return value only reports failure
    // when negative. The initial false is never returned after a failed query, because throw_errno
    // leaves first.
    bool value = false;
    if (query(cage.get(), &value) < 0) {
        throw_errno();
    }
    return value;
}

// An action's outcome: a failure is an error, not a silent success.
void act(int outcome) {
    if (outcome < 0) {
        throw_errno();
    }
}

// Called before the action, so the output names what was tried even when the action then fails.
// endl flushes the line at once.
void announce(char const* text, std::int64_t index) {
    std::cout << text << index << std::endl;
}

void dump_sfp_info(transceiver::sfp const& sfp) {
    // One int carries both results: a negative value is a failure, anything else the id.
    int const id = qorl_sfp_get_id(sfp.get());
    if (id < 0) {
        throw_errno();
    }
    // Only the low 8 bits are shown: an id of 258 (0x102) prints as 2.
    std::cout << "SFP  " << (id & 0xff) << " status" << std::endl;
    std::cout << (line(sfp, qorl_sfp_is_transmitter_enabled) ? "\t transmitter is enabled"
                                                             : "\t transmitter is disabled")
              << std::endl;
    std::cout << (line(sfp, qorl_sfp_get_tx_fault) ? "\t TX fault detected" : "\t no TX fault")
              << std::endl;
    std::cout << (line(sfp, qorl_sfp_has_signal) ? "\t signal detected" : "\t no signal detected")
              << std::endl;
    std::uint32_t rate = 0;
    if (qorl_sfp_get_rate(sfp.get(), &rate) < 0) {
        throw_errno();
    }
    // 1 is the full rate, the same value sfp_action sets; any other value is shown as reduced.
    std::cout << (rate == 1 ? "\t full bandwidth mode" : "\t reduced bandwidth mode") << std::endl;
}

// Follows the same pattern as dump_sfp_info: each query that fails throws, so the lines already
// printed stay and the rest of the listing is dropped.
void dump_qsfp_info(transceiver::qsfp& qsfp) {
    int const id = qorl_qsfp_get_id(qsfp.get());
    if (id < 0) {
        throw_errno();
    }
    std::cout << "QSFP " << id << " status" << std::endl;
    std::cout << (line(qsfp, qorl_qsfp_is_low_power_mode_enabled) ? "\t low power mode enabled"
                                                                  : "\t low power mode disabled")
              << std::endl;
    std::cout << (line(qsfp, qorl_qsfp_is_i2c_communication_enabled)
                      ? "\t I2C communication enabled"
                      : "\t I2C communication disabled")
              << std::endl;
    std::cout << (line(qsfp, qorl_qsfp_possible_fault_detected) ? "\t possible fault detected"
                                                                : "\t no fault detected")
              << std::endl;
}

// Lists the SFP cages first, then the QSFP cages. A count of 0 prints its line and skips the loop;
// a negative count is a failure.
void show(transceiver::transceiver_ptr const& controller) {
    int const sfps = qorl_transceiver_count_sfp(controller.get());
    if (sfps < 0) {
        throw_errno();
    }
    std::cout << "Found " << sfps << " SFP ports" << std::endl;
    for (int cage = 0; cage < sfps; ++cage) {
        auto sfp = transceiver::get_sfp(controller, static_cast<std::uint8_t>(cage));
        // Any SFP error ends the whole listing, whereas the QSFP loop below passes over one
        // particular error.
        dump_sfp_info(sfp.access_value_or_throw());
    }
    int const qsfps = qorl_transceiver_count_qsfp(controller.get());
    if (qsfps < 0) {
        throw_errno();
    }
    std::cout << "Found " << qsfps << " QSFP ports" << std::endl;
    for (int cage = 0; cage < qsfps; ++cage) {
        auto qsfp = transceiver::get_qsfp(controller, static_cast<std::uint8_t>(cage));
        // ENOSYS: the cage has no managed module; any other error is the
        // card's and no answer about the cage.
        if (qsfp.failed && qsfp.error == std::errc::function_not_supported) {
            std::cout << "No QSFP plugged on port " << cage << std::endl;
            continue;
        }
        dump_qsfp_info(qsfp.access_value_or_throw());
    }
}

// The cage given to option exists on the controller, which has count such
// ports (kind "SFP" or "QSFP"): else an error that names the option and the
// ports there are, where the drivers would say "out of range" alone.
void ensure_port(char const* option, char const* kind, std::int64_t index, int count) {
    // errno still belongs to the count query, because both callers make that query in the argument
    // list of this call.
    if (count < 0) {
        throw_errno();
    }
    // Only the upper bound needs a test: the callers run with an index of 0 or more.
    if (index < count) {
        return;
    }
    // Three wordings, for no port, one port and several. With 4 QSFP ports, index 4 gives "--qsfp
    // 4 out of range: the QSFP ports are 0 to 3".
    std::string const ports =
        count == 0   ? std::string("the accelerator has no ") + kind + " port"
        : count == 1 ? std::string("the only ") + kind + " port is 0"
                     : std::string("the ") + kind + " ports are 0 to " + std::to_string(count - 1);
    throw std::runtime_error(std::string(option) + " " + std::to_string(index) +
                             " out of range: " + ports);
}

// True when an action ran (the command then ends).
bool qsfp_action(transceiver::transceiver_ptr const& controller, run_params const& params) {
    // Checked before the cage is taken, so an index the controller does not have gets the detailed
    // message.
    ensure_port("--qsfp", "QSFP", params.qsfp, qorl_transceiver_count_qsfp(controller.get()));
    auto taken = transceiver::get_qsfp(controller, static_cast<std::uint8_t>(params.qsfp));
    // A bare pointer obtained through taken, which must stay in scope until the action has run.
    qorl_qsfp const* qsfp = taken.access_value_or_throw().get();
    // At most one action runs, in this order of preference: reset, then I2C, then low power. A run
    // with --reset and --i2c enable only resets.
    if (params.reset) {
        announce("Resetting QSFP ", params.qsfp);
        act(qorl_qsfp_reset_module(qsfp));
    } else if (params.i2c == 0) {
        announce("Disabling I2C communication on QSFP ", params.qsfp);
        act(qorl_qsfp_disable_i2c_communication(qsfp));
    } else if (params.i2c == 1) {
        announce("Enabling I2C communication on QSFP ", params.qsfp);
        act(qorl_qsfp_enable_i2c_communication(qsfp));
    } else if (params.low_power == 1) {
        announce("Enabling low power mode on QSFP ", params.qsfp);
        act(qorl_qsfp_enable_low_power_mode(qsfp));
    } else if (params.low_power == 0) {
        announce("Disabling low power mode on QSFP ", params.qsfp);
        act(qorl_qsfp_disable_low_power_mode(qsfp));
    } else {
        // No QSFP action was asked for. The caller then moves on to its SFP test, which fails
        // because --sfp and --qsfp exclude each other outside --show.
        return false;
    }
    return true;
}

// Works like qsfp_action, with the rate preferred over tx, but reports nothing back because it is
// the last step of the command. With neither setting given, the port is still checked and taken,
// and nothing is changed.
void sfp_action(transceiver::transceiver_ptr const& controller, run_params const& params) {
    ensure_port("--sfp", "SFP", params.sfp, qorl_transceiver_count_sfp(controller.get()));
    auto taken = transceiver::get_sfp(controller, static_cast<std::uint8_t>(params.sfp));
    qorl_sfp const* sfp = taken.access_value_or_throw().get();
    if (params.rate == 0) {
        announce("Setting reduced bandwidth mode on SFP ", params.sfp);
        // The driver takes the rate as a number, 0 for reduced and 1 for full, matching the values
        // setting() returned.
        act(qorl_sfp_set_rate(sfp, 0));
    } else if (params.rate == 1) {
        announce("Setting full bandwidth mode on SFP ", params.sfp);
        act(qorl_sfp_set_rate(sfp, 1));
    } else if (params.tx == 0) {
        announce("Disabling TX on SFP ", params.sfp);
        act(qorl_sfp_disable_transmitter(sfp));
    } else if (params.tx == 1) {
        announce("Enabling TX on SFP ", params.sfp);
        act(qorl_sfp_enable_transmitter(sfp));
    }
}

void run_transceiver_command(run_params const& params) {
    qorl::hw::v5::accelerator accelerator = create_accelerator(params.accelerator);
    qorl::hw::v5::mmio const mmio = get_first_mmio(accelerator);
    qorl::hw::v5::core_tree const tree = qorl::hw::v5::enumerate_cores(mmio);
    qorl::hw::v5::core const root = tree.root();
    transceiver::transceiver_ptr const controller = transceiver::create_transceiver(root);
    // Creation reports failure as a null pointer with the reason in errno, so errno is examined
    // before anything else is called.
    if (controller == nullptr) {
        // ESRCH: the board has no such core; any other error is the card's.
        if (errno == ESRCH) {
            throw std::runtime_error("Cannot create transceiver subsystem");
        }
        throw std::system_error(errno, std::generic_category(),
                                "Cannot create transceiver subsystem");
    }
    // Comes first, so --show wins over a cage or an action given in the same command.
    if (params.show) {
        show(controller);
        return;
    }
    // The index test guards the call: qsfp_action casts the index to 8 bits, and -1 would become
    // 255.
    if (params.qsfp >= 0 && qsfp_action(controller, params)) {
        return;
    }
    if (params.sfp >= 0) {
        sfp_action(controller, params);
    }
}

}  // namespace

// Parsing, checking and the hardware work all happen inside the callable, so an exception from any
// of them reaches run_checked.
int main(int argc, char** argv) {
    return qorl::v6::options::run_checked(
        [&] { run_transceiver_command(handle_options(parse(argc, argv))); });
}

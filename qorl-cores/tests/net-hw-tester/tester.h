// Runs the built qorl-net-hw-tester as a user would: interfaces configured
// with qorl-net-hw-config, a session file, the tester in the foreground or
// in the background, faults armed with qorl-sim.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace qorl::tester_test {

using qorl::testing::program_result;

std::string const& tester_path();

// A Python program (python3 -c) in the background, its standard output on a
// pipe; ended (SIGTERM) with the object.
class python_peer {
  public:
    python_peer(std::string const& program, std::vector<std::string> const& arguments);
    ~python_peer();
    python_peer(python_peer const&) = delete;
    python_peer& operator=(python_peer const&) = delete;

  protected:
    // Appends what it prints next to text: false after the deadline or at the
    // end of its output (ended then true).
    bool read_some(std::chrono::steady_clock::time_point deadline, std::string& text, bool& ended);

    pid_t pid_ = -1;
    int out_ = -1;
};

// A program started in the background, its output kept in files.
class background_program {
  public:
    background_program(std::string const& path, std::vector<std::string> const& arguments,
                       std::map<std::string, std::string> const& variables,
                       std::string const& folder);
    ~background_program();
    background_program(background_program const&) = delete;
    background_program& operator=(background_program const&) = delete;

    // Waits until standard output holds text: false after the time-out or
    // when the program ended first.
    bool wait_for_output(std::string const& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the program catches the signal (its handler installed):
    // false after the time-out or when the program ended first.
    bool wait_for_handler(int number, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void signal(int number) const { ::kill(pid_, number); }
    // Waits for the end: the status (128 + signal when killed), or nothing
    // after the time-out (the program is then killed).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    std::string out() const;
    std::string err() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

class tester : public ::testing::Test {
  protected:
    tester() = default;
    explicit tester(std::optional<std::string> board)
        : board_(board), sim_(std::make_unique<qorl::testing::sim_environment>(board)) {}

    // A new card of the same description (a failed run leaves its sessions
    // open).
    void fresh_card() {
        sim_.reset();
        sim_ = std::make_unique<qorl::testing::sim_environment>(board_);
    }

    // Gives an interface of a stack (kind as qorl-net-hw-config -t takes it)
    // an address (ADDRESS/PREFIX) and a MAC ending in mac_last.
    void configure_interface(std::string const& kind, int index, int interface,
                             std::string const& address, int mac_last) const;
    // The default card's ULL stack of a protocol ("tcp", "udp": stack 0,
    // slots 0-15 on stream 0 and 16-31 on stream 1) with two interfaces,
    // NET.0.1/24 and NET.0.2/24, and its STD stack (stack 1) with one,
    // NET.1.1/24.
    void configure_both_stacks(std::string const& protocol, std::string const& net) const;

    std::string session_file(std::string const& lines) const;

    // The tester with a session file of these lines and the options.
    program_result run(std::vector<std::string> options, std::string const& lines) const;
    std::unique_ptr<background_program> start(std::vector<std::string> options,
                                              std::string const& lines) const;

    // qorl-sim control CORE REQUEST...: its output.
    std::string control(std::string const& core, std::vector<std::string> const& request) const;

    std::map<std::string, std::string> variables() const { return sim_->variables(); }
    // A program on this card with the library calls of faults failing
    // (QORL_SIM_API_FAULTS; none when empty).
    program_result run_with_faults(std::string const& path,
                                   std::vector<std::string> const& arguments,
                                   std::string const& faults) const {
        auto with = variables();
        if (!faults.empty()) {
            with["QORL_SIM_API_FAULTS"] = faults;
        }
        return qorl::testing::run_program(path, arguments, with);
    }
    qorl::testing::sim_environment const& sim() const { return *sim_; }

  private:
    std::optional<std::string> board_;
    std::unique_ptr<qorl::testing::sim_environment> sim_ =
        std::make_unique<qorl::testing::sim_environment>();
    mutable int files_ = 0;
};

// The lines of a text.
std::vector<std::string> lines_of(std::string const& text);
bool has_line(std::string const& text, std::string const& line);

}  // namespace qorl::tester_test

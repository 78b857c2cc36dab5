// What the firmware tests share: the tool run as a user runs it (also under
// a pseudo-terminal of a given width, or with another real user id), in the
// background while the test acts, and the simulated card's hooks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace firmware_test {

struct run_options {
    std::map<std::string, std::string> variables{};
    // Standard output on a pseudo-terminal of that many columns.
    std::optional<unsigned short> columns{};
    // The real user id of the program (its effective id stays root's).
    std::optional<uid_t> real_uid{};
    // Another built program than the tool.
    std::string program = "qorl-bsp-firmware";
};

// The tool started with its standard output and error captured; its
// standard input stays open until wait(), which gives what it wrote and its
// status.
class tool_run {
  public:
    tool_run(std::vector<std::string> const& arguments, run_options const& options = {});
    ~tool_run();
    tool_run(tool_run const&) = delete;
    tool_run& operator=(tool_run const&) = delete;
    bool running();
    // Standard output so far (not for a terminal).
    std::string out_so_far() const;
    qorl::testing::program_result wait();

  private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    int input_ = -1;
    std::string out_path_;
    std::string err_path_;
    std::string terminal_out_;
    std::optional<qorl::testing::program_result> result_;
};

qorl::testing::program_result run_tool(std::vector<std::string> const& arguments,
                                       run_options const& options = {});

// A request to a core's model of the card (by description id).
std::string control(std::string const& core, std::string const& request);
// A counter of a model's "status" reply ("name value" lines); -1 when absent.
long status_value(std::string const& core, std::string const& name);

// Writes a file of these bytes in the folder and returns its path.
std::string write_file(qorl::testing::temporary_folder const& folder, std::string const& name,
                       std::string const& bytes);
// n bytes of a fixed pseudo-random pattern.
std::string pattern(std::size_t n, unsigned seed = 1);

}  // namespace firmware_test

// Test helpers: a fresh simulated card for each test, and running the built
// programs as a user would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorl::testing {

// A temporary folder removed with its content when the object goes.
class temporary_folder {
  public:
    temporary_folder();
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file below the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

// Points QORL_SIM_STATE at a fresh folder (and QORL_SIM_BOARD at the given
// description, or unsets it) and makes this process read them again.
class sim_environment {
  public:
    explicit sim_environment(std::optional<std::string> board_json = std::nullopt);
    ~sim_environment();
    const std::string& state_folder() const { return state_.path(); }
    const temporary_folder& folder() const { return files_; }
    // The environment a child program needs to see the same card.
    std::map<std::string, std::string> variables() const;

  private:
    temporary_folder state_;
    temporary_folder files_;
};

// Fails the test when the card process sits on work for longer than
// limit_ms while it serves (qorl_sim_watch_start), naming its thread and the
// group: a wake lost, or a card process kept from the processor. The lost-
// data tests keep one on, from when their card is opened in this process to
// their end; bench/machine_load.sh loads a machine as a shared one is, where
// such faults show.
class stall_watch {
  public:
    explicit stall_watch(unsigned limit_ms = 300);
    ~stall_watch();
    stall_watch(const stall_watch&) = delete;
    stall_watch& operator=(const stall_watch&) = delete;

  private:
    bool started_ = false;
};

// A test with a fresh default card.
class sim_test : public ::testing::Test {
  protected:
    sim_environment sim_;
};

struct program_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A program's end as its user sees it: its exit status, standard output and
// standard error; a failure names the line of the call (file and line, given
// by the compiler).
void expect_output(const program_result& result, int status, const std::string& out,
                   const std::string& err, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE());

// Path of a built program (found below the build folder).
std::string program_path(const std::string& name);

// What execve takes to start a program: its path and arguments, and this
// process's environment with variables set over it. The pointers reach into
// path, arguments and the object itself, which therefore stays put.
struct child_vectors {
    child_vectors(const std::string& path, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& variables);
    child_vectors(const child_vectors&) = delete;
    child_vectors& operator=(const child_vectors&) = delete;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Runs a program with arguments; extra variables are added to the
// environment. With a pseudo-terminal, standard output is a terminal.
program_result run_program(const std::string& path, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& variables = {},
                           const std::string& input = {}, bool pseudo_terminal = false);

// A folder of test data in the source tree.
std::string source_path(const std::string& relative);

// The whole content of a file; empty when it cannot be read.
std::string file_text(const std::string& path);

// Bytes as lower-case hexadecimal digits, two a byte.
std::string hex(std::string_view bytes);
std::string hex(const std::vector<uint8_t>& bytes);

// The port number that a helper program writes as its first line on fd, read
// whole (it may come in more than one read); 0 when the line never comes.
uint16_t read_port_line(int fd);

}  // namespace qorl::testing

// What the fuzz targets share: a failed check that libFuzzer records as a
// crash, a call that may refuse an input but only as a runtime error, and a
// file holding the input for loaders that read a path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "qorl/log/log.h"

namespace qorl::fuzz {

// A finding beyond a crash: printed, then abort() so that libFuzzer keeps
// the input as a reproducer.
#define QORL_FUZZ_CHECK(condition, ...)                             \
    do {                                                            \
        if (!(condition)) {                                         \
            std::fprintf(stderr, "check failed: %s: ", #condition); \
            std::fprintf(stderr, __VA_ARGS__);                      \
            std::fprintf(stderr, "\n");                             \
            std::abort();                                           \
        }                                                           \
    } while (false)

// A refusal of the input is a std::runtime_error; any other exception is a
// finding.
template <typename F>
void refused_or_done(char const* operation, F&& call) {
    try {
        call();
    } catch (std::runtime_error const&) {
    } catch (std::exception const& error) {
        QORL_FUZZ_CHECK(false, "%s: refused with %s", operation, error.what());
    }
}

// The loaders log each refusal; a fuzzer's millions of them are noise.
inline void quiet_logs() {
    qorl_log_set_threshold(-1);
}

// One file a process, rewritten for each input.
class input_file {
  public:
    explicit input_file(char const* suffix) {
        char const* folder = std::getenv("TMPDIR");
        path_ = std::string(folder != nullptr ? folder : "/tmp") + "/qorl-fuzz-" +
                std::to_string(getpid()) + suffix;
    }
    ~input_file() { unlink(path_.c_str()); }

    std::string const& write(std::uint8_t const* data, std::size_t size) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        QORL_FUZZ_CHECK(file != nullptr, "cannot write %s", path_.c_str());
        if (size != 0) {
            QORL_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "short write");
        }
        std::fclose(file);
        return path_;
    }

  private:
    std::string path_;
};

}  // namespace qorl::fuzz

/*
 * Puts a buffer under std::cout that hands its text straight to stdout and records the first write
 * error and whether the last line is open. A static initializer calls track to install it, and a
 * second call does nothing. flush empties both streams and reports the recorded error ahead of a
 * fresh one, and checked turns that into an exit status.
 */
#include "qorl/stdout/stdout.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <system_error>

namespace qorl::standard_output {

namespace {

// Writes through stdout, so that std::cout and printf keep their order, and
// remembers how the last line ended and the first error.
class tracking_buffer : public std::streambuf {
  public:
    bool line_open() const { return line_open_; }
    int error() const { return error_; }
    // Zero means no error so far, so a failure without an error number is kept as EIO; later
    // errors do not replace the first.
    void note(int error) {
        if (error_ == 0) {
            error_ = error != 0 ? error : EIO;
        }
    }

  protected:
    int_type overflow(int_type c) override {
        // No put area is set, so single characters arrive here one at a time; an eof argument
        // carries no character and succeeds with nothing written.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        char const character = traits_type::to_char_type(c);
        return xsputn(&character, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(char const* text, std::streamsize size) override {
        if (size <= 0) {
            return 0;
        }
        line_open_ = text[size - 1] != '\n';
        // Cleared so that an old errno is not recorded as the cause of a short write.
        errno = 0;
        std::size_t const written = std::fwrite(text, 1, static_cast<std::size_t>(size), stdout);
        if (written != static_cast<std::size_t>(size)) {
            note(errno);
        }
        return static_cast<std::streamsize>(written);
    }

    int sync() override {
        errno = 0;
        if (std::fflush(stdout) != 0) {
            note(errno);
            return -1;
        }
        return 0;
    }

  private:
    bool line_open_ = false;
    int error_ = 0;
};

// Never destroyed: std::cout may be flushed after the other statics are gone.
tracking_buffer* tracked = nullptr;

}  // namespace

void track() {
    if (tracked == nullptr) {
        tracked = new tracking_buffer;
        std::cout.rdbuf(tracked);
    }
}

// A program that links this tracks std::cout from its start.
[[maybe_unused]] bool const tracked_from_start = (track(), true);

bool line_open() {
    return tracked != nullptr && tracked->line_open();
}

int flush() {
    errno = 0;
    std::cout.flush();
    int error = errno;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        error = errno;
    }
    bool const failed = std::cout.bad() || std::ferror(stdout) != 0;
    if (tracked != nullptr && tracked->error() != 0) {
        return tracked->error();
    }
    if (!failed) {
        return 0;
    }
    return error != 0 ? error : EIO;
}

int checked(int status) {
    int const error = flush();
    // Flushing comes first even for a failed program: status 2 stays 2, while 0 with a write error
    // becomes 1.
    if (error == 0 || status != 0) {
        return status;
    }
    std::cerr << std::system_error(error, std::generic_category(),
                                   "Failed to write to standard output")
                     .what()
              << "." << std::endl;
    return 1;
}

}  // namespace qorl::standard_output

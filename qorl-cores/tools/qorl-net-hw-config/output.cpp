#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "color.h"

namespace qorl::v6::output {

namespace {

// Writes to stdout, remembering the last character and the first error.
class tracking_buffer : public std::streambuf {
  public:
    bool line_open() const { return line_open_; }
    int error() const { return error_; }
    void flush() { sync(); }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        char const character = traits_type::to_char_type(c);
        return put(&character, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(char const* text, std::streamsize size) override {
        return put(text, size);
    }

    int sync() override {
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            note(errno);
            return -1;
        }
        return 0;
    }

  private:
    std::streamsize put(char const* text, std::streamsize size) {
        if (size <= 0) {
            return 0;
        }
        line_open_ = text[size - 1] != '\n';
        std::size_t const written = std::fwrite(text, 1, static_cast<std::size_t>(size), stdout);
        if (written != static_cast<std::size_t>(size)) {
            note(errno);
        }
        return static_cast<std::streamsize>(written);
    }

    void note(int error) {
        if (error_ == 0) {
            error_ = error != 0 ? error : EIO;
        }
    }

    bool line_open_ = false;
    int error_ = 0;
};

tracking_buffer buffer;
std::streambuf* previous = nullptr;

// A descriptor left closed by the caller is taken by /dev/null opened for
// reading: the next file opened cannot become standard output, and writing
// to it fails as writing to a closed descriptor does.
void reserve(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    int const opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != descriptor) {
        dup2(opened, descriptor);
        close(opened);
    }
}

}  // namespace

void install() {
    for (int descriptor : {0, 1, 2}) {
        reserve(descriptor);
    }
    previous = std::cout.rdbuf(&buffer);
}

void end_partial_line() {
    bool const line_open = buffer.line_open();
    if (color_left_on()) {
        std::cout << Color::reset;
    }
    if (line_open) {
        std::cout << "\n";
    }
    std::cout << std::flush;
}

int finish() {
    buffer.flush();
    // The buffer goes with the other statics; the stream must not flush it
    // after that.
    std::cout.rdbuf(previous);
    return buffer.error();
}

}  // namespace qorl::v6::output

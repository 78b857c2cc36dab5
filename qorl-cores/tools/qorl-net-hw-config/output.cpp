#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "color.h"
#include "qorl/stdout/stdout.h"

namespace qorl::v6::output {

namespace {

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
    standard_output::track();
}

void end_partial_line() {
    bool const line_open = standard_output::line_open();
    if (color_left_on()) {
        std::cout << Color::reset;
    }
    if (line_open) {
        std::cout << "\n";
    }
    std::cout << std::flush;
}

int finish() {
    return standard_output::flush();
}

}  // namespace qorl::v6::output

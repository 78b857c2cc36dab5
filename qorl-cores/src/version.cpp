/*
 * Reports the library version and lets a program check its header version against it, aborting on
 * a mismatch.
 */
#include "qorl/cores_c/version.h"

#include <cstdio>
#include <cstdlib>

namespace {
constexpr unsigned library_major = 6;
constexpr unsigned library_minor = 15;
}  // namespace

extern "C" const char* qorl_cores_version(void) {
    return "6.15.0";
}

extern "C" void qorl_cores_version_check(uint8_t major, uint8_t minor) {
    // The major number must match exactly.
    if (major != library_major) {
        std::fprintf(stderr, "Got libqorl_cores_c header major '%u' while expecting '%u'.\n",
                     static_cast<unsigned>(major), library_major);
        std::abort();
    }
    // An older header minor is accepted: 14 passes, 16 aborts.
    if (minor > library_minor) {
        std::fprintf(stderr,
                     "libqorl_cores_c header minor '%u' is ahead dynamic shared library '%u'.\n",
                     static_cast<unsigned>(minor), library_minor);
        std::abort();
    }
}

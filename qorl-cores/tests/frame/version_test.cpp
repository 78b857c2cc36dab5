/*
 * Checks the version text and the rule for headers: the major must be equal, and the header's
 * minor must not exceed the library's.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qorl/cores_c/version.h"

namespace {

TEST(version, text) {
    EXPECT_STREQ(qorl_cores_version(), "6.15.0");
}

TEST(version, check_accepts_headers_the_library_serves) {
    qorl_cores_version_check(6, 15);
    qorl_cores_version_check(6, 0);
    QORL_CORES_CHECK_VERSION();
}

// With the library at 6.15, minor 16 is one too new; majors 5 and 7 miss on either side.
TEST(version_death, check_aborts_for_headers_it_cannot_serve) {
    EXPECT_DEATH(qorl_cores_version_check(6, 16),
                 "^libqorl_cores_c header minor '16' is ahead dynamic shared library '15'\\.\n");
    EXPECT_DEATH(qorl_cores_version_check(5, 0),
                 "^Got libqorl_cores_c header major '5' while expecting '6'\\.\n");
    EXPECT_DEATH(qorl_cores_version_check(7, 0),
                 "^Got libqorl_cores_c header major '7' while expecting '6'\\.\n");
}

}  // namespace

// Expectations shared by the suites.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qorl::testing {

using named_call = std::pair<const char*, std::function<int64_t()>>;

// Every call fails with -1 and the given errno.
inline void expect_failures(const std::vector<named_call>& calls, int error) {
    for (const auto& [name, function] : calls) {
        errno = 0;
        EXPECT_EQ(function(), -1) << name;
        EXPECT_EQ(errno, error) << name << ": " << std::strerror(errno);
    }
}

// The call gives NULL and sets errno to error; what names the case in a
// failure.
template <typename Call>
void expect_null(Call&& call, int error, const std::string& what = {}) {
    errno = 0;
    EXPECT_EQ(call(), nullptr) << what;
    EXPECT_EQ(errno, error) << what << ": " << std::strerror(errno);
}

}  // namespace qorl::testing

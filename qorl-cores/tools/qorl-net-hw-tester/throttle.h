// A session's send rate: how many bytes it may have sent since it became
// ready, as a pure function of the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace qorl::v6 {

class BandwidthThrottle {
  public:
    // Starts counting now at rate bytes a second.
    void reset(std::uint64_t rate) {
        rate_ = rate;
        start_ = std::chrono::steady_clock::now();
    }

    std::uint64_t theoretical_sent_bytes() const {
        auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start_)
                                 .count();
        if (elapsed <= 0 || rate_ == 0) {
            return 0;
        }
        // The product overflows 64 bits after minutes at high rates.
        unsigned __int128 const product =
            static_cast<unsigned __int128>(elapsed) * static_cast<unsigned __int128>(rate_);
        return static_cast<std::uint64_t>(product / 1'000'000'000u);
    }

  private:
    std::uint64_t rate_ = 0;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace qorl::v6

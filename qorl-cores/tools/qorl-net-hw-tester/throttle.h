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

    // When the allowance first exceeds `sent` bytes: the earliest moment a
    // sender held back by the rate can send again. The far future for a
    // rate of 0 (or a moment beyond the clock's range).
    std::chrono::steady_clock::time_point next_allowance(std::uint64_t sent) const {
        using clock = std::chrono::steady_clock;
        if (rate_ == 0) {
            return clock::time_point::max();
        }
        // The first elapsed time whose product reaches (sent + 1) seconds' worth.
        unsigned __int128 const needed =
            (static_cast<unsigned __int128>(sent) + 1) * 1'000'000'000u;
        unsigned __int128 const elapsed = (needed + rate_ - 1) / rate_;
        auto const left = clock::time_point::max() - start_;
        if (elapsed >= static_cast<unsigned __int128>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(left).count())) {
            return clock::time_point::max();
        }
        return start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(elapsed));
    }

  private:
    std::uint64_t rate_ = 0;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace qorl::v6

// The analysis schedule every mode shares: a frame is due once it reaches the mark that the last
// analysed frame set, one period after it; without a mark the next frame is due.
#pragma once

#include <algorithm>
#include <cstdint>

inline constexpr uint64_t one_second_ns = 1'000'000'000ULL;

// The time between two analyses at `sample_fps` analyses per second (at least one).
constexpr uint64_t analysis_period_ns(int32_t sample_fps) {
    return one_second_ns / static_cast<uint64_t>(std::max(sample_fps, 1));
}

constexpr bool analysis_due(bool have_mark, uint64_t next_mark, uint64_t timestamp) {
    return !have_mark || timestamp >= next_mark;
}

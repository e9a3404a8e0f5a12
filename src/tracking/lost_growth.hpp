// Where a lost track's face may be by now: the box where it was lost, grown on every side with the
// time since, at a rate that covers a face moving a quarter of its size in 100 ms, up to three
// times its size. Time-based, so that it does not depend on the frame rate; computed from the box
// at loss, so that it never shrinks and never drifts.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>

inline constexpr double growth_per_100ms = 0.25; // of the side, on each edge
inline constexpr double growth_cap = 1.0;        // of the side, on each edge: three times the size

inline cv::Rect2f grown_box(const cv::Rect2f &lost_box, uint64_t lost_ns) {
    const double edge = std::min(growth_cap, growth_per_100ms * static_cast<double>(lost_ns) / 100e6);
    const auto ex = static_cast<float>(edge * lost_box.width);
    const auto ey = static_cast<float>(edge * lost_box.height);
    return {lost_box.x - ex, lost_box.y - ey, lost_box.width + 2 * ex, lost_box.height + 2 * ey};
}

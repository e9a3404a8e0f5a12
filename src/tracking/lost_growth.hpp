// Where a lost track's face may be by now: the box where it was lost and the box carried on from
// there with the track's motion (constant velocity, slowing with a time constant so that it never
// drifts far), their union grown on every side with the time since, at a rate that covers a face
// moving a quarter of its size in 100 ms, up to a whole side on each edge. Time-based, so that it
// does not depend on the frame rate; computed from the box at loss, so that it never shrinks.
#pragma once

#include "tracking/track_motion.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

inline constexpr double growth_per_100ms = 0.25; // of the side, on each edge
inline constexpr double growth_cap = 1.0;        // of the side, on each edge
// The carried box slows with this time constant: it goes at most velocity x this far.
inline constexpr double carry_seconds = 0.15;

// The lost box carried on with the motion for `lost_ns`: the lost box itself while the motion is
// not known.
inline cv::Rect2f carried_box(const cv::Rect2f &lost_box, uint64_t lost_ns, const track_motion &motion) {
    if (!motion.known)
        return lost_box;
    const double t = static_cast<double>(lost_ns) / 1e9;
    const auto travel = static_cast<float>(carry_seconds * (1 - std::exp(-t / carry_seconds)));
    const cv::Point2f shift = motion.bounded_velocity(lost_box.width) * travel;
    const float scale = std::exp(std::clamp(motion.scale_rate, -max_scale_rate, max_scale_rate) * travel);
    const float w = lost_box.width * scale;
    const float h = lost_box.height * scale;
    const cv::Point2f centre(lost_box.x + lost_box.width / 2 + shift.x,
                             lost_box.y + lost_box.height / 2 + shift.y);
    return {centre.x - w / 2, centre.y - h / 2, w, h};
}

// How far the track's face may have gone either way on each axis by `lost_ns`: at its pace, as
// slowing as the carried box (a face swinging to and fro turns back as fast as it came).
inline cv::Point2f turn_reach(const cv::Rect2f &lost_box, uint64_t lost_ns, const track_motion &motion) {
    if (!motion.known)
        return {0, 0};
    const double t = static_cast<double>(lost_ns) / 1e9;
    const auto travel = static_cast<float>(carry_seconds * (1 - std::exp(-t / carry_seconds)));
    const float most = max_speed_widths * lost_box.width;
    return {std::min(motion.pace.x, most) * travel, std::min(motion.pace.y, most) * travel};
}

inline cv::Rect2f grown_box(const cv::Rect2f &lost_box, uint64_t lost_ns, const track_motion &motion = {}) {
    const cv::Point2f turn = turn_reach(lost_box, lost_ns, motion);
    const cv::Rect2f swept(lost_box.x - turn.x, lost_box.y - turn.y, lost_box.width + 2 * turn.x,
                           lost_box.height + 2 * turn.y);
    const cv::Rect2f cover = swept | carried_box(lost_box, lost_ns, motion);
    const double edge = std::min(growth_cap, growth_per_100ms * static_cast<double>(lost_ns) / 100e6);
    const auto ex = static_cast<float>(edge * lost_box.width);
    const auto ey = static_cast<float>(edge * lost_box.height);
    return {cover.x - ex, cover.y - ey, cover.width + 2 * ex, cover.height + 2 * ey};
}

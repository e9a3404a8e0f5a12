/*
 * Samples points inside a box, follows them from one pyramid to the next, and reduces their
 * movements to one shift and one scale, which can then be applied to a box. Start and end
 * positions sit in paired arrays, and later steps read only the filled part. Nothing is kept
 * between calls. Box and shift must be in the same units, grey pixels here.
 */
#include "tracking/box_motion.hpp"

#include "tracking/point_flow.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr float inner_margin = 0.2f; // of the box's side, left out on each edge
// Distances below this (grey pixels) say little about the scale.
constexpr float min_pair_distance = 2.0f;
// The most a box scales from one picture to the next.
constexpr float max_scale_step = 1.25f;

// Reorders the array and needs n of at least 1. For an even n, nth_element leaves the lower half
// in front, so its maximum is the other middle value: 1, 2, 3, 10 gives 2.5.
float median(float *values, int n) {
    const int mid = n / 2;
    std::nth_element(values, values + mid, values + n);
    const float upper = values[mid];
    if (n % 2 != 0)
        return upper;
    return 0.5f * (upper + *std::max_element(values, values + mid));
}

} // namespace

box_motion motion_of_box(const luma_pyramid &prev, const luma_pyramid &next, const cv::Rect2f &box,
                         cv::Point2f guess) {
    std::array<cv::Point2f, motion_points> from;
    std::array<cv::Point2f, motion_points> to;
    box_motion motion;
    int n = 0;
    for (int gy = 0; gy < motion_grid_side; ++gy)
        for (int gx = 0; gx < motion_grid_side; ++gx) {
            // Cell centres: gx 0 to 3 gives 0.275, 0.425, 0.575 and 0.725 of the width.
            const float fx = inner_margin + (1 - 2 * inner_margin) * (static_cast<float>(gx) + 0.5f) /
                                                static_cast<float>(motion_grid_side);
            const float fy = inner_margin + (1 - 2 * inner_margin) * (static_cast<float>(gy) + 0.5f) /
                                                static_cast<float>(motion_grid_side);
            const cv::Point2f p(box.x + fx * box.width, box.y + fy * box.height);
            // A failed point does not advance n, so the next one overwrites its slot and both
            // arrays stay paired.
            if (flow_point(prev, next, p, guess, to[static_cast<size_t>(n)]))
                from[static_cast<size_t>(n++)] = p;
        }
    // Set before the early return, because the tracker's cut rule also sums the counts of unknown
    // motions.
    motion.followed = n;
    if (!motion.known())
        return motion;

    std::array<float, motion_points> dx;
    std::array<float, motion_points> dy;
    for (int i = 0; i < n; ++i) {
        dx[static_cast<size_t>(i)] = to[static_cast<size_t>(i)].x - from[static_cast<size_t>(i)].x;
        dy[static_cast<size_t>(i)] = to[static_cast<size_t>(i)].y - from[static_cast<size_t>(i)].y;
    }
    motion.shift = {median(dx.data(), n), median(dy.data(), n)};

    std::array<float, motion_points *(motion_points - 1) / 2> ratios;
    int pairs = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const cv::Point2f a = from[static_cast<size_t>(i)] - from[static_cast<size_t>(j)];
            const cv::Point2f b = to[static_cast<size_t>(i)] - to[static_cast<size_t>(j)];
            const float before = std::sqrt(a.dot(a));
            if (before >= min_pair_distance)
                ratios[static_cast<size_t>(pairs++)] = std::sqrt(b.dot(b)) / before;
        }
    // With no usable pair the scale stays 1.
    if (pairs > 0)
        motion.scale = std::clamp(median(ratios.data(), pairs), 1 / max_scale_step, max_scale_step);
    return motion;
}

cv::Rect2f moved_box(const cv::Rect2f &box, const box_motion &motion) {
    const cv::Point2f centre(box.x + box.width / 2 + motion.shift.x, box.y + box.height / 2 + motion.shift.y);
    const float w = box.width * motion.scale;
    const float h = box.height * motion.scale;
    return {centre.x - w / 2, centre.y - h / 2, w, h};
}

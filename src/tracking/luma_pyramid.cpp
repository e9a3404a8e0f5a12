/*
 * Fills the coarser levels from a levels[0] the caller has already set; count says how many are
 * valid, and levels past it may hold an older picture.
 */
#include "tracking/luma_pyramid.hpp"

#include <algorithm>

namespace {

// An odd last row or column is dropped: 135 rows give 67, so row 2 * y + 1 always exists.
void halve(const cv::Mat &from, cv::Mat &to) {
    to.create(from.rows / 2, from.cols / 2, CV_8UC1);
    for (int y = 0; y < to.rows; ++y) {
        const uint8_t *a = from.ptr<uint8_t>(2 * y);
        const uint8_t *b = from.ptr<uint8_t>(2 * y + 1);
        uint8_t *out = to.ptr<uint8_t>(y);
        // Adding 2 rounds to nearest: a sum of 7 gives 2, not 1.
        for (int x = 0; x < to.cols; ++x)
            out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
}

} // namespace

void build_pyramid(luma_pyramid &p, int min_side) {
    p.count = 1;
    while (p.count < max_pyramid_levels) {
        const cv::Mat &below = p.levels[static_cast<size_t>(p.count - 1)];
        // Tests the size the next level would have, before making it.
        if (std::min(below.rows, below.cols) / 2 < min_side)
            break;
        halve(below, p.levels[static_cast<size_t>(p.count)]);
        ++p.count;
    }
}

void copy_pyramid(const luma_pyramid &from, luma_pyramid &to) {
    // Levels past from.count keep their old contents in `to`.
    for (int i = 0; i < from.count; ++i)
        from.levels[static_cast<size_t>(i)].copyTo(to.levels[static_cast<size_t>(i)]);
    to.count = from.count;
}

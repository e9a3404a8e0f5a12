// The grey picture at halving sizes, for the point flow to follow large motion coarse to fine.
#pragma once

#include <opencv2/core.hpp>

#include <array>

inline constexpr int max_pyramid_levels = 4;

struct luma_pyramid {
    std::array<cv::Mat, max_pyramid_levels> levels; // levels[0] is the grey picture itself
    int count = 0;

    const cv::Mat &base() const { return levels[0]; }
};

// Fills levels 1.. of `p` from levels[0], each the 2 x 2 mean of the one below, while the smaller
// side stays at least `min_side` (reusing the levels' storage).
void build_pyramid(luma_pyramid &p, int min_side);

// Copies `from` into `to`, reusing `to`'s storage.
void copy_pyramid(const luma_pyramid &from, luma_pyramid &to);

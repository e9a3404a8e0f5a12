// Whether two grey pictures show the same scene: the correlation of their coarse block means,
// taken at the best of a few small shifts, so that a pan keeps it high, and free of brightness and
// contrast, so that a flash or an exposure change keeps it high too. A cut to another scene
// drops it.
#pragma once

#include "tracking/luma_pyramid.hpp"

#include <array>

inline constexpr int scene_cols = 32;
inline constexpr int scene_rows = 18;

struct scene_blocks {
    std::array<float, scene_cols * scene_rows> means{};
    bool flat = true; // too little contrast to tell one scene from another
};

// The block means of the pyramid's coarsest level that still has 64 x 36 pixels (else its base).
void measure_scene(const luma_pyramid &p, scene_blocks &out);

// Correlation of the two pictures' block means at the best shift of up to 3 blocks across and 2
// down, in [-1, 1]; 1 when either picture is flat (a fade or a black frame is no evidence of a cut).
float scene_similarity(const scene_blocks &a, const scene_blocks &b);

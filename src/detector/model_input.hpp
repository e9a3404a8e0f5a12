// The detector's input: the analysis image letterboxed into the model's 640 x 640 square.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace detector {

inline constexpr int model_side = 640;
inline constexpr size_t plane_size = static_cast<size_t>(model_side) * model_side;

// Where the scaled image sits in the square: the scale in 32-bit float, its rounded size and the
// offsets of its top-left corner (an odd remainder goes to the right or bottom border).
struct letterbox {
    float scale;
    int width;
    int height;
    int offset_x;
    int offset_y;
};

letterbox letterbox_for(int image_width, int image_height);

// Planar RGB in 0..1 (NCHW, red first), the image centred on grey 114 fill.
std::vector<float> input_planes(const cv::Mat &bgr_image, const letterbox &box);

} // namespace detector

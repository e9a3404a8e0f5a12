// The analysis image's size: frames taller than the analysis height are shrunk before detection,
// and the boxes found are scaled back to frame pixels.
#pragma once

#include "base/face_box.hpp"

#include <opencv2/core.hpp>

#include <cstdint>

// The size of an image of `image` pixels shrunk to `height` rows when it is taller (each side
// multiplied by height / rows and rounded); a height of 0 or less never shrinks.
cv::Size analysis_size(cv::Size image, int32_t height);

// Boxes found on a frame of `frame_height` rows shrunk to `height`, back in frame pixels.
void scale_back_to_frame(face_list &faces, uint32_t frame_height, int32_t height);

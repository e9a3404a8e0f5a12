// One detected face. detect_faces() yields boxes in analysis-image pixels; the frame pass stores
// them in frame pixels.
#pragma once

#include <cstdint>
#include <vector>

struct face_box {
    int32_t x = 0; // left edge
    int32_t y = 0; // top edge
    int32_t width = 0;
    int32_t height = 0;
    float confidence = 0.0f;
};

using face_list = std::vector<face_box>;

/*
 * Derives one factor from the two heights and applies it to both axes, so widths follow the rows:
 * 1920 x 1080 at height 480 becomes 853 x 480.
 */
#include "detector/analysis_scale.hpp"

#include <opencv2/core/saturate.hpp>

#include <cmath>

namespace {

int32_t scale_coordinate(int32_t value, double factor) {
    return static_cast<int32_t>(std::lround(value * factor));
}

} // namespace

cv::Size analysis_size(cv::Size image, int32_t height) {
    if (height <= 0 || image.height <= height)
        return image;
    const double factor = static_cast<double>(height) / image.height;
    return {cv::saturate_cast<int>(image.width * factor), cv::saturate_cast<int>(image.height * factor)};
}

void scale_back_to_frame(face_list &faces, uint32_t frame_height, int32_t height) {
    // The first test keeps a negative height from becoming a huge unsigned number in the cast.
    if (height <= 0 || frame_height <= static_cast<uint32_t>(height))
        return;
    const double scale = static_cast<double>(frame_height) / height;
    for (face_box &face : faces) {
        // From 1080 rows and height 480 the scale is 2.25, so x 100 becomes 225.
        face.x = scale_coordinate(face.x, scale);
        face.y = scale_coordinate(face.y, scale);
        face.width = scale_coordinate(face.width, scale);
        face.height = scale_coordinate(face.height, scale);
    }
}

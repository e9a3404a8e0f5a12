/*
 * Checks a plane's geometry and wraps its memory in a matrix that does not own it.
 */
#include "pixels/plane_view.hpp"

#include <cstddef>

std::optional<cv::Mat> plane_view(uint8_t *data, uint32_t linesize, uint32_t rows, uint32_t cols, int type) {
    if (rows > max_frame_side || cols > max_frame_side) {
        return std::nullopt;
    }
    const int r = static_cast<int>(rows);
    const int c = static_cast<int>(cols);
    // Tested before the pointer, so an empty plane with null data still yields a matrix, not
    // nullopt.
    if (rows == 0 || cols == 0) {
        return cv::Mat(r, c, type); // allocates nothing
    }
    const size_t row_bytes = size_t{cols} * CV_ELEM_SIZE(type);
    if (data == nullptr || linesize < row_bytes) {
        return std::nullopt;
    }
    return cv::Mat(r, c, type, data, linesize);
}

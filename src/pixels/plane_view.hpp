// Matrix headers over the planes of a host frame: no copy, the plane's linesize as row stride.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

// Largest frame side handled. Far beyond any video frame, and small enough that no size or
// rectangle arithmetic on a frame can overflow 32-bit OpenCV geometry.
inline constexpr uint32_t max_frame_side = 1u << 20;

// A rows x cols view of `type` elements over `data`, stepping `linesize` bytes per row. The view
// ends at the last element of the last row, so filters working on windows of it never reach the
// padding after a row. Zero rows or columns give an empty matrix of that size and type.
// nullopt when the plane cannot be viewed: no memory, a side above max_frame_side or rows
// longer than linesize.
std::optional<cv::Mat> plane_view(uint8_t *data, uint32_t linesize, uint32_t rows, uint32_t cols, int type);

// Sparse optical flow of single points between two grey pyramids: pyramidal Lucas-Kanade over a
// small fixed window, blind to a change of the window's mean brightness, with a forward-backward
// check. Works on stack buffers only: no allocation.
#pragma once

#include "tracking/luma_pyramid.hpp"

#include <opencv2/core.hpp>

// The window is (2 * flow_half_window + 1) pixels square at every level: with four levels it
// follows about 60 grey pixels of motion (180 frame pixels at 1080p) between two pictures.
inline constexpr int flow_half_window = 4;
// A point is kept when flowing it back from where it went lands this close (grey pixels) to
// where it came from.
inline constexpr float flow_max_return = 0.7f;

// Where the point `from` (grey pixels of prev's base) is in `next`, the search starting at
// `from + guess` (the motion expected, so that a fast point is found from near it). False when the window has
// too little texture, the flow does not settle, leaves the picture, or does not come back. Both pyramids must
// have the same base size.
bool flow_point(const luma_pyramid &prev, const luma_pyramid &next, cv::Point2f from, cv::Point2f guess,
                cv::Point2f &to);

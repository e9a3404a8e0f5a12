// How a face's box moved between two grey pictures: a grid of points inside it, each followed by
// the point flow; the box moves by their median shift and scales by the median change of their
// distances to one another, so that a few points on the background or a hand do not pull it.
#pragma once

#include "tracking/luma_pyramid.hpp"

#include <opencv2/core.hpp>

// Points per side of the grid, spread over the inner part of the box (the middle 60 % of its
// width and height: the face itself, not the background at its corners).
inline constexpr int motion_grid_side = 4;
inline constexpr int motion_points = motion_grid_side * motion_grid_side;
// Fewer points than this followed well, and the box's motion is not known.
inline constexpr int motion_min_points = 6;

struct box_motion {
    int followed = 0;        // points followed well, of motion_points
    cv::Point2f shift{0, 0}; // of the box's centre, grey pixels
    float scale = 1.0f;      // of its width and height
    bool known() const { return followed >= motion_min_points; }
};

// The motion of `box` (grey pixels of prev's base) from prev to next, each point's search starting
// `guess` (grey pixels) from it.
box_motion motion_of_box(const luma_pyramid &prev, const luma_pyramid &next, const cv::Rect2f &box,
                         cv::Point2f guess = {0, 0});

// `box` moved and scaled about its centre by the motion.
cv::Rect2f moved_box(const cv::Rect2f &box, const box_motion &motion);

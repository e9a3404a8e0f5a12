// The one operation that makes a window of a plane unrecognisable, in place: a blur, a mosaic or
// a solid fill. Face masking calls it once per plane with that plane's own geometry.
#pragma once

#include "settings/setting_enums.hpp"

#include <opencv2/core.hpp>

#include <cstdint>

// How to mask one plane's window. Strengths are in the plane's own pixels, so a chroma plane at
// half width gets half the horizontal strength: the sigma for a blur, the cell size for a mosaic.
struct plane_mask {
    mask_style style = mask_style::blur;
    double strength_x = 0.0;
    double strength_y = 0.0;
    cv::Scalar fill;       // per channel, for a fill
    int keep_channel = -1; // a channel left as it is (alpha), or -1
    // A blur up to sigma 81 is OpenCV's Gaussian itself, byte for byte. False
    // lets it take the cheap blur whose cost does not grow with the sigma, as it does above 81:
    // for strengths raised above the set one, where there is no earlier output to match.
    bool exact = true;
};

// Masks `window` of `view` (8-bit or 16-bit samples, 1 to 4 channels) in place. The window must
// lie inside the view. Pixels around the window take part in a blur with their current values;
// a mosaic's cells are anchored at the view's origin. May throw what OpenCV throws (for example
// on exhausted memory or a window outside the view); callers catch.
void mask_window(const cv::Mat &view, const cv::Rect &window, const plane_mask &mask);

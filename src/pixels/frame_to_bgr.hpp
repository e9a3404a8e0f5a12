// Conversion of one video frame to the analysis image: an 8-bit BGR image of the frame's size,
// new or in buffers the caller keeps.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

// Reads the frame only. Subsampled formats of odd size are cropped to whole chroma samples (one
// column and/or row less). Returns the empty image for a format it does not handle, a missing
// plane, a line size shorter than its row or a frame with nothing left after cropping; errors of
// the image library pass through.
cv::Mat frame_to_bgr(const obs_source_frame &frame);

// The buffers of a conversion kept from one frame to the next: the steps between the planes and
// the BGR image (planes cut to 8 bits, chroma taken apart, planes packed or interleaved for the
// library). Each is made again only when the frame's size or format changes.
struct bgr_scratch {
    cv::Mat eight_bit[3];
    cv::Mat channels[3];
    cv::Mat packed;
};

// The same into `bgr`, which is reused when it already has the frame's size (8-bit, three
// channels) and made anew otherwise: a steady stream of frames of one size and format allocates
// nothing here. False (and `bgr` empty) where the function above returns the empty image; errors
// of the image library pass through. `bgr` must not share its pixels with the frame.
bool frame_to_bgr(const obs_source_frame &frame, cv::Mat &bgr, bgr_scratch &scratch);

// Conversion of one video frame to the analysis image: a new 8-bit BGR image of the frame's size.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

// Reads the frame only. Subsampled formats of odd size are cropped to whole chroma samples (one
// column and/or row less). Returns the empty image for a format it does not handle, a missing
// plane, a line size shorter than its row or a frame with nothing left after cropping; errors of
// the image library pass through.
cv::Mat frame_to_bgr(const obs_source_frame &frame);

// Conversion of one video frame to the analysis image: a new 8-bit BGR image of the frame's size.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

// Reads the frame only. Returns the empty image for a format it does not handle, a missing chroma
// plane or an I420 frame of odd size; errors of the image library pass through.
cv::Mat frame_to_bgr(const obs_source_frame &frame);

// The way back from a picture to a frame: writes one picture into the planes of a frame of any
// handled format, as a camera or media source would hand it over. The runner and the benchmarks
// build their frames with it; tests write the same picture in every format with it.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

// One picture in the forms the formats need, all 8-bit: BGR for the RGB formats, luma with
// 4:2:0 chroma (BT.601 limited range, as OpenCV converts) for the YUV formats, and alpha.
struct frame_picture {
    cv::Mat bgr;   // CV_8UC3, w x h (both even)
    cv::Mat y;     // CV_8UC1, w x h
    cv::Mat u;     // CV_8UC1, w/2 x h/2
    cv::Mat v;     // CV_8UC1, w/2 x h/2
    cv::Mat alpha; // CV_8UC1, w x h; empty: opaque
};

// The picture of a BGR image of even size, through OpenCV's BGR to I420 conversion.
frame_picture picture_of_bgr(const cv::Mat &bgr);

// Writes the picture into the frame's planes in the frame's format: chroma repeated where the
// format has more of it than 4:2:0, 10- and 12-bit samples shifted to their bit position. The
// frame may be up to one pixel narrower or lower than the picture (odd frames). Throws
// std::invalid_argument for a format that is not handled or planes that do not fit it.
void write_picture(const obs_source_frame &frame, const frame_picture &picture);

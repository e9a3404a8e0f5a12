// A small 8-bit grey picture of a frame, read straight from its planes in any format the filter
// handles: what the tracker follows the faces on.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

#include <cstdint>

// The grey picture is about this many pixels on the frame's longer side: enough texture for the
// point flow on faces from about 40 frame pixels up; a 1080p NV12 frame reads in about 0.15 ms.
inline constexpr uint32_t luma_long_side = 640;
// Frames smaller than this on a side are not followed.
inline constexpr uint32_t luma_min_side = 16;

// Frame pixels per grey pixel on each side: the smallest whole step that brings the longer side to
// luma_long_side or below; one more for `wide_pixels`, formats of three or four bytes a pixel
// (RGB, AYUV, R10L), whose rows cost three to four times the memory reads of a luma plane's
// (1080p BGRA: 480 x 270 grey pixels, read in about 0.35 ms instead of 0.6 on the bench machine).
uint32_t luma_step(uint32_t width, uint32_t height, bool wide_pixels);

// Each grey pixel is the mean of the luma of two frame pixels of its step x step cell, on its
// middle row at a quarter and three quarters across (one row per cell: the rows read are what
// reading costs: four samples over two rows cost 1.5 times as much at 1080p BGRA); RGB formats are
// weighted to luma (BT.601). The grey picture is (width / step) x (height / step),
// reused when it has that size. False, and `grey` untouched, for a format not handled, planes
// that do not hold the frame, or a frame below luma_min_side.
bool read_luma(const obs_source_frame &frame, cv::Mat &grey, uint32_t &step);

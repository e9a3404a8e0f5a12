// The samples of the packed 10-bit layouts (V210, R10L) as 16-bit images, and back.
//
// Both layouts are rows of little-endian 32-bit words holding 10-bit samples; the format's
// description says what the unpacked elements are: UYVY macropixels of two pixels for V210 (its
// samples run Cb Y Cr Y through the words, three to a word), R, G, B pixels for R10L.
#pragma once

#include "pixels/pixel_format.hpp"

#include <obs-module.h>
#include <opencv2/core.hpp>

#include <cstdint>

// The elements of `area` (in the description's elements: macropixels or pixels) of plane 0 as a
// CV_16U image with the description's channels. The area must lie inside the plane.
cv::Mat unpack_10bit(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &area);
// The same into `out`, reused when it has the area's size and type already.
void unpack_10bit(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &area,
                  cv::Mat &out);

// Writes `samples` (as unpack_10bit gives them, the size of `area`) into their bits of the words,
// cut to 10 bits; every other bit stays, the unused ones and the samples outside the area too.
void repack_10bit(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &area,
                  const cv::Mat &samples);

// Writes one 10-bit sample of element x, channel c (as the description numbers them) into its
// bits of `row`; every other bit stays. Allocates nothing.
void store_10bit_sample(uint8_t *row, const pixel_format &format, int x, int c, uint32_t value) noexcept;
// Reads one 10-bit sample of element x, channel c (as the description numbers them) from `row`.
uint32_t load_10bit_sample(const uint8_t *row, const pixel_format &format, int x, int c) noexcept;

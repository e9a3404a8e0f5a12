// The masking that cannot fail: every sample a region touches set to its plane's neutral value
// (black luma, neutral chroma, zero RGB) with plain stores, alpha and padding kept. A face whose
// style failed gets this, so that no failure leaves it sharp.
#pragma once

#include "pixels/pixel_format.hpp"

#include <obs-module.h>
#include <opencv2/core.hpp>

// `region` is in frame pixels and lies inside the frame, which fits its format. Allocates nothing.
void fill_neutral(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &region) noexcept;

// Masking of one face region in place on the frame's planes, in any handled pixel format.
#pragma once

#include "base/face_box.hpp"
#include "masking/mask_window.hpp"

#include <obs-module.h>
#include <opencv2/core.hpp>

#include <cstdint>

// How one face is masked: the style and its strength in frame (luma) pixels, the sigma of a blur
// or the cell size of a mosaic.
struct face_mask {
    mask_style style = mask_style::blur;
    double strength = 0.0;
    bool exact = true; // see plane_mask::exact
};

// Widens the box by a margin, clips it to the frame and masks that region on every plane of the
// frame's format: subsampled planes on every sample the region touches, with the strength scaled
// to their resolution; alpha samples are kept. Frames that do not fit their format are left
// alone. Raises nothing.
void mask_face(const obs_source_frame &frame, const face_box &face, const face_mask &mask) noexcept;

// mask_face with a Gaussian blur of the given sigma.
void blur_face(const obs_source_frame &frame, const face_box &face, double strength) noexcept;

// Blurs the rectangle, clipped to the plane, of one 8-bit single-channel plane in place; regions
// smaller than 2 x 2 are left alone.
void blur_plane_region(uint8_t *plane, uint32_t linesize, int32_t plane_width, int32_t plane_height,
                       cv::Rect rect, double sigma) noexcept;

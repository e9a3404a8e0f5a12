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

enum class mask_outcome : uint8_t {
    masked,
    filled_instead, // the style failed: the region got the neutral fill (fill_neutral) instead
    left_alone,     // nothing to mask: no usable strength, a region outside the frame, a frame
                    // that does not fit its format
};

// Widens the box by a margin, clips it to the frame and masks that region on every plane of the
// frame's format: subsampled planes on every sample the region touches, with the strength scaled
// to their resolution; alpha samples are kept. When the style fails (memory runs out inside the
// image library) the region is filled with the planes' neutral values instead, so a face never
// stays sharp. Frames that do not fit their format are left alone. Raises nothing.
mask_outcome mask_face(const obs_source_frame &frame, const face_box &face, const face_mask &mask) noexcept;

// Tests only: while on, every style fails as it would on exhausted memory, so that the path of a
// real failure can be driven.
void set_mask_styles_failing(bool failing) noexcept;

// mask_face with a Gaussian blur of the given sigma.
void blur_face(const obs_source_frame &frame, const face_box &face, double strength) noexcept;

// Blurs the rectangle, clipped to the plane, of one 8-bit single-channel plane in place; regions
// smaller than 2 x 2 are left alone.
void blur_plane_region(uint8_t *plane, uint32_t linesize, int32_t plane_width, int32_t plane_height,
                       cv::Rect rect, double sigma) noexcept;

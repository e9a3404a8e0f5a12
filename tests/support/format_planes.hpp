// A frame's samples by kind, as the masking sees them, and the masking expected of them: the
// reference the table test and the fuzzer hold mask_face to.
#pragma once

#include "base/face_box.hpp"
#include "pixels/pixel_format.hpp"
#include "support/frame_builder.hpp"

#include <opencv2/core.hpp>

#include <vector>

namespace test_support {

// Samples of one kind (luma, chroma or alpha) at one resolution: a plane of a planar format, or
// the luma and the chroma of packed 4:2:2 pulled apart (V210's unpacked to 16 bits first); R10L's
// R, G, B pixels unpacked to 16 bits.
struct logical_plane {
    cv::Mat image;
    int x_shift = 0;
    int y_shift = 0;
    int kept_channel = -1; // alpha or padding inside the plane
    bool alpha_plane = false;
    cv::Scalar neutral; // per channel: what a fill writes (black luma, neutral chroma, zero RGB)
};

// Copies of the frame's samples by kind; planes that were dropped give empty images.
std::vector<logical_plane> logical_planes(const test_frame &f, const pixel_format &format);

// The face rectangle with its margin, clipped to w x h.
cv::Rect face_rect(const face_box &box, int w, int h);

// Every sample of a plane subsampled by the shifts that some pixel of the rectangle falls in.
cv::Rect samples_touched(const cv::Rect &r, int x_shift, int y_shift);

// The window of a logical plane that mask_face masks for the box: every sample the face region
// touches; empty for alpha planes and, on formats of more than one plane, below 2 x 2.
cv::Rect masked_window(const logical_plane &plane, const pixel_format &format, const obs_source_frame &frame,
                       const face_box &box);

// What mask_face with a blur of `strength` makes of the planes: each plane's window of the face
// region blurred (the plane's own pixels around it taking part), kept channels and alpha planes
// as they were, windows below 2 x 2 left alone on formats of more than one plane.
std::vector<cv::Mat> expected_blur(const std::vector<logical_plane> &before, const pixel_format &format,
                                   const obs_source_frame &frame, const face_box &box, double strength);

// The packed 10-bit formats (V210, R10L): plane 0's pixel bytes `raw` with the samples of
// `planes` (as logical_planes gives them) written into their bits and every other bit as it was.
cv::Mat packed_bytes(const cv::Mat &raw, const pixel_format &format,
                     const std::vector<logical_plane> &planes);

} // namespace test_support

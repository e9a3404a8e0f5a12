// The analysis's frame-side steps as the filter ran them before they were folded into one resize
// and one tensor pass, kept here so that old and new are measured side by side in one run.
#pragma once

#include "base/face_box.hpp"
#include "detector/model_input.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace nebulix::bench::before {

// The shrink to the analysis height: the factor height / rows on both axes, area interpolation.
void shrink(cv::Mat &image, int32_t height);

// Letterbox into a 640 x 640 canvas (bilinear resize), BGR to RGB, 1/255 and the planar copy into a
// fresh buffer: one allocation of the canvas, the planes and the buffer on every call.
std::vector<float> input_planes(const cv::Mat &bgr_image, const detector::letterbox &box);

// The whole analysis as it ran before: conversion, shrink, letterbox, Run of `session` (with its
// input and output names), decoding at `threshold`; the boxes in frame pixels.
face_list analyse(Ort::Session &session, const std::string &input_name, const std::string &output_name,
                  const obs_source_frame &frame, int32_t analysis_height, float threshold);

} // namespace nebulix::bench::before

// The steps of one analysis, the same in every mode: convert the frame to BGR, shrink it to the
// analysis height, detect, scale the boxes back to frame pixels.
#pragma once

#include "base/face_box.hpp"
#include "detector/face_model.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

// What an analysis needs from the settings.
struct analysis_request {
    float threshold = 0.0f;
    int32_t analysis_height = 0;
};

struct analysis_outcome {
    enum class kind { found, skipped, failed };
    kind result = kind::skipped; // skipped: no session or a format the conversion does not take
    face_list faces;             // frame pixels, when found
    float max_confidence = 0.0f; // when found
    std::string error;           // when failed
};

// The first two steps: the frame as a BGR image no taller than the analysis height; empty for a
// format the conversion does not take. Throws when the image library fails.
cv::Mat analysis_image(const obs_source_frame &frame, int32_t analysis_height);

// The last two steps on an image analysis_image made of a frame of `frame_height` rows. Never
// throws; a Run ended through the run options is a failure like any other.
analysis_outcome analyse_image(const face_model &model, const cv::Mat &image, uint32_t frame_height,
                               const analysis_request &request, const Ort::RunOptions &run_options) noexcept;

// All four steps, for a thread that takes no lock between them. Never throws.
analysis_outcome analyse_frame(const face_model &model, const obs_source_frame &frame,
                               const analysis_request &request, const Ort::RunOptions &run_options) noexcept;

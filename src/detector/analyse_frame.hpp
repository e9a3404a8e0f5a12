// The steps of one analysis, the same in every mode: convert the frame to BGR, bring it in one
// resize to the size at which the model sees it (the analysis height's shrink and the letterbox's
// scale together), detect, scale the boxes back to frame pixels.
#pragma once

#include "base/face_box.hpp"
#include "detector/face_model.hpp"
#include "detector/model_input.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>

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

// The first two steps, into `input`, which the caller keeps between analyses. False for a format
// the conversion does not take. Throws when the image library fails.
bool prepare_analysis(detector::model_input &input, const obs_source_frame &frame, int32_t analysis_height);

// The last two steps on an input prepare_analysis filled from a frame of `frame_height` rows.
// Never throws; a Run ended through the run options is a failure like any other.
analysis_outcome analyse_prepared(const face_model &model, detector::model_input &input,
                                  uint32_t frame_height, const analysis_request &request,
                                  const Ort::RunOptions &run_options) noexcept;

// All four steps, for a thread that takes no lock between them. Never throws.
analysis_outcome analyse_frame(const face_model &model, detector::model_input &input,
                               const obs_source_frame &frame, const analysis_request &request,
                               const Ort::RunOptions &run_options) noexcept;

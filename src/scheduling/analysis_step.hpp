// One analysis of a frame off the frame thread: convert, shrink, detect, scale the boxes back to
// frame pixels. Takes no lock; what it needs from the settings comes with the request.
#pragma once

#include "base/face_box.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>

struct filter_instance;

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

// Reads the frame's planes and the instance's session (set before the host sees the instance).
// Never throws; a Run ended through the run options is a failure like any other.
analysis_outcome analyse_off_thread(const filter_instance &instance, const obs_source_frame &frame,
                                    const analysis_request &request,
                                    const Ort::RunOptions &run_options) noexcept;

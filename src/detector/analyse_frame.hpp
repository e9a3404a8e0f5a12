// The steps of one analysis, the same in every mode: convert the frame to BGR, bring it in one
// resize to the size at which the model sees it (the analysis height's shrink and the letterbox's
// scale together), detect, scale the boxes back to frame pixels.
#pragma once

#include "base/face_box.hpp"
#include "detector/analysis_cycle.hpp"
#include "detector/detect_faces.hpp"
#include "detector/face_model.hpp"
#include "detector/model_input.hpp"
#include "pixels/frame_to_bgr.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>

// What an analysis needs from the settings.
struct analysis_request {
    float threshold = 0.0f;
    int32_t analysis_height = 0;
    int32_t full_every = 1; // every n-th analysis at full resolution, the others coarse (1: all full)
    uint64_t epoch = 0;     // a value other than the last one's restarts the cycle
    // Above 0 and below `threshold`: faces down to it are found too, as weak faces (a tracker may
    // let them continue a face it follows, never start one).
    float weak_threshold = 0.0f;
};

// What one analysing thread keeps from one analysis to the next: with frames of one size and
// format the steps allocate nothing of their own once the first analysis has made these.
struct analysis_state {
    detector::model_input input;
    bgr_scratch conversion;    // the steps of the conversion to input.converted
    detection_binding binding; // the tensors of the Run
    analysis_cycle cycle;
    uint64_t epoch = 0;
    bool full = true; // the prepared analysis sees the picture at full resolution
};

struct analysis_outcome {
    enum class kind { found, skipped, failed };
    kind result = kind::skipped; // skipped: no session or a format the conversion does not take
    face_list faces;             // frame pixels, when found
    face_list weak_faces;        // below the threshold, down to the weak threshold (frame pixels)
    float max_confidence = 0.0f; // when found
    std::string error;           // when failed
};

// The first two steps, into the state's input, at full resolution or coarse as the cycle says.
// False for a format the conversion does not take. Throws when the image library fails.
bool prepare_analysis(analysis_state &state, const face_model &model, const obs_source_frame &frame,
                      const analysis_request &request);

// The last two steps on what prepare_analysis made of a frame of `frame_height` rows; a coarse
// analysis gets the faces of the last full one that it did not see. Never throws; a Run ended
// through the run options is a failure like any other. The outcome is written whole into `out`,
// whose face list keeps its storage.
void analyse_prepared(const face_model &model, analysis_state &state, uint32_t frame_height,
                      const analysis_request &request, const Ort::RunOptions &run_options,
                      analysis_outcome &out) noexcept;

// All four steps, for a thread that takes no lock between them. Never throws.
void analyse_frame(const face_model &model, analysis_state &state, const obs_source_frame &frame,
                   const analysis_request &request, const Ort::RunOptions &run_options,
                   analysis_outcome &out) noexcept;

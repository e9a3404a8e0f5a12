// What one frame is masked with: its boxes and the settings, decided once and carried to the
// masking step by value, so that nothing another thread changes meanwhile can reach the frame.
#pragma once

#include "base/face_box.hpp"
#include "masking/mask_faces.hpp"
#include "overlay/status_line.hpp"
#include "scheduling/frame_settings.hpp"

#include <obs-module.h>

#include <cstdint>
#include <optional>

struct frame_plan {
    face_list faces; // frame pixels
    mask_settings mask;
    bool debug = false;
    status_line_values status{}; // the overlay's line
};

// Completes a plan whose faces are in place (their storage reused from frame to frame) with the
// settings it was decided under; `estimated_frames` is shown in the lookahead mode's overlay.
void settle_plan(frame_plan &plan, float max_confidence, const frame_settings &settings,
                 std::optional<uint64_t> estimated_frames = std::nullopt);

// The whole frame as one box, into `faces` (replaced whole, its storage reused): what a frame gets
// that must go on before any analysis could cover it.
void whole_frame(const obs_source_frame &frame, face_list &faces);

// The masking step: masks the faces in place and, with debug on, draws the overlay. Throws only
// when memory runs out for the overlay, after every face is masked.
masking_count apply_plan(const obs_source_frame &frame, const frame_plan &plan);

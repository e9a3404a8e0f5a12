// The settings one frame is decided and masked with, read once under the instance lock when the
// frame comes in. A settings update changes frames that come in after it, never a frame whose
// boxes are decided already.
#pragma once

#include "masking/mask_faces.hpp"
#include "settings/setting_enums.hpp"

#include <cstdint>

struct frame_settings {
    analysis_mode mode = analysis_mode::sync;
    uint64_t generation = 0; // counted up by every settings update
    int32_t sample_fps = 1;
    int32_t hold_frames = 0;
    int32_t max_delay_ms = 0;
    int32_t analysis_height = 0;
    int32_t full_analysis_every = 1;
    float threshold = 0.0f;
    bool track_faces = false; // follow faces between analyses
    mask_settings mask;
    bool debug = false;
    bool model_loaded = false; // for the overlay's status line
    bool directml_active = false;
};

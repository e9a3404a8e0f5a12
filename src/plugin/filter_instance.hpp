// The state of one added filter: the face model, what it reports back (status, counts, its
// source), the sync pass, live settings and the passes of the threaded modes.
//
// Members are released in reverse declaration order, the bases after every member and in reverse
// order too: the threaded passes first (their threads stop before the session they run on and the
// feedback they write), then the sync pass and its analysis buffers, then the feedback, then the
// session before the environment (face_model).
#pragma once

#include "base/face_box.hpp"
#include "detector/analyse_frame.hpp"
#include "detector/face_model.hpp"
#include "detector/load_model.hpp"
#include "pixels/format_status.hpp"
#include "plugin/filter_feedback.hpp"
#include "plugin/instance_events.hpp"
#include "scheduling/frame_plan.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/sync_pass.hpp"
#include "scheduling/threaded_passes.hpp"
#include "settings/setting_enums.hpp"
#include "settings/settings_table.hpp"

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct filter_instance : face_model, filter_feedback, sync_pass {
    filter_instance(); // creates the inference environment; throws when that fails
    ~filter_instance();
    filter_instance(const filter_instance &) = delete;
    filter_instance &operator=(const filter_instance &) = delete;

    // Taken by filter_update, the toggle, and the sync pass's analysis and decision steps; never
    // while a frame is masked.
    std::mutex lock;

    // Settings: built-in values equal the defaults until the first filter_update. Written under
    // the lock; the atomic ones are also read without it.
    std::atomic<int32_t> sample_fps{setting_default<int32_t>(setting::sample_fps)};
    std::atomic<int32_t> hold_frames{setting_default<int32_t>(setting::hold_frames)};
    double blur_strength = setting_default<double>(setting::blur_strength);
    float threshold = setting_default<float>(setting::threshold);
    int32_t protect_largest_faces = setting_default<int32_t>(setting::protect_largest_faces);
    std::atomic<int32_t> analysis_height{setting_default<int32_t>(setting::analysis_height)};
    bool debug = setting_default<bool>(setting::debug);
    bool blur_enabled = setting_default<bool>(setting::blur_enabled);
    std::atomic<analysis_mode> mode{analysis_mode_from(setting_default<int32_t>(setting::analysis_mode))};
    std::atomic<int32_t> max_delay_ms{setting_default<int32_t>(setting::max_delay_ms)};
    mask_style style = mask_style_from(setting_default<int32_t>(setting::mask_style));
    int32_t relative_strength = setting_default<int32_t>(setting::relative_strength);
    int32_t full_analysis_every = setting_default<int32_t>(setting::full_analysis_every);
    bool track_faces = setting_default<bool>(setting::track_faces);
    // Counted up by every filter_update, so the threaded modes start afresh.
    std::atomic<uint64_t> settings_generation{0};

    format_watch format_state; // the frame thread's record of refused pixel formats

    // What the threaded passes report, and the passes themselves, made on the first frame of a
    // threaded mode. Declared last so that they go first.
    instance_events events{*this};
    std::unique_ptr<threaded_passes> threaded;
};

// The settings one frame is decided and masked with: read_frame_settings takes the instance lock,
// frame_settings_locked is for a caller that holds it.
frame_settings read_frame_settings(filter_instance &instance);
frame_settings frame_settings_locked(const filter_instance &instance);

// The threaded passes, made on first use (by the frame thread, or by a file run before its first
// frame). Throws what making them throws.
threaded_passes &threaded_passes_of(filter_instance &instance, pass_options options = {});

// Loads the model from the first of the places that has it into the instance and sets its status
// text (see open_face_model).
void load_model(filter_instance &instance, const model_places &places) noexcept;

// filter_create with the model looked for in `places` instead of the host's: the runner's chosen
// model, a test's fixture. Null when the inference environment cannot be made.
filter_instance *create_filter(obs_data_t *settings, obs_source_t *source, const model_places &places);

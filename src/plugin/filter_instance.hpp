// The state of one added filter: the face model, live settings, model texts, the held boxes of the
// sync mode and the passes of the threaded modes.
//
// Members are released in reverse declaration order: the passes first (their threads stop before
// the session they run on), the session before the environment (both in the face_model base,
// released after every member).
#pragma once

#include "base/face_box.hpp"
#include "base/guarded_text.hpp"
#include "base/log_throttle.hpp"
#include "detector/face_model.hpp"
#include "pixels/format_status.hpp"
#include "plugin/instance_events.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/threaded_passes.hpp"
#include "settings/setting_enums.hpp"
#include "settings/settings_table.hpp"

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

inline constexpr const char *status_loading = "Modell wird geladen";

struct filter_instance : face_model {
    filter_instance(); // creates the inference environment; throws when that fails
    ~filter_instance();
    filter_instance(const filter_instance &) = delete;
    filter_instance &operator=(const filter_instance &) = delete;

    obs_source_t *source = nullptr;
    // Taken by filter_update, the toggle, and the sync mode's analysis and decision steps; never
    // while a frame is masked.
    std::mutex lock;
    // Written by load_model before the host sees the instance, later by the analyses (one that
    // fails, the next one that succeeds); read by the properties panel.
    guarded_text status_text{status_loading};
    // What load_model reported; the status returns to it once analyses succeed again.
    std::string load_status{status_loading};

    // The sync mode's boxes, held from one analysis to the frames after it (under the lock).
    face_list faces;
    // The timestamp of the frame of the last completed analysis; meaningful only with has_detection
    // (a frame may well carry timestamp 0).
    uint64_t last_detection_ts = 0;
    bool has_detection = false;
    float max_confidence = 0.0f;
    // Read and advanced by the sync mode without the lock, reset by filter_update under it.
    std::atomic<uint64_t> next_analysis_ts{0};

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
    // Counted up by every filter_update, so the threaded modes start afresh.
    std::atomic<uint64_t> settings_generation{0};

    // What a caller may observe of the last frame (see filter_observer.hpp).
    std::atomic<uint64_t> analyses_run{0};
    std::atomic<uint32_t> faces_masked{0};
    // Whether the status shows an analysis error (under analysis_errors' guard of the status).
    std::atomic<bool> analysis_failed{false};
    log_throttle analysis_errors;
    log_throttle mask_errors;
    log_throttle pass_errors;
    format_watch format_state; // the frame thread's record of refused pixel formats

    // Tests: called once a frame's boxes and settings are decided, just before it is masked.
    std::function<void(const obs_source_frame &)> before_masking;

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

// Loads the model into the instance and sets its status text (see open_face_model).
void load_model(filter_instance &instance) noexcept;

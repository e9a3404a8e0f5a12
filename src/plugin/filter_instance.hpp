// The state of one added filter: live settings, inference environment and session, model texts,
// current face boxes and the two timing marks of the frame pass.
//
// Members are released in reverse declaration order, so the session goes before the environment.
#pragma once

#include "base/face_box.hpp"
#include "base/guarded_text.hpp"
#include "base/log_throttle.hpp"
#include "pixels/format_status.hpp"
#include "settings/settings_table.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class async_pass;

inline constexpr const char *status_loading = "Modell wird geladen";

struct filter_instance {
    filter_instance(); // creates the inference environment; throws when that fails
    ~filter_instance();
    filter_instance(const filter_instance &) = delete;
    filter_instance &operator=(const filter_instance &) = delete;

    obs_source_t *source = nullptr;
    std::mutex lock; // taken by filter_update, the toggle and the two steps of filter_video
    Ort::Env ort_env;
    std::unique_ptr<Ort::Session> session; // set once, by load_model, while the instance is created
    std::string model_path;
    // Written by load_model before the host sees the instance, later by the frame pass (an
    // analysis that fails, the next one that succeeds); read by the properties panel.
    guarded_text status_text{status_loading};
    // What load_model reported; the status returns to it once analyses succeed again.
    std::string load_status{status_loading};
    face_list faces;
    // Settings: built-in values equal the defaults until the first filter_update.
    std::atomic<int32_t> sample_fps{setting_default<int32_t>(setting::sample_fps)};
    std::atomic<int32_t> hold_frames{setting_default<int32_t>(setting::hold_frames)};
    double blur_strength = setting_default<double>(setting::blur_strength);
    float threshold = setting_default<float>(setting::threshold);
    float max_confidence = 0.0f;
    int32_t protect_largest_faces = setting_default<int32_t>(setting::protect_largest_faces);
    // Read once per analysis by the frame pass without the lock.
    std::atomic<int32_t> analysis_height{setting_default<int32_t>(setting::analysis_height)};
    bool debug = setting_default<bool>(setting::debug);
    bool blur_enabled = setting_default<bool>(setting::blur_enabled);
    // Read by the frame pass without the lock: 0 analyses on the frame thread, 1 lookahead, 2 background.
    std::atomic<int32_t> analysis_mode{setting_default<int32_t>(setting::analysis_mode)};
    std::atomic<int32_t> max_delay_ms{setting_default<int32_t>(setting::max_delay_ms)};
    int32_t mask_style = setting_default<int32_t>(setting::mask_style);
    int32_t relative_strength = setting_default<int32_t>(setting::relative_strength);
    bool directml_active = false;
    // Read and advanced by the frame pass without the lock, reset by filter_update under it.
    std::atomic<uint64_t> next_analysis_ts{0};
    // The timestamp of the frame of the last completed analysis; meaningful only with has_detection
    // (a frame may well carry timestamp 0).
    uint64_t last_detection_ts = 0;
    bool has_detection = false;
    // What a caller may observe of the last frame (see filter_observer.hpp).
    std::atomic<uint64_t> analyses_run{0};
    std::atomic<uint32_t> faces_masked{0};
    // The frame pass only: whether the status shows an analysis error.
    bool analysis_failed = false;
    log_throttle analysis_errors;
    log_throttle blur_step_errors;
    format_watch format_state; // the frame pass's record of refused pixel formats
    std::string input_name;
    std::string output_name;
    // Counted up by every filter_update, so the lookahead and background passes start afresh.
    std::atomic<uint64_t> settings_generation{0};
    // Frames the lookahead pass sent on after max_delay_ms with estimated boxes (debug overlay).
    std::atomic<uint64_t> estimated_frames{0};
    // The pass of modes 1 and 2, made on their first frame. Declared last so that it goes first:
    // its worker stops before the session it runs on.
    std::unique_ptr<async_pass> async;
};

// The state of one added filter: live settings, inference environment and session, model texts,
// current face boxes and the two timing marks of the frame pass.
//
// Members are released in reverse declaration order, so the session goes before the environment.
#pragma once

#include "atomic_text.hpp"
#include "face_box.hpp"
#include "frame/format_status.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Built-in settings; equal to what filter_defaults() declares to the host.
namespace defaults {
inline constexpr double blur_strength = 10.0;
inline constexpr float threshold = 0.25f;
inline constexpr int32_t sample_fps = 20;
inline constexpr int32_t analysis_height = 640;
inline constexpr int32_t hold_frames = 120;
inline constexpr int32_t protect_largest_faces = 0;
inline constexpr bool debug = false;
inline constexpr bool blur_enabled = true;
} // namespace defaults

inline constexpr const char *status_loading = "Modell wird geladen";

struct filter_instance {
    filter_instance(); // creates the inference environment; throws when that fails

    obs_source_t *source = nullptr;
    std::mutex lock; // taken by filter_update, the toggle and the two steps of filter_video
    Ort::Env ort_env;
    std::unique_ptr<Ort::Session> session; // set once, by load_model, while the instance is created
    std::string model_path;
    // Written by load_model before the host sees the instance, later only by a failed analysis
    // (without the lock); read by the properties panel (without the lock).
    atomic_text status_text{status_loading};
    face_list faces;
    std::atomic<int32_t> sample_fps{defaults::sample_fps};
    std::atomic<int32_t> hold_frames{defaults::hold_frames};
    double blur_strength = defaults::blur_strength;
    float threshold = defaults::threshold;
    float max_confidence = 0.0f;
    int32_t protect_largest_faces = defaults::protect_largest_faces;
    // Read once per analysis by the frame pass without the lock.
    std::atomic<int32_t> analysis_height{defaults::analysis_height};
    bool debug = defaults::debug;
    bool blur_enabled = defaults::blur_enabled;
    bool directml_active = false;
    // Read and advanced by the frame pass without the lock, reset by filter_update under it.
    std::atomic<uint64_t> next_analysis_ts{0};
    uint64_t last_detection_ts = 0;
    format_watch format_state; // the frame pass's record of refused pixel formats
    std::string input_name;
    std::string output_name;
};

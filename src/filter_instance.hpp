// The state of one added filter: live settings, inference environment and session, model texts,
// current face boxes and the two timing marks of the frame pass.
//
// Members are released in reverse declaration order, so the session goes before the environment.
#pragma once

#include "atomic_text.hpp"
#include "face_box.hpp"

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
inline constexpr int32_t analysis_mode = 0; // 0 on the frame thread, 1 lookahead, 2 background
inline constexpr int32_t max_delay_ms = 400;
} // namespace defaults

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
    std::string input_name;
    std::string output_name;
    // Read by the frame pass without the lock: 0 analyses on the frame thread, 1 lookahead, 2 background.
    std::atomic<int32_t> analysis_mode{defaults::analysis_mode};
    std::atomic<int32_t> max_delay_ms{defaults::max_delay_ms};
    // Counted up by every filter_update, so the lookahead and background passes start afresh.
    std::atomic<uint64_t> settings_generation{0};
    // Frames the lookahead pass sent on after max_delay_ms with estimated boxes (debug overlay).
    std::atomic<uint64_t> estimated_frames{0};
    // The pass of modes 1 and 2, made on their first frame. Declared last so that it goes first:
    // its worker stops before the session it runs on.
    std::unique_ptr<async_pass> async;
};

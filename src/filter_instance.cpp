// Creation, destruction, defaults and settings update of a filter instance.
#include "filter_instance.hpp"

#include "detector/load_model.hpp"
#include "filter_callbacks.hpp"
#include "frame/async_pass.hpp"
#include "log_prefix.hpp"
#include "ort_api.hpp"

#include <algorithm>
#include <exception>
#include <new>

namespace {

Ort::Env make_env() {
    nebulix::ensure_ort_api(); // the first instance of the process fetches the function table
    // CreateEnv at warning level, then SetLanguageProjection; if the second call fails, the
    // wrapper's base releases the environment the first one made.
    return Ort::Env(ORT_LOGGING_LEVEL_WARNING, "NebulixYOLO26");
}

template <typename T> T clamp_setting(T value, T lo, T hi) {
    return std::clamp(value, lo, hi);
}

} // namespace

filter_instance::filter_instance() : ort_env(make_env()) {}

filter_instance::~filter_instance() = default;

void *filter_create(obs_data_t *settings, obs_source_t *source) {
    filter_instance *instance = nullptr;
    try {
        instance = new filter_instance();
    } catch (const std::exception &e) {
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "ONNX-Runtime-Umgebung konnte nicht erstellt werden: %s",
             e.what());
        return nullptr;
    } catch (...) {
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "ONNX-Runtime-Umgebung konnte nicht erstellt werden");
        return nullptr;
    }
    instance->source = source;
    load_model(*instance);
    // OBS hands a filter loaded from a scene collection its saved settings only here and calls
    // update only when they change, so they are applied now, not at the first change.
    filter_update(instance, settings);
    return instance;
}

void filter_destroy(void *data) {
    // Members go in reverse declaration order: the worker of modes 1 and 2, texts, faces, session,
    // then the environment.
    delete static_cast<filter_instance *>(data);
}

void filter_remove(void *data, obs_source_t *parent) {
    auto *instance = static_cast<filter_instance *>(data);
    if (instance && instance->async)
        instance->async->remove(parent); // stops the worker, then gives back every kept frame
}

void filter_defaults(obs_data_t *settings) {
    obs_data_set_default_double(settings, setting::blur_strength, defaults::blur_strength);
    obs_data_set_default_double(settings, setting::threshold, static_cast<double>(defaults::threshold));
    obs_data_set_default_int(settings, setting::sample_fps, defaults::sample_fps);
    obs_data_set_default_int(settings, setting::analysis_height, defaults::analysis_height);
    obs_data_set_default_int(settings, setting::hold_frames, defaults::hold_frames);
    obs_data_set_default_int(settings, setting::protect_largest_faces, defaults::protect_largest_faces);
    obs_data_set_default_bool(settings, setting::debug, defaults::debug);
    obs_data_set_default_bool(settings, setting::blur_enabled, defaults::blur_enabled);
    obs_data_set_default_int(settings, setting::analysis_mode, defaults::analysis_mode);
    obs_data_set_default_int(settings, setting::max_delay_ms, defaults::max_delay_ms);
}

void filter_update(void *data, obs_data_t *settings) {
    auto *instance = static_cast<filter_instance *>(data);
    if (!instance || !settings)
        return;

    // Integers are clamped as the host's 64-bit values before they are narrowed.
    const long long fps = clamp_setting<long long>(obs_data_get_int(settings, setting::sample_fps), 1, 60);
    const long long hold =
        clamp_setting<long long>(obs_data_get_int(settings, setting::hold_frames), 10, 120);
    const double strength = clamp_setting(obs_data_get_double(settings, setting::blur_strength), 3.0, 81.0);
    const double threshold = clamp_setting(obs_data_get_double(settings, setting::threshold), 0.05, 0.95);
    const long long protect =
        clamp_setting<long long>(obs_data_get_int(settings, setting::protect_largest_faces), 0, 5);
    const long long height = obs_data_get_int(settings, setting::analysis_height);
    const bool debug = obs_data_get_bool(settings, setting::debug);
    const bool blur_enabled = obs_data_get_bool(settings, setting::blur_enabled);
    const long long mode = clamp_setting<long long>(obs_data_get_int(settings, setting::analysis_mode), 0, 2);
    const long long max_delay =
        clamp_setting<long long>(obs_data_get_int(settings, setting::max_delay_ms), 100, 2000);

    std::lock_guard guard(instance->lock);
    instance->sample_fps.store(static_cast<int32_t>(fps));
    instance->hold_frames.store(static_cast<int32_t>(hold));
    instance->blur_strength = strength;
    instance->threshold = static_cast<float>(threshold);
    instance->protect_largest_faces = static_cast<int32_t>(protect);
    instance->analysis_height.store(static_cast<int32_t>(height));
    instance->debug = debug;
    instance->blur_enabled = blur_enabled;
    instance->analysis_mode.store(static_cast<int32_t>(mode));
    instance->max_delay_ms.store(static_cast<int32_t>(max_delay));
    instance->settings_generation.fetch_add(1);
    // Every update starts detection afresh: old boxes go, the next frame is analysed.
    instance->next_analysis_ts.store(0);
    instance->faces.clear();
    instance->last_detection_ts = 0;
}

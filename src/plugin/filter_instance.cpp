// Creation, destruction, defaults and settings update of a filter instance.
#include "plugin/filter_instance.hpp"

#include "base/log_prefix.hpp"
#include "detector/load_model.hpp"
#include "platform/platform.hpp"
#include "plugin/filter_callbacks.hpp"
#include "settings/settings_io.hpp"

#include <exception>
#include <new>

filter_instance::filter_instance()
    : sync_pass(*this, events, lock, [this] { return frame_settings_locked(*this); }) {}

filter_instance::~filter_instance() = default;

void load_model(filter_instance &instance, const model_places &places) noexcept {
    std::string status = open_face_model(instance, places);
    try {
        instance.status_text.store(status);
        instance.load_status = std::move(status); // the status that analyses return to after an error
    } catch (...) {
    }
}

frame_settings read_frame_settings(filter_instance &instance) {
    std::lock_guard guard(instance.lock);
    return frame_settings_locked(instance);
}

frame_settings frame_settings_locked(const filter_instance &instance) {
    frame_settings s;
    s.mode = instance.mode.load();
    s.generation = instance.settings_generation.load();
    s.sample_fps = instance.sample_fps.load();
    s.hold_frames = instance.hold_frames.load();
    s.max_delay_ms = instance.max_delay_ms.load();
    s.analysis_height = instance.analysis_height.load();
    s.full_analysis_every = instance.full_analysis_every;
    s.threshold = instance.threshold;
    s.track_faces = instance.track_faces;
    s.mask = {instance.blur_enabled, instance.style, instance.blur_strength, instance.relative_strength,
              instance.protect_largest_faces};
    s.debug = instance.debug;
    s.model_loaded = instance.session != nullptr; // set once, before the host sees the instance
    s.directml_active = instance.directml_active;
    return s;
}

threaded_passes &threaded_passes_of(filter_instance &instance, pass_options options) {
    if (!instance.threaded)
        instance.threaded = std::make_unique<threaded_passes>(instance, instance.events, std::move(options));
    return *instance.threaded;
}

filter_instance *create_filter(obs_data_t *settings, obs_source_t *source, const model_places &places) {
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
    load_model(*instance, places);
    // OBS hands a filter loaded from a scene collection its saved settings only here and calls
    // update only when they change, so they are applied now, not at the first change.
    filter_update(instance, settings);
    return instance;
}

void *filter_create(obs_data_t *settings, obs_source_t *source) {
    model_places places;
    try {
        places = host_model_places();
    } catch (...) {
        places.paths.clear(); // no place: reported as a missing model
    }
    return create_filter(settings, source, places);
}

void filter_destroy(void *data) {
    auto *instance = static_cast<filter_instance *>(data);
    // How many frames the threaded modes kept back at most: the figure a long run's memory is read
    // against.
    if (instance && instance->threaded) {
        try {
            const threaded_passes::figures f = instance->threaded->read_figures();
            blog(LOG_INFO,
                 NEBULIX_LOG_PREFIX "Höchstens %llu Bilder zurückgehalten (%.1f MiB), %llu Analysen",
                 static_cast<unsigned long long>(f.peak_held),
                 static_cast<double>(f.peak_held_bytes) / (1024.0 * 1024.0),
                 static_cast<unsigned long long>(f.analyses));
        } catch (...) {
        }
    }
    // Members go in reverse declaration order: the threaded passes, texts, boxes, then the model.
    delete instance;
    nebulix::platform::release_free_heap(); // the model's memory, for a host that runs on for hours
}

void filter_remove(void *data, obs_source_t *parent) {
    auto *instance = static_cast<filter_instance *>(data);
    if (!instance || !instance->threaded)
        return;
    // Stops the worker and the mask thread, then gives back every kept frame.
    instance->threaded->remove([parent](obs_source_frame *frame) {
        if (parent)
            obs_source_release_frame(parent, frame);
    });
}

void filter_defaults(obs_data_t *settings) {
    declare_setting_defaults(settings);
}

void filter_update(void *data, obs_data_t *settings) {
    auto *instance = static_cast<filter_instance *>(data);
    if (!instance || !settings)
        return;

    // Clamped to the rows of the settings table; integers as the host's 64-bit values, before
    // they are narrowed to the fields.
    const int64_t fps = read_whole_setting(settings, setting::sample_fps);
    const int64_t hold = read_whole_setting(settings, setting::hold_frames);
    const double strength = read_number_setting(settings, setting::blur_strength);
    const double threshold = read_number_setting(settings, setting::threshold);
    const int64_t protect = read_whole_setting(settings, setting::protect_largest_faces);
    const int64_t height = read_whole_setting(settings, setting::analysis_height);
    const bool debug = read_flag_setting(settings, setting::debug);
    const bool blur_enabled = read_flag_setting(settings, setting::blur_enabled);
    const int64_t mode = read_whole_setting(settings, setting::analysis_mode);
    const int64_t delay = read_whole_setting(settings, setting::max_delay_ms);
    const int64_t style = read_whole_setting(settings, setting::mask_style);
    const int64_t relative = read_whole_setting(settings, setting::relative_strength);
    const int64_t full_every = read_whole_setting(settings, setting::full_analysis_every);
    const bool track_faces = read_flag_setting(settings, setting::track_faces);

    std::lock_guard guard(instance->lock);
    instance->sample_fps.store(static_cast<int32_t>(fps));
    instance->hold_frames.store(static_cast<int32_t>(hold));
    instance->blur_strength = strength;
    instance->threshold = static_cast<float>(threshold);
    instance->protect_largest_faces = static_cast<int32_t>(protect);
    instance->analysis_height.store(static_cast<int32_t>(height));
    instance->debug = debug;
    instance->blur_enabled = blur_enabled;
    instance->mode.store(analysis_mode_from(mode));
    instance->max_delay_ms.store(static_cast<int32_t>(delay));
    instance->settings_generation.fetch_add(1);
    instance->style = mask_style_from(style);
    instance->relative_strength = static_cast<int32_t>(relative);
    instance->full_analysis_every = static_cast<int32_t>(full_every);
    instance->track_faces = track_faces;
    // Every update starts detection afresh: old boxes go, the next frame is analysed.
    instance->start_afresh();
}

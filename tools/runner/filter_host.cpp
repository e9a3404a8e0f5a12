#include "runner/filter_host.hpp"

#include "filter_callbacks.hpp"
#include "filter_instance.hpp"
#include "runner/tool_error.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace nebulix::tools {

settings_ptr default_settings() {
    settings_ptr settings(obs_data_create());
    filter_defaults(settings.get());
    return settings;
}

filter_host::filter_host(obs_data_t *settings)
    : instance_(static_cast<filter_instance *>(filter_create(settings, nullptr))) {
    if (!instance_)
        throw tool_error("the filter could not be created (ONNX Runtime environment failed)");
    filter_update(instance_, settings);
}

filter_host::~filter_host() {
    filter_destroy(instance_);
}

void filter_host::update(obs_data_t *settings) {
    filter_update(instance_, settings);
}

frame_outcome filter_host::process(obs_source_frame &frame) {
    const uint64_t mark_before = instance_->next_analysis_ts.load();

    const auto start = std::chrono::steady_clock::now();
    filter_video(instance_, &frame);
    const auto stop = std::chrono::steady_clock::now();

    frame_outcome outcome;
    outcome.milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
    // A due frame always moves the mark on to its own timestamp plus one period.
    outcome.analysed = mark_before == 0 || instance_->next_analysis_ts.load() != mark_before;
    std::lock_guard guard(instance_->lock);
    if (instance_->blur_enabled) {
        const size_t faces = instance_->faces.size();
        const auto kept = std::min(faces, static_cast<size_t>(std::max(instance_->protect_largest_faces, 0)));
        outcome.faces_blurred = faces - kept;
    }
    return outcome;
}

bool filter_host::model_loaded() const {
    return instance_->session != nullptr;
}

std::string filter_host::status_text() const {
    return instance_->status_text.load();
}

} // namespace nebulix::tools

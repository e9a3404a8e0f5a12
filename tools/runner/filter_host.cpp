/*
 * Drives one filter instance through its callbacks and measures what each call did. The
 * constructor creates and updates the instance, process() hands it one frame at a time, and
 * drain() then collects frames that were kept back. Results are read through observe_filter()
 * snapshots, whose counters are compared before and after a call.
 */
#include "runner/filter_host.hpp"

#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "plugin/filter_observer.hpp"
#include "runner/tool_error.hpp"
#include "scheduling/threaded_passes.hpp"
#include "settings/settings_table.hpp"

#include <chrono>
#include <utility>

namespace nebulix::tools {

settings_ptr default_settings() {
    settings_ptr settings(obs_data_create());
    filter_defaults(settings.get());
    return settings;
}

filter_host::filter_host(obs_data_t *settings, const std::filesystem::path &model)
    : instance_(create_filter(settings, nullptr, model_places{{model}, std::nullopt})) {
    if (!instance_)
        throw tool_error("the filter could not be created (ONNX Runtime environment failed)");
    filter_update(instance_, settings);
    // Mode 0 leaves draining_ null, so drain() has nothing to fetch. The clock lambda captures
    // this, so the object must stay at one address; the deleted copy operations keep it there.
    if (obs_data_get_int(settings, setting::analysis_mode) != 0) {
        // A file is not played in real time: a kept frame's wait counts in the frames' own time,
        // and it waits for its analysis.
        draining_ =
            &threaded_passes_of(*instance_, {threading::own_threads, [this] { return frame_clock_ns_; },
                                             lookahead_policy::wait_for_coverage});
    }
}

filter_host::~filter_host() {
    filter_destroy(instance_);
}

void filter_host::update(obs_data_t *settings) {
    filter_update(instance_, settings);
}

frame_outcome filter_host::process(obs_source_frame &frame) {
    const uint64_t analyses_before = observe_filter(*instance_).analyses_run;

    // Set before filter_video, since the clock lambda reads this field.
    frame_clock_ns_ = frame.timestamp;
    const auto start = std::chrono::steady_clock::now();
    obs_source_frame *out = filter_video(instance_, &frame);
    const auto stop = std::chrono::steady_clock::now();

    // Taken after the second clock reading, so that observing the filter does not count in the
    // milliseconds.
    const filter_observation seen = observe_filter(*instance_);
    frame_outcome outcome;
    outcome.out = out;
    outcome.milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
    // A counter that went from 4 to 5 gives true; an unchanged one gives false.
    outcome.analysed = seen.analyses_run != analyses_before;
    // A call that hands no frame on reports 0, so a caller can add up the counts per call.
    outcome.faces_blurred = out ? seen.faces_masked : 0;
    return outcome;
}

frame_outcome filter_host::drain() {
    frame_outcome outcome;
    if (!draining_)
        return outcome;
    // milliseconds and analysed keep their defaults here, as no new frame went in.
    outcome.out = draining_->drain();
    outcome.faces_blurred = outcome.out ? observe_filter(*instance_).faces_masked : 0;
    return outcome;
}

void filter_host::on_plan(std::function<void(const obs_source_frame &, const frame_plan &)> observer) {
    instance_->before_masking = std::move(observer);
}

bool filter_host::model_loaded() const {
    return observe_filter(*instance_).has_session;
}

std::string filter_host::status_text() const {
    return observe_filter(*instance_).status_text;
}

} // namespace nebulix::tools

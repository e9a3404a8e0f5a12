// filter_video: every frame of the source passes here. Frames of a format the filter cannot handle
// pass unchanged; the threaded modes hand the frame to their passes; the sync mode analyses the
// frame when due, right here, then masks it.
//
// The sync mode in two steps: the analysis image is made outside the instance lock; detection,
// storing the boxes and deciding the frame's plan (boxes held by the hold rule, the settings)
// happen in one section under it, so a settings update lands wholly before or wholly after a
// frame's decision. The frame is masked after that with its plan, without the lock.
#include "base/log_prefix.hpp"
#include "detector/analyse_frame.hpp"
#include "overlay/debug_overlay.hpp"
#include "pixels/format_status.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "scheduling/frame_plan.hpp"
#include "scheduling/hold_rule.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

namespace {

constexpr uint64_t one_second_ns = 1'000'000'000ULL;

// After a clock reset the held boxes age on the new clock from this frame on; the analysis of the
// frame replaces them unless it fails.
void rebase_hold_clock(filter_instance &instance, uint64_t ts) noexcept {
    try {
        std::lock_guard guard(instance.lock);
        if (instance.has_detection && ts < instance.last_detection_ts)
            instance.last_detection_ts = ts;
    } catch (...) {
        // The mutex could not be taken: the boxes then keep their old age.
    }
}

// With the debug overlay on, a refused frame carries the status text where plane 0 can be drawn on.
void show_refusal(filter_instance &instance, const obs_source_frame &frame) noexcept {
    try {
        std::lock_guard guard(instance.lock);
        if (instance.debug)
            draw_debug_overlay(frame, instance.status_text.load(), {});
    } catch (...) {
    }
}

// Whether the frame is due for the sync mode's analysis; advances the schedule when it is.
bool sync_analysis_due(filter_instance &instance, const frame_settings &settings, uint64_t ts) {
    const uint64_t period = one_second_ns / static_cast<uint64_t>(std::max(settings.sample_fps, 1));
    uint64_t next = instance.next_analysis_ts.load();
    // A clock that went back behind the frame that set the mark (a media source that restarts, a
    // camera that reconnects) starts the schedule afresh, as after an update.
    const bool clock_reset = next != 0 && ts < next - period;
    if (next != 0 && ts < next && !clock_reset)
        return false;
    // The next mark counts from this frame and is set before anything can fail, so a failed or
    // skipped analysis also waits a full period. A settings reset that lands in between wins.
    if (instance.next_analysis_ts.compare_exchange_strong(next, ts + period) && clock_reset)
        rebase_hold_clock(instance, ts);
    return true;
}

// The sync mode's decision for one frame, under the instance lock: the outcome of its analysis
// (if it had one) becomes the held boxes, the hold rule lets old boxes go, and the plan takes the
// boxes and the settings as they are now.
void decide_sync_frame(filter_instance &instance, const obs_source_frame &frame,
                       const analysis_outcome *outcome, frame_plan &plan) {
    std::lock_guard guard(instance.lock);
    if (outcome && outcome->result == analysis_outcome::kind::found) {
        instance.faces = outcome->faces; // replaced whole, also by an empty result
        instance.max_confidence = outcome->max_confidence;
        instance.last_detection_ts = frame.timestamp;
        instance.has_detection = true;
        note_analysis_success(instance);
    } else if (outcome && outcome->result == analysis_outcome::kind::failed) {
        report_analysis_error(instance, outcome->error.c_str());
    }
    const uint64_t hold_ns = hold_time_ns(instance.hold_frames.load());
    if (!boxes_still_held(instance.has_detection, instance.last_detection_ts, frame.timestamp, hold_ns))
        instance.faces.clear();
    plan.faces = instance.faces; // a copy into the plan's own storage
    settle_plan(plan, instance.max_confidence, frame_settings_locked(instance));
}

obs_source_frame *sync_video(filter_instance &instance, obs_source_frame *frame,
                             const frame_settings &settings) {
    // The outcome lives in the instance and is read under input_lock, so that lock is kept until
    // the decision has taken it (input_lock comes before the instance lock).
    std::unique_lock input_guard(instance.input_lock, std::defer_lock);
    const analysis_outcome *outcome = nullptr;
    if (sync_analysis_due(instance, settings, frame->timestamp)) {
        instance.analyses_run.fetch_add(1);
        try {
            input_guard.lock();
            const analysis_request request{settings.threshold, settings.analysis_height,
                                           settings.full_analysis_every, settings.generation};
            if (prepare_analysis(instance.analysis, instance, *frame, request) && instance.session) {
                std::lock_guard guard(instance.lock); // a settings change waits for the inference only
                analyse_prepared(instance, instance.analysis, frame->height, request,
                                 Ort::RunOptions{nullptr}, instance.sync_outcome);
                outcome = &instance.sync_outcome;
            }
        } catch (const std::exception &e) {
            report_analysis_error(instance, e.what());
        } catch (...) {
            report_analysis_error(instance, "unbekannter Fehler");
        }
    }
    std::unique_lock plan_guard(instance.plan_lock, std::try_to_lock);
    frame_plan own_plan; // only when another thread masks with the kept one
    frame_plan &plan = plan_guard.owns_lock() ? instance.sync_plan : own_plan;
    decide_sync_frame(instance, *frame, outcome, plan);
    if (input_guard.owns_lock())
        input_guard.unlock();
    instance.events.before_masking(*frame, plan);
    note_frame_masked(instance, apply_plan(*frame, plan));
    return frame;
}

} // namespace

obs_source_frame *filter_video(void *data, obs_source_frame *frame) {
    auto *instance = static_cast<filter_instance *>(data);
    if (!instance || !frame || !frame->data[0])
        return frame;
    if (!accept_frame_format(instance->format_state, instance->status_text, *frame)) {
        show_refusal(*instance, *frame);
        return frame; // reported in the status text and the log, not masked
    }
    try {
        frame_settings settings = read_frame_settings(*instance);
        // Without a model the threaded modes have nothing to wait for: they keep nothing and work
        // as the sync mode does without a model.
        if (!instance->session)
            settings.mode = analysis_mode::sync;
        if (settings.mode != analysis_mode::sync)
            return threaded_passes_of(*instance).video(frame, settings);
        if (instance->threaded)
            instance->threaded->video(frame, settings); // gives back what an earlier mode kept
        return sync_video(*instance, frame, settings);
    } catch (const std::exception &e) {
        report_mask_error(*instance, e.what());
    } catch (...) {
        report_mask_error(*instance, "unbekannter Fehler");
    }
    return frame;
}

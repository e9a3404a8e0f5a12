#include "scheduling/sync_pass.hpp"

#include "scheduling/analysis_period.hpp"
#include "scheduling/clock_rule.hpp"
#include "scheduling/hold_rule.hpp"

#include <exception>
#include <utility>

sync_pass::sync_pass(const face_model &model, pass_events &events, std::mutex &lock,
                     std::function<frame_settings()> settings_locked)
    : model_(model), events_(events), lock_(lock), settings_locked_(std::move(settings_locked)) {}

void sync_pass::start_afresh() {
    next_analysis_ts.store(0);
    faces.clear();
    last_detection_ts = 0;
    has_detection = false;
}

// After a clock jump the held boxes age on the new clock from this frame on; the analysis of the
// frame replaces them unless it fails.
void sync_pass::rebase_hold_clock(uint64_t timestamp) noexcept {
    try {
        std::lock_guard guard(lock_);
        if (has_detection && timestamp < last_detection_ts)
            last_detection_ts = timestamp;
    } catch (...) {
        // The mutex could not be taken: the boxes then keep their old age.
    }
}

// Whether the frame is due; advances the schedule when it is.
bool sync_pass::due_now(const frame_settings &settings, uint64_t timestamp) {
    const uint64_t period = analysis_period_ns(settings.sample_fps);
    uint64_t next = next_analysis_ts.load();
    const uint64_t last = last_frame_ts_.exchange(timestamp);
    const bool jumped = clock_jumped(next != 0, next - period, last, timestamp);
    if (!jumped && !analysis_due(next != 0, next, timestamp))
        return false;
    // The next mark counts from this frame and is set before anything can fail, so a failed or
    // skipped analysis also waits a full period. A settings reset that lands in between wins.
    if (next_analysis_ts.compare_exchange_strong(next, timestamp + period) && jumped)
        rebase_hold_clock(timestamp);
    return true;
}

// The decision for one frame, under the owner's lock: the outcome of its analysis (if it had one)
// becomes the held boxes, the hold rule lets old boxes go, and the plan takes the boxes and the
// settings as they are now.
void sync_pass::decide(const obs_source_frame &frame, const analysis_outcome *outcome, frame_plan &plan) {
    std::lock_guard guard(lock_);
    if (outcome && outcome->result == analysis_outcome::kind::found) {
        faces = outcome->faces; // replaced whole, also by an empty result
        max_confidence = outcome->max_confidence;
        last_detection_ts = frame.timestamp;
        has_detection = true;
        events_.analysis_succeeded();
    } else if (outcome && outcome->result == analysis_outcome::kind::failed) {
        events_.analysis_failed(outcome->error.c_str());
    }
    const frame_settings settings = settings_locked_();
    if (!boxes_still_held(has_detection, last_detection_ts, frame.timestamp,
                          hold_time_ns(settings.hold_frames)))
        faces.clear();
    plan.faces = faces; // a copy into the plan's own storage
    settle_plan(plan, max_confidence, settings);
}

obs_source_frame *sync_pass::video(obs_source_frame *frame, const frame_settings &settings) {
    // The outcome lives here and is read under input_lock, so that lock is kept until the decision
    // has taken it (input_lock comes before the owner's lock).
    std::unique_lock input_guard(input_lock, std::defer_lock);
    const analysis_outcome *outcome = nullptr;
    if (due_now(settings, frame->timestamp)) {
        events_.analysis_started();
        try {
            input_guard.lock();
            const analysis_request request{settings.threshold, settings.analysis_height,
                                           settings.full_analysis_every, settings.generation};
            if (prepare_analysis(analysis, model_, *frame, request) && model_.session) {
                std::lock_guard guard(lock_); // a settings change waits for the inference only
                analyse_prepared(model_, analysis, frame->height, request, Ort::RunOptions{nullptr},
                                 sync_outcome);
                outcome = &sync_outcome;
            }
        } catch (const std::exception &e) {
            events_.analysis_failed(e.what());
        } catch (...) {
            events_.analysis_failed("unbekannter Fehler");
        }
    }
    std::unique_lock plan_guard(plan_lock, std::try_to_lock);
    frame_plan own_plan; // only when another thread masks with the kept one
    frame_plan &plan = plan_guard.owns_lock() ? sync_plan : own_plan;
    decide(*frame, outcome, plan);
    if (input_guard.owns_lock())
        input_guard.unlock();
    events_.before_masking(*frame, plan);
    events_.frame_masked(apply_plan(*frame, plan));
    return frame;
}

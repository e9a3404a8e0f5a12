#include "scheduling/sync_pass.hpp"

#include "scheduling/analysis_period.hpp"
#include "scheduling/clock_rule.hpp"
#include "scheduling/hold_rule.hpp"
#include "scheduling/tracking_rule.hpp"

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

// Whether the frame is due; advances the schedule when it is. A cut makes the frame due: the
// faces of the new shot are found on its first frame.
bool sync_pass::due_now(const frame_settings &settings, uint64_t timestamp, bool cut) {
    const uint64_t period = analysis_period_ns(settings.sample_fps);
    uint64_t next = next_analysis_ts.load();
    const uint64_t last = last_frame_ts_.exchange(timestamp);
    const bool jumped = clock_jumped(next != 0, next - period, last, timestamp);
    if (!jumped && !cut && !analysis_due(next != 0, next, timestamp))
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
void sync_pass::decide(const obs_source_frame &frame, const analysis_outcome *outcome,
                       const face_list *tracked_boxes, frame_plan &plan) {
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
    plan.faces = tracked_boxes ? *tracked_boxes : faces; // a copy into the plan's own storage
    settle_plan(plan, max_confidence, settings);
}

// With tracking on, moves the tracks to this frame; true when the frame is a cut. The tracker's
// lock is held from here until the frame's analysis has corrected it.
bool sync_pass::follow(const obs_source_frame &frame, const frame_settings &settings) {
    if (tracker_generation != settings.generation) {
        tracker.reset(); // the settings changed: the held boxes went, so do the tracks
        tracker_generation = settings.generation;
    }
    return tracker.follow(frame);
}

// The frame's analysis (if it found faces) corrects the tracks; their boxes are the frame's.
void sync_pass::track(const analysis_outcome *outcome, const frame_settings &settings) {
    if (outcome && outcome->result == analysis_outcome::kind::found) {
        detections_of(outcome->faces, outcome->weak_faces, detections);
        tracker.correct(detections, tracker_settings_of(settings));
    }
    tracker.boxes(tracked);
}

obs_source_frame *sync_pass::video(obs_source_frame *frame, const frame_settings &settings) {
    // The outcome lives here and is read under input_lock, so that lock is kept until the decision
    // has taken it (input_lock comes before the tracker's lock and the owner's lock).
    std::unique_lock input_guard(input_lock, std::defer_lock);
    std::unique_lock tracker_guard(tracker_lock, std::defer_lock);
    bool cut = false;
    if (settings.track_faces) {
        try {
            input_guard.lock();
            tracker_guard.lock();
            cut = follow(*frame, settings);
        } catch (const std::exception &e) {
            events_.pass_failed(e.what());
        }
    }
    const analysis_outcome *outcome = nullptr;
    if (due_now(settings, frame->timestamp, cut)) {
        events_.analysis_started();
        try {
            if (!input_guard.owns_lock())
                input_guard.lock();
            const analysis_request request{settings.threshold, settings.analysis_height,
                                           settings.full_analysis_every, settings.generation,
                                           weak_threshold_of(settings)};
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
    const face_list *tracked_boxes = nullptr;
    if (tracker_guard.owns_lock()) {
        try {
            track(outcome, settings);
            tracked_boxes = &tracked;
        } catch (const std::exception &e) {
            events_.pass_failed(e.what()); // the frame keeps the held boxes
        }
    }
    std::unique_lock plan_guard(plan_lock, std::try_to_lock);
    frame_plan own_plan; // only when another thread masks with the kept one
    frame_plan &plan = plan_guard.owns_lock() ? sync_plan : own_plan;
    decide(*frame, outcome, tracked_boxes, plan);
    if (tracker_guard.owns_lock())
        tracker_guard.unlock();
    if (input_guard.owns_lock())
        input_guard.unlock();
    events_.before_masking(*frame, plan);
    events_.frame_masked(apply_plan(*frame, plan));
    return frame;
}

#include "scheduling/background_pass.hpp"

#include "scheduling/box_choice.hpp"
#include "scheduling/hold_rule.hpp"
#include "scheduling/tracking_rule.hpp"

#include <exception>

void background_pass::start_afresh() {
    tracker_.reset();
    corrected_any_ = false;
}

// Moves the tracks to this frame, corrects them with an analysis that finished since the last
// frame, and keeps this frame's luma when it is submitted. A cut submits the frame out of turn
// when the worker is idle.
void background_pass::track(const obs_source_frame &frame, const frame_settings &settings) {
    const bool cut = tracker_.follow(frame);
    const std::span<const analysis_record> records = schedule_.records();
    if (!records.empty()) {
        const analysis_record &newest = records.back();
        if ((!corrected_any_ || newest.timestamp != corrected_ts_) && newest.has_detection &&
            newest.detection_ts == newest.timestamp) {
            detections_of(newest.faces, newest.weak_faces, detections_);
            tracker_.correct_late(detections_, newest.timestamp, tracker_settings_of(settings));
        }
        corrected_any_ = true;
        corrected_ts_ = newest.timestamp;
    }
    if (schedule_.idle() && (schedule_.due(frame.timestamp) || cut)) {
        schedule_.submit_copy(frame, settings);
        tracker_.keep_for_analysis(frame.timestamp);
    }
}

obs_source_frame *background_pass::video(obs_source_frame *frame, const frame_settings &settings) {
    const analysis_record *source = nullptr;
    frame_plan &plan = plan_;
    if (settings.track_faces)
        track(*frame, settings);
    else if (schedule_.idle() && schedule_.due(frame->timestamp))
        schedule_.submit_copy(*frame, settings);
    schedule_.keep_newest(3); // the newest two for the motion, and one before them
    boxes_beyond_analyses(schedule_.records(), *frame, hold_time_ns(settings.hold_frames), &source, scratch_,
                          plan.faces);
    if (settings.track_faces) {
        tracker_.boxes(tracked_);
        join_tracked(tracked_, scratch_, plan.faces);
    }
    settle_plan(plan, source ? source->max_confidence : 0.0f, settings);
    events_.before_masking(*frame, plan);
    try {
        events_.frame_masked(apply_plan(*frame, plan));
    } catch (const std::exception &e) {
        events_.mask_failed(e.what());
    }
    return frame;
}

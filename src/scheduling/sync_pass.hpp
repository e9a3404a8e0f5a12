// The sync mode: the frame thread analyses a due frame itself and masks every frame with the boxes
// held from the last analysis. It shares the analysis schedule (analysis_period.hpp), the hold rule
// (hold_rule.hpp) and the clock rule (clock_rule.hpp) with the threaded passes.
//
// Two steps: the analysis image is made outside the owner's lock; detection, storing the boxes and
// deciding the frame's plan (boxes held by the hold rule, the settings) happen in one section
// under it, so a settings update waits for a running inference and lands wholly before or wholly
// after a frame's decision. The frame is masked after that with its plan, without the lock.
#pragma once

#include "base/face_box.hpp"
#include "detector/analyse_frame.hpp"
#include "detector/face_model.hpp"
#include "scheduling/frame_plan.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/pass_events.hpp"
#include "tracking/face_tracker.hpp"

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class sync_pass {
  public:
    // The owner's model and events, the lock its settings updates take, and its settings as they
    // are under that lock. References only: the owner may make them after the pass.
    sync_pass(const face_model &model, pass_events &events, std::mutex &lock,
              std::function<frame_settings()> settings_locked);

    // filter_video in the sync mode: analyses the frame when due, then masks it; returns it.
    // Throws only when memory runs out for the overlay, after the faces are masked.
    obs_source_frame *video(obs_source_frame *frame, const frame_settings &settings);

    // A settings update, with the owner's lock held: the held boxes go, the next frame is analysed.
    void start_afresh();

    // The held boxes, from one analysis to the frames after it (under the owner's lock).
    face_list faces;
    // The timestamp of the frame of the last completed analysis; meaningful only with has_detection
    // (a frame may well carry timestamp 0).
    uint64_t last_detection_ts = 0;
    bool has_detection = false;
    float max_confidence = 0.0f;
    // The mark the next analysis waits for (0: none); read and advanced without the lock, reset
    // under it.
    std::atomic<uint64_t> next_analysis_ts{0};
    // The analysis buffers and cycle, kept between analyses; used only under input_lock, taken
    // before the owner's lock.
    std::mutex input_lock;
    analysis_state analysis;
    analysis_outcome sync_outcome; // the last analysis's, its face list's storage reused
    // The plan of the frame being masked, its storage kept from frame to frame. Held with
    // plan_lock while a frame is decided and masked; a frame thread that finds it taken (two
    // threads calling filter_video at once) makes a plan of its own.
    std::mutex plan_lock;
    frame_plan sync_plan;
    // With tracking on: the faces followed from frame to frame, corrected by each analysis. Taken
    // after input_lock and before the owner's lock; a settings update resets it through the
    // generation it was last used with.
    std::mutex tracker_lock;
    face_tracker tracker;
    uint64_t tracker_generation = 0;
    face_list tracked;    // the tracker's boxes for the frame being decided
    face_list detections; // an analysis's faces and weak faces, for the tracker

  private:
    bool due_now(const frame_settings &settings, uint64_t timestamp, bool cut);
    void rebase_hold_clock(uint64_t timestamp) noexcept;
    bool follow(const obs_source_frame &frame, const frame_settings &settings);
    void track(const analysis_outcome *outcome, const frame_settings &settings);
    void decide(const obs_source_frame &frame, const analysis_outcome *outcome,
                const face_list *tracked_boxes, frame_plan &plan);

    const face_model &model_;
    pass_events &events_;
    std::mutex &lock_;
    std::function<frame_settings()> settings_locked_;
    std::atomic<uint64_t> last_frame_ts_{0}; // of the frame before, for the clock rule
};

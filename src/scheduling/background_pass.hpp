// The background mode: every frame goes on at once, masked with the newest boxes widened by their
// motion up to the frame's time (with tracking: joined by the tracked boxes), while the worker analyses the
// due frames beside it. No frame is
// kept; the plan's storage is, from frame to frame. Called under threaded_passes' lock only.
#pragma once

#include "scheduling/analysis_schedule.hpp"
#include "scheduling/face_coverage.hpp"
#include "scheduling/frame_plan.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/pass_events.hpp"
#include "tracking/face_tracker.hpp"

#include <obs-module.h>

class background_pass {
  public:
    background_pass(analysis_schedule &schedule, pass_events &events)
        : schedule_(schedule), events_(events) {}

    // Masks the frame in place and returns it. Throws when the worker cannot be started; the frame
    // then goes on as it is.
    obs_source_frame *video(obs_source_frame *frame, const frame_settings &settings);
    // A flush: the tracks go with the analyses.
    void start_afresh();

  private:
    void track(const obs_source_frame &frame, const frame_settings &settings);

    analysis_schedule &schedule_;
    pass_events &events_;
    frame_plan plan_;
    coverage_scratch scratch_;
    // With tracking on: the faces followed from frame to frame; each finished analysis (of a frame
    // some frames back) is carried to the newest frame and corrects them.
    face_tracker tracker_;
    bool corrected_any_ = false;
    uint64_t corrected_ts_ = 0; // the analysed frame of the last correction
    face_list detections_;
    face_list tracked_;
};

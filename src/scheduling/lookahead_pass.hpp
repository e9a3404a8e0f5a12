// The lookahead mode: frames are kept back and each goes on, oldest first, once an analysis at or
// after it has finished, masked with the union of each face's boxes at the analyses around it.
//
// Bounds: a kept frame goes on at the latest when it has waited max_delay_ms since it arrived
// (counted one frame interval ahead, since a frame can only go on when the next one comes in),
// then with the newest boxes widened by their motion, or masked whole when no analysis has
// finished since the last flush. A kept frame more than a frame interval past max_delay_ms (the
// frame thread stalled, or frames came in faster than they could go on) is given back, not sent
// late; so at most max_delay_ms (and one frame) worth of frames is ever kept.
//
// Ownership: every kept frame is one entry of the ring (kept_ring.hpp), with its arrival, its plan
// and its state; the leading entries are in the mask thread's hands, which masks them in order with
// the plan decided for each and touches nothing else. Keeping no more frames than before allocates
// nothing. A kept frame leaves exactly once: returned to the host once masked, or given back on a
// flush, a removal or when it is overdue. Called under threaded_passes' lock only.
#pragma once

#include "scheduling/analysis_schedule.hpp"
#include "scheduling/face_coverage.hpp"
#include "scheduling/frame_plan.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/kept_ring.hpp"
#include "scheduling/lookahead_policy.hpp"
#include "scheduling/pass_events.hpp"
#include "scheduling/threading.hpp"
#include "tracking/face_tracker.hpp"

#include <obs-module.h>

#include <cstdint>
#include <vector>

class lookahead_pass {
  public:
    lookahead_pass(analysis_schedule &schedule, pass_events &events, threading mode, lookahead_policy policy);
    ~lookahead_pass(); // stops the mask thread; kept frames stay with their owner (see take_all())

    // Keeps the frame, which arrived at `now`. Throws when it cannot; the frame is then not kept.
    void keep(obs_source_frame *frame, uint64_t now);
    // After keep(): starts an analysis when one is due, hands the frames whose boxes are settled
    // to the mask thread and returns the oldest kept frame whose turn has come, masked; nullptr
    // when none has. `interval` is the time since the frame before the newest came in.
    obs_source_frame *advance(const frame_settings &settings, uint64_t now, uint64_t interval);
    // After a fault: the oldest kept frame as it is (once masked, if the mask thread has it).
    obs_source_frame *oldest_as_it_is();

    // The next kept frame, covered by an analysis, waiting for the worker as needed; nullptr when
    // none is kept. For file runs and tests.
    obs_source_frame *drain(const frame_settings &settings);

    // Every kept frame, oldest first, after the one being masked is done; the pass keeps nothing.
    std::vector<obs_source_frame *> take_all();
    // A flush: the tracks go with the analyses.
    void start_afresh() { tracker_.reset(); }
    // Lets the frame being masked finish and joins the mask thread.
    void stop();
    bool step_mask();

    // Whether the ring's entries agree with its counts (kept_ring::in_step). Checked by the stepped
    // tests after every step.
    bool in_step() const { return ring_.in_step(); }

    size_t held() const { return ring_.size(); }
    size_t peak_held() const { return ring_.peak_size(); }
    size_t peak_held_bytes() const { return peak_bytes_; }
    uint64_t estimated() const { return estimated_; }
    uint64_t overdue() const { return overdue_; }

  private:
    // What the idle worker analyses next, one of these by the policy (start_analysis_).
    using start_fn = void (lookahead_pass::*)(const frame_settings &settings);
    void start_live(const frame_settings &settings);
    void start_in_order(const frame_settings &settings);
    void hand_over_ready(const frame_settings &settings, uint64_t now, uint64_t interval);
    void mask(kept_entry &entry);
    void add_tracked(const obs_source_frame &frame, const frame_settings &settings, face_list &faces);
    obs_source_frame *next_out(const frame_settings &settings, uint64_t now, uint64_t interval);
    void wait_until_covered(uint64_t timestamp, const frame_settings &settings);
    bool submit_next_due(const frame_settings &settings);
    void submit_newest_unless_covered(const frame_settings &settings);

    analysis_schedule &schedule_;
    pass_events &events_;
    kept_ring ring_;
    coverage_scratch scratch_;
    // With tracking on: the faces followed through the frames in the order they are handed over,
    // corrected on each analysed frame; their boxes join the frame's.
    face_tracker tracker_;
    face_list detections_;
    face_list tracked_;
    const bool wait_for_coverage_; // lookahead_policy::wait_for_coverage
    const start_fn start_analysis_;
    size_t peak_bytes_ = 0;
    uint64_t estimated_ = 0;
    uint64_t overdue_ = 0;
};

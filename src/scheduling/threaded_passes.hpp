// The passes of the modes that analyse on a worker thread (lookahead and background), made on the
// first frame of either mode: the analysis schedule they share, and which of them a frame goes
// through. A change of mode, a settings update or a jump of the frames' clock starts afresh: the
// results still running are dropped and every kept frame goes back to the host once.
//
// Threads: the frame thread calls video(); file runs and tests call drain(); the host calls
// remove(). One lock orders them; neither the worker nor the mask thread ever takes it.
#pragma once

#include "detector/face_model.hpp"
#include "scheduling/analysis_schedule.hpp"
#include "scheduling/background_pass.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/lookahead_pass.hpp"
#include "scheduling/lookahead_policy.hpp"
#include "scheduling/pass_clock.hpp"
#include "scheduling/pass_events.hpp"
#include "scheduling/threading.hpp"

#include <obs-module.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct pass_options {
    threading mode = threading::own_threads;
    pass_clock clock = steady_pass_clock(); // when frames arrive
    lookahead_policy policy = lookahead_policy::live;
};

class threaded_passes final : private pass_events {
  public:
    using give_back_fn = std::function<void(obs_source_frame *)>;

    threaded_passes(const face_model &model, pass_events &events, pass_options options = {});
    ~threaded_passes() override; // stops both threads; kept frames are not given back (see remove())
    threaded_passes(const threaded_passes &) = delete;
    threaded_passes &operator=(const threaded_passes &) = delete;

    // filter_video in the lookahead or background mode; in the sync mode it only gives back what
    // an earlier mode kept and returns the frame.
    obs_source_frame *video(obs_source_frame *frame, const frame_settings &settings);

    // filter_remove: stops the worker and the mask thread, then gives every kept frame back, oldest
    // first, to the parent (or where set_give_back() says).
    void remove(const give_back_fn &to_parent);

    // For file runs and tests: the next kept frame, covered by an analysis, waiting for the worker
    // as needed; nullptr when none is kept.
    obs_source_frame *drain();
    // Where kept frames go back to instead of the owner's give_back (the runner and tests own
    // their frames).
    void set_give_back(give_back_fn give_back);

    // Stepped passes (tests): run the submitted analysis, or the next frame's masking, here.
    bool step_worker();
    bool step_mask();
    // Stepped passes (tests): whether the lookahead pass's structures agree (lookahead_pass::in_step).
    bool lookahead_in_step();

    // What the passes hold and did, for the runner, the benchmark and tests.
    struct figures {
        size_t held = 0;
        size_t peak_held = 0;
        size_t peak_held_bytes = 0;
        uint64_t analyses = 0;  // finished, in the current and earlier epochs
        uint64_t estimated = 0; // frames that went on at the longest delay without a covering analysis
        uint64_t overdue = 0;   // kept frames given back after waiting longer than the longest delay
        bool worker_priority_lowered = false;
    };
    figures read_figures();

  private:
    void follow_settings(const frame_settings &settings, uint64_t timestamp, uint64_t now);
    void flush();
    // pass_events: forwarded to the owner's, but for give_back when set_give_back() was used.
    void analysis_started() noexcept override { events_.analysis_started(); }
    void analysis_succeeded() noexcept override { events_.analysis_succeeded(); }
    void analysis_failed(const char *message) noexcept override { events_.analysis_failed(message); }
    void give_back(obs_source_frame *frame) noexcept override;
    void before_masking(const obs_source_frame &frame, const frame_plan &plan) noexcept override {
        events_.before_masking(frame, plan);
    }
    void frame_masked(const masking_count &count) noexcept override { events_.frame_masked(count); }
    void mask_failed(const char *message) noexcept override { events_.mask_failed(message); }
    void pass_failed(const char *message) noexcept override { events_.pass_failed(message); }

    pass_events &events_;
    const pass_clock clock_;
    std::mutex lock_;
    give_back_fn give_back_;
    analysis_schedule schedule_;
    lookahead_pass lookahead_;
    background_pass background_;
    frame_settings settings_; // of the newest frame
    bool have_input_ = false;
    uint64_t last_input_ts_ = 0;
    uint64_t last_arrival_ = 0;
    uint64_t last_interval_ = 0;    // between the last two frames that came in
    uint64_t arrival_interval_ = 0; // what the next frame is expected to take
};

// The frame pass of the lookahead and background modes (analysis_mode 1 and 2): detection runs
// on a worker thread of the instance, and the frame thread never waits for it.
//
// Lookahead keeps the frames the host lends and hands each one on, oldest first, once an analysis
// at or after its timestamp has finished, blurred with the union of each face's boxes at the
// analyses before and after it; a frame kept max_delay_ms goes on with the newest boxes widened by
// their motion. The blurring of kept frames runs on a thread of its own (frame_masker), so the
// frame thread only decides the boxes and hands frames on. Background lets every frame pass at once, blurred
// with the newest boxes widened by their motion times their age. In both the worker analyses a copy of a due
// frame's planes, so no kept frame is ever read by two threads.
#pragma once

#include "base/face_box.hpp"
#include "pixels/frame_copy.hpp"
#include "scheduling/analysis_worker.hpp"
#include "scheduling/frame_queue.hpp"
#include "scheduling/mask_thread.hpp"

#include <obs-module.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct filter_instance;
class async_pass;

// The instance's pass of modes 1 and 2, made on first use (by the frame thread, or by a file run
// before its first frame). Throws what making it throws.
async_pass &async_pass_of(filter_instance &instance);

// One finished analysis as the frames around it see it.
struct analysis_record {
    uint64_t timestamp = 0; // of the analysed frame
    face_list faces;        // frame pixels; a failed or skipped analysis carries the previous boxes
    bool has_detection = false;
    uint64_t detection_ts = 0; // when `faces` were found
    float max_confidence = 0.0f;
};

class async_pass {
  public:
    // Gives a kept frame back to the host. The default gives it to the filter's parent source
    // and drops it when there is none (frames of the runner and tests belong to their caller).
    using give_back_fn = std::function<void(obs_source_frame *)>;

    explicit async_pass(filter_instance &instance);
    ~async_pass(); // stops the worker; frames still kept are not given back (see remove())
    async_pass(const async_pass &) = delete;
    async_pass &operator=(const async_pass &) = delete;

    // filter_video in mode 1 or 2 (mode 0 only flushes what an earlier mode kept and returns).
    obs_source_frame *video(obs_source_frame *frame, int32_t mode);

    // filter_remove: stops the worker (it holds no kept frame, but the session must not run on
    // into a removed filter), then gives every kept frame back to `parent`.
    void remove(obs_source_t *parent);

    // For file runs and tests: the next kept frame, covered by an analysis, waiting for the worker
    // as needed; nullptr when none is kept.
    obs_source_frame *drain();
    // For file runs: a frame that reaches max_delay_ms waits for its analysis instead of going on
    // with estimated boxes, so a file gets the same coverage however slow the analysis is.
    void wait_instead_of_estimating(bool wait);
    void set_give_back(give_back_fn give_back);

    // What the pass holds and did, for the runner, the benchmark and tests.
    struct figures {
        size_t held = 0;
        size_t peak_held = 0;
        size_t peak_held_bytes = 0;
        uint64_t analyses = 0;  // finished, in the current and earlier epochs
        uint64_t estimated = 0; // frames that went on after max_delay_ms with estimated boxes
        bool worker_priority_lowered = false;
    };
    figures read_figures();

  private:
    void follow_settings(int32_t mode, uint64_t timestamp);
    void flush();
    void give_back(obs_source_frame *frame);
    void collect();
    void submit(const obs_source_frame &frame);
    void submit_copy(const obs_source_frame &frame);
    bool due(uint64_t timestamp) const;
    bool covered(const obs_source_frame &frame) const;
    void hand_over_ready(uint64_t newest_ts);
    obs_source_frame *take_masked();
    void output(const obs_source_frame &frame, const face_list &faces,
                const analysis_record *source) noexcept;
    obs_source_frame *oldest_as_it_is();
    face_list estimated_boxes(const obs_source_frame &frame, const analysis_record **source) const;
    void wait_and_collect();
    void submit_newest_unless_covered();
    bool submit_next_due();

    filter_instance &instance_;
    std::mutex lock_; // the frame thread's steps, remove() and drain(); never held by the worker
    std::unique_ptr<analysis_worker> worker_;
    // Masks the kept frames of mode 1; the first handed_ frames of held_ are in its hands.
    std::unique_ptr<frame_masker> masker_;
    size_t handed_ = 0;
    give_back_fn give_back_;
    int32_t mode_ = 0;
    uint64_t generation_ = 0; // settings generation the state belongs to
    uint64_t epoch_ = 0;      // flushes so far: results of an earlier epoch are dropped
    frame_queue held_;
    std::deque<analysis_record> records_; // finished analyses, oldest first
    bool have_mark_ = false;
    uint64_t next_mark_ = 0;
    bool have_submitted_ = false;
    uint64_t last_submitted_ts_ = 0;
    bool have_input_ = false;
    uint64_t last_input_ts_ = 0;
    uint64_t input_interval_ns_ = 0; // between the last two frames that came in
    float threshold_ = 0.0f;         // read when the settings generation changes
    frame_copy copy_;                // the due frame's planes, read by the worker
    bool wait_for_coverage_ = false;
    size_t peak_bytes_ = 0;
    uint64_t analyses_ = 0;
    uint64_t estimated_ = 0;
};

// When the lookahead and background modes analyse, and what their analyses found: one worker
// thread, the copy of the frame it reads, the marks of the analysis rate and the finished analyses
// of the current epoch, oldest first.
//
// Owned and called by the frame thread only (under threaded_passes' lock); the worker reads the
// copy and the model, nothing else, and its result is taken here on a later call.
#pragma once

#include "base/face_box.hpp"
#include "detector/face_model.hpp"
#include "pixels/frame_copy.hpp"
#include "scheduling/analysis_worker.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/pass_events.hpp"
#include "scheduling/threading.hpp"

#include <obs-module.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// One finished analysis as the frames around it see it.
struct analysis_record {
    uint64_t timestamp = 0; // of the analysed frame
    face_list faces;        // frame pixels; a failed or skipped analysis carries the previous boxes
    face_list weak_faces;   // found below the threshold (when tracking asked for them); not carried
    bool has_detection = false;
    uint64_t detection_ts = 0; // when `faces` were found
    float max_confidence = 0.0f;
};

class analysis_schedule {
  public:
    analysis_schedule(const face_model &model, pass_events &events, threading mode);
    ~analysis_schedule(); // stops the worker
    analysis_schedule(const analysis_schedule &) = delete;
    analysis_schedule &operator=(const analysis_schedule &) = delete;

    // Forgets every analysis and mark; a result still running is dropped when it comes in.
    void start_afresh();
    // Takes the worker's finished result, if any, into the records.
    void collect();
    // Whether a frame is due for analysis at the set rate (and newer than the last one submitted).
    bool due(uint64_t timestamp) const;
    bool idle() const;
    bool submitted_since_start() const { return have_submitted_; }
    uint64_t last_submitted() const { return last_submitted_ts_; }
    // Copies the frame's planes and hands the copy to the worker; only while idle. Throws when no
    // thread can be made (the next due frame retries).
    void submit_copy(const obs_source_frame &frame, const frame_settings &settings);
    // Waits for the running analysis, if any, and takes its result.
    void wait_and_collect();
    // Whether an analysis at or after the timestamp is in.
    bool covered(uint64_t timestamp) const {
        return record_count_ > 0 && records_[record_count_ - 1].timestamp >= timestamp;
    }

    // Oldest first; valid until the next call that changes them.
    std::span<const analysis_record> records() const { return {records_.data(), record_count_}; }
    // Keeps the newest `count` records.
    void keep_newest(size_t count);
    // Drops records that no frame at or after `next_ts` needs: the newest at or before it and the
    // one before that stay, and at least three.
    void prune_before(uint64_t next_ts);

    // Stops the worker: no frame copy is read once this returns.
    void stop();
    // Stepped (tests): runs the submitted analysis on the calling thread.
    bool step_worker();

    uint64_t analyses() const { return analyses_; }
    bool worker_priority_lowered() const;

  private:
    const face_model &model_;
    pass_events &events_;
    const threading mode_;
    analysis_state state_; // the worker's buffers and cycle; declared first so it goes last
    std::unique_ptr<analysis_worker> worker_;
    void drop_oldest(size_t count);

    uint64_t epoch_ = 0; // start_afresh() calls: results of an earlier epoch are dropped
    // The records are the first record_count_ elements; the ones after them are dropped records
    // kept for their storage (their face lists), so that a steady run of analyses allocates none.
    std::vector<analysis_record> records_;
    size_t record_count_ = 0;
    analysis_worker::result finished_; // the worker's last result, taken in exchange for its storage
    bool have_mark_ = false;
    uint64_t next_mark_ = 0;
    bool have_submitted_ = false;
    uint64_t last_submitted_ts_ = 0;
    frame_copy copy_; // the submitted frame's planes, read by the worker
    uint64_t analyses_ = 0;
};

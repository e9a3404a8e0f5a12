#include "scheduling/analysis_schedule.hpp"

#include "scheduling/analysis_period.hpp"
#include "scheduling/tracking_rule.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

analysis_schedule::analysis_schedule(const face_model &model, pass_events &events, threading mode)
    : model_(model), events_(events), mode_(mode) {}

analysis_schedule::~analysis_schedule() {
    stop();
}

void analysis_schedule::start_afresh() {
    ++epoch_;
    record_count_ = 0;
    have_mark_ = false;
    have_submitted_ = false;
}

void analysis_schedule::collect() {
    if (!worker_)
        return;
    if (!worker_->take_result(finished_) || finished_.done.epoch != epoch_)
        return; // nothing, or an analysis of frames a flush gave back
    ++analyses_;

    if (record_count_ == records_.size())
        records_.emplace_back(); // more records than ever before
    analysis_record &record = records_[record_count_];
    if (record_count_ > 0)
        record = records_[record_count_ - 1]; // failed and skipped analyses carry the boxes on, as in mode 0
    else {                                    // as a new record, but keeping the face list's storage
        record.faces.clear();
        record.has_detection = false;
        record.detection_ts = 0;
        record.max_confidence = 0.0f;
    }
    record.timestamp = finished_.done.timestamp;
    record.weak_faces.clear(); // weak faces are never carried to a later analysis
    analysis_outcome &outcome = finished_.outcome;
    if (outcome.result == analysis_outcome::kind::found) {
        record.faces.swap(outcome.faces); // the record's old storage goes to the next analysis
        record.weak_faces.swap(outcome.weak_faces);
        record.has_detection = true;
        record.detection_ts = finished_.done.timestamp;
        record.max_confidence = outcome.max_confidence;
        events_.analysis_succeeded();
    } else if (outcome.result == analysis_outcome::kind::failed) {
        events_.analysis_failed(outcome.error.c_str());
    }
    ++record_count_;
}

bool analysis_schedule::due(uint64_t timestamp) const {
    return analysis_due(have_mark_, next_mark_, timestamp) &&
           (!have_submitted_ || timestamp > last_submitted_ts_);
}

bool analysis_schedule::idle() const {
    return !worker_ || !worker_->busy();
}

// The worker reads a copy of the frame's planes, never a kept frame: a kept frame can then go on
// (masked in place) whenever it is due, also while its analysis still runs.
void analysis_schedule::submit_copy(const obs_source_frame &frame, const frame_settings &settings) {
    if (!worker_) {
        const face_model &model = model_;
        analysis_state &state = state_;
        worker_ = std::make_unique<analysis_worker>(
            [&model, &state](const obs_source_frame &f, const analysis_request &request,
                             const Ort::RunOptions &options, analysis_outcome &out) {
                analyse_frame(model, state, f, request, options, out);
            },
            mode_);
    }
    if (worker_->busy())
        return;
    copy_.assign(frame); // the worker is idle: nobody reads the copy now
    const analysis_request request{settings.threshold, settings.analysis_height, settings.full_analysis_every,
                                   epoch_, weak_threshold_of(settings)};
    if (!worker_->submit({&copy_.frame(), frame.timestamp, epoch_, request}))
        return;
    events_.analysis_started();
    next_mark_ = frame.timestamp + analysis_period_ns(settings.sample_fps);
    have_mark_ = true;
    have_submitted_ = true;
    last_submitted_ts_ = frame.timestamp;
}

void analysis_schedule::wait_and_collect() {
    if (worker_ && worker_->busy()) {
        worker_->wait_until_done();
        collect();
    }
}

// The oldest records go to the end of the storage, past the records, in one rotation (elements
// are swapped, face lists and all, so nothing is allocated).
void analysis_schedule::drop_oldest(size_t count) {
    if (count == 0)
        return;
    const auto first = records_.begin();
    std::rotate(first, first + static_cast<std::ptrdiff_t>(count),
                first + static_cast<std::ptrdiff_t>(record_count_));
    record_count_ -= count;
}

void analysis_schedule::keep_newest(size_t count) {
    if (record_count_ > count)
        drop_oldest(record_count_ - count);
}

void analysis_schedule::prune_before(uint64_t next_ts) {
    size_t drop = 0;
    while (record_count_ - drop > 3 && records_[drop + 2].timestamp <= next_ts)
        ++drop;
    drop_oldest(drop);
}

void analysis_schedule::stop() {
    if (worker_)
        worker_->stop(); // a running Run ends early; the copy is not read after this
}

bool analysis_schedule::step_worker() {
    return worker_ && worker_->run_queued();
}

bool analysis_schedule::worker_priority_lowered() const {
    return worker_ && worker_->priority_lowered();
}

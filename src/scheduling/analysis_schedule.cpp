#include "scheduling/analysis_schedule.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr uint64_t one_second_ns = 1'000'000'000ULL;

} // namespace

analysis_schedule::analysis_schedule(const face_model &model, pass_events &events, threading mode)
    : model_(model), events_(events), mode_(mode) {}

analysis_schedule::~analysis_schedule() {
    stop();
}

void analysis_schedule::start_afresh() {
    ++epoch_;
    records_.clear();
    have_mark_ = false;
    have_submitted_ = false;
}

void analysis_schedule::collect() {
    if (!worker_)
        return;
    std::optional<analysis_worker::result> finished = worker_->take_result();
    if (!finished || finished->done.epoch != epoch_)
        return; // nothing, or an analysis of frames a flush gave back
    ++analyses_;

    analysis_record record;
    if (!records_.empty())
        record = records_.back(); // failed and skipped analyses carry the boxes on, as in mode 0
    record.timestamp = finished->done.timestamp;
    analysis_outcome &outcome = finished->outcome;
    if (outcome.result == analysis_outcome::kind::found) {
        record.faces = std::move(outcome.faces);
        record.has_detection = true;
        record.detection_ts = finished->done.timestamp;
        record.max_confidence = outcome.max_confidence;
        events_.analysis_succeeded();
    } else if (outcome.result == analysis_outcome::kind::failed) {
        events_.analysis_failed(outcome.error.c_str());
    }
    records_.push_back(std::move(record));
}

bool analysis_schedule::due(uint64_t timestamp) const {
    return (!have_mark_ || timestamp >= next_mark_) && (!have_submitted_ || timestamp > last_submitted_ts_);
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
                             const Ort::RunOptions &options) {
                return analyse_frame(model, state, f, request, options);
            },
            mode_);
    }
    if (worker_->busy())
        return;
    copy_.assign(frame); // the worker is idle: nobody reads the copy now
    const analysis_request request{settings.threshold, settings.analysis_height, settings.full_analysis_every,
                                   epoch_};
    if (!worker_->submit({&copy_.frame(), frame.timestamp, epoch_, request}))
        return;
    events_.analysis_started();
    next_mark_ = frame.timestamp + one_second_ns / static_cast<uint64_t>(std::max(settings.sample_fps, 1));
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

void analysis_schedule::keep_newest(size_t count) {
    while (records_.size() > count)
        records_.pop_front();
}

void analysis_schedule::prune_before(uint64_t next_ts) {
    while (records_.size() > 3 && records_[2].timestamp <= next_ts)
        records_.pop_front();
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

#include "scheduling/async_pass.hpp"

#include "base/log_prefix.hpp"
#include "plugin/filter_instance.hpp"
#include "scheduling/face_coverage.hpp"
#include "scheduling/frame_pass.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace {

constexpr uint64_t one_second_ns = 1'000'000'000ULL;
constexpr uint64_t one_ms_ns = 1'000'000ULL;
constexpr uint64_t hold_frame_ns = 33'333'333ULL; // one frame at 30 frames per second

// How fast a face may move, in pixels per second: across the whole frame in half a second. It
// bounds how far apart two analyses' boxes of one face may lie, and how far a face seen by one
// analysis only is taken to have moved.
double unknown_face_speed(const obs_source_frame &frame) {
    return 2.0 * static_cast<double>(frame.width);
}

frame_extent extent_of(const obs_source_frame &frame) {
    return {static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)};
}

// The hold rule of the frame pass: boxes older than the hold time no longer count.
bool still_held(const analysis_record &record, uint64_t timestamp, uint64_t hold_ns) {
    return !record.has_detection || timestamp <= record.detection_ts ||
           timestamp - record.detection_ts <= hold_ns;
}

void report_estimated(uint64_t count, int32_t max_delay_ms) noexcept {
    if ((count & (count - 1)) == 0) // 1st, 2nd, 4th, 8th, ... frame
        blog(LOG_WARNING,
             NEBULIX_LOG_PREFIX "Vorausschau: %llu. Bild ohne fertige Analyse nach %d ms mit geschätzten "
                                "Boxen ausgegeben",
             static_cast<unsigned long long>(count), max_delay_ms);
}

void report_pass_error(const char *message) noexcept {
    static std::atomic<uint64_t> count{0};
    const uint64_t n = ++count;
    if ((n & (n - 1)) == 0)
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "Fehler im Analyse-Thread-Betrieb (%llu. Mal): %s",
             static_cast<unsigned long long>(n), message);
}

} // namespace

async_pass &async_pass_of(filter_instance &instance) {
    if (!instance.async)
        instance.async = std::make_unique<async_pass>(instance);
    return *instance.async;
}

async_pass::async_pass(filter_instance &instance) : instance_(instance) {}

async_pass::~async_pass() {
    if (worker_)
        worker_->stop();
    if (masker_)
        masker_->stop(); // its work uses this pass and the instance
}

void async_pass::set_give_back(give_back_fn give_back) {
    std::lock_guard guard(lock_);
    give_back_ = std::move(give_back);
}

void async_pass::wait_instead_of_estimating(bool wait) {
    std::lock_guard guard(lock_);
    wait_for_coverage_ = wait;
}

void async_pass::give_back(obs_source_frame *frame) {
    if (give_back_) {
        give_back_(frame);
        return;
    }
    obs_source_t *parent = instance_.source ? obs_filter_get_parent(instance_.source) : nullptr;
    if (parent)
        obs_source_release_frame(parent, frame); // on the frame thread: libobs's lock is recursive
}

void async_pass::flush() {
    ++epoch_;
    records_.clear();
    have_mark_ = false;
    have_submitted_ = false;
    if (masker_)
        masker_->withdraw_all(); // waits for the one frame being blurred, if any; they are all in held_
    handed_ = 0;
    for (obs_source_frame *frame : held_.take_all())
        give_back(frame); // the worker reads only its copy
}

void async_pass::follow_settings(int32_t mode, uint64_t timestamp) {
    const uint64_t generation = instance_.settings_generation.load();
    const bool jumped =
        have_input_ && (timestamp < last_input_ts_ || timestamp - last_input_ts_ > one_second_ns);
    if (mode != mode_ || generation != generation_ || jumped)
        flush();
    if (generation != generation_ || !have_input_) {
        // Read here, not per analysis: the instance lock is also held while a kept frame is blurred.
        std::lock_guard guard(instance_.lock);
        threshold_ = instance_.threshold;
    }
    mode_ = mode;
    generation_ = generation;
    input_interval_ns_ =
        have_input_ && !jumped && timestamp > last_input_ts_ ? timestamp - last_input_ts_ : 0;
    have_input_ = true;
    last_input_ts_ = timestamp;
}

void async_pass::collect() {
    if (!worker_)
        return;
    std::optional<analysis_worker::result> finished = worker_->take_result();
    if (!finished)
        return;
    if (finished->done.epoch != epoch_)
        return; // belongs to frames given back by a flush
    ++analyses_;

    analysis_record record;
    if (!records_.empty())
        record = records_.back(); // failed and skipped analyses carry the boxes on, as in mode 0
    record.timestamp = finished->done.timestamp;
    const analysis_outcome &outcome = finished->outcome;
    if (outcome.result == analysis_outcome::kind::found) {
        record.faces = outcome.faces;
        record.has_detection = true;
        record.detection_ts = finished->done.timestamp;
        record.max_confidence = outcome.max_confidence;
        note_analysis_success(instance_);
    } else if (outcome.result == analysis_outcome::kind::failed) {
        report_analysis_error(instance_, outcome.error.c_str());
    }
    records_.push_back(std::move(record));
}

bool async_pass::due(uint64_t timestamp) const {
    return (!have_mark_ || timestamp >= next_mark_) && (!have_submitted_ || timestamp > last_submitted_ts_);
}

void async_pass::submit(const obs_source_frame &frame) {
    if (!worker_) {
        // Throws when no thread can be made; the caller reports it and the next due frame retries.
        filter_instance &instance = instance_;
        worker_ = std::make_unique<analysis_worker>([&instance](const obs_source_frame &f,
                                                                const analysis_request &request,
                                                                const Ort::RunOptions &options) {
            return analyse_off_thread(instance, f, request, options);
        });
    }
    analysis_request request;
    request.threshold = threshold_;
    request.analysis_height = instance_.analysis_height.load();
    if (!worker_->submit({&frame, frame.timestamp, epoch_, request}))
        return;
    instance_.analyses_run.fetch_add(1);
    const int32_t fps = std::max(instance_.sample_fps.load(), 1);
    next_mark_ = frame.timestamp + one_second_ns / static_cast<uint64_t>(fps);
    have_mark_ = true;
    have_submitted_ = true;
    last_submitted_ts_ = frame.timestamp;
}

// The worker reads a copy of the frame's planes, never a kept frame: a kept frame can then go on
// (blurred in place) whenever it is due, also while its analysis still runs, so the longest delay
// holds however slow the analysis is, and so does the memory of the kept frames.
void async_pass::submit_copy(const obs_source_frame &frame) {
    copy_.assign(frame); // only while the worker is idle: nobody reads the copy now
    submit(copy_.frame());
}

bool async_pass::covered(const obs_source_frame &frame) const {
    return !records_.empty() && records_.back().timestamp >= frame.timestamp;
}

face_list async_pass::estimated_boxes(const obs_source_frame &frame, const analysis_record **source) const {
    const uint64_t timestamp = frame.timestamp;
    *source = records_.empty() ? nullptr : &records_.back();
    if (records_.empty())
        return {};
    const uint64_t hold_ns = static_cast<uint64_t>(instance_.hold_frames.load()) * hold_frame_ns;
    const analysis_record &newest = records_.back();
    if (!still_held(newest, timestamp, hold_ns))
        return {};
    const face_list none;
    if (records_.size() < 2)
        return widened_by_motion(none, 0, newest.faces, newest.timestamp, timestamp,
                                 unknown_face_speed(frame));
    const analysis_record &previous = records_[records_.size() - 2];
    const face_list &previous_faces = still_held(previous, timestamp, hold_ns) ? previous.faces : none;
    const analysis_record *earlier = records_.size() >= 3 ? &records_[records_.size() - 3] : nullptr;
    return boxes_beyond({earlier ? earlier->faces : none, earlier ? earlier->timestamp : 0},
                        {previous_faces, previous.timestamp}, {newest.faces, newest.timestamp}, timestamp,
                        unknown_face_speed(frame));
}

void async_pass::output(const obs_source_frame &frame, const face_list &faces,
                        const analysis_record *source) noexcept {
    try {
        std::lock_guard guard(instance_.lock);
        instance_.faces = faces;
        instance_.has_detection = source && source->has_detection;
        instance_.last_detection_ts = instance_.has_detection ? source->detection_ts : 0;
        if (source)
            instance_.max_confidence = source->max_confidence;
    } catch (const std::exception &e) {
        report_pass_error(e.what());
    }
    blur_and_draw(instance_, frame, instance_.sample_fps.load());
}

// Hands the kept frames whose boxes are settled to the masker, oldest first: those an analysis at
// or after them covers, and those that have waited max_delay_ms. A frame handed over goes on one
// call later at the earliest, so the wait counts one frame interval ahead.
void async_pass::hand_over_ready(uint64_t newest_ts) {
    const uint64_t max_delay_ns =
        static_cast<uint64_t>(std::max(instance_.max_delay_ms.load(), 0)) * one_ms_ns;
    const uint64_t hold_ns = static_cast<uint64_t>(instance_.hold_frames.load()) * hold_frame_ns;
    while (handed_ < held_.size()) {
        obs_source_frame *frame = held_.at(handed_);
        const uint64_t ts = frame->timestamp;
        // Until the first analysis since the last flush is in there are no boxes to estimate from:
        // frames wait for it, as the frame pass of mode 0 analyses its first frame before it goes on.
        const bool first_pending = records_.empty() && worker_ && worker_->busy();
        const bool late = newest_ts >= ts &&
                          newest_ts - ts >= max_delay_ns - std::min(input_interval_ns_, max_delay_ns) &&
                          !first_pending;
        if (!covered(*frame) && late && wait_for_coverage_) {
            wait_and_collect();
            while (!covered(*frame) && submit_next_due())
                wait_and_collect();
            if (!covered(*frame))
                submit_newest_unless_covered();
        }
        if (!covered(*frame) && !late)
            return;

        face_list faces;
        const analysis_record *source = nullptr;
        const bool estimated = !covered(*frame);
        if (!estimated) {
            const auto after = std::find_if(records_.begin(), records_.end(),
                                            [ts](const analysis_record &r) { return r.timestamp >= ts; });
            source = &*after;
            // The analysis at or after the frame, the one before it and the one before that, each
            // without boxes the hold rule has let go (nothing where there is no such analysis).
            const face_list none;
            const auto held_faces = [&](const analysis_record *r) -> const face_list & {
                return r && still_held(*r, ts, hold_ns) ? r->faces : none;
            };
            const analysis_record *before = after != records_.begin() ? &*std::prev(after) : nullptr;
            const analysis_record *earlier =
                before && std::prev(after) != records_.begin() ? &*std::prev(after, 2) : nullptr;
            const timed_faces earlier_timed{earlier ? earlier->faces : none,
                                            earlier ? earlier->timestamp : 0};
            const timed_faces before_timed{held_faces(before), before ? before->timestamp : 0};
            if (after->timestamp == ts) // its own analysis, and what that one may have missed
                faces = boxes_at_analysis(earlier_timed, before_timed, {held_faces(&*after), ts},
                                          unknown_face_speed(*frame), extent_of(*frame));
            else
                faces = covering_boxes(earlier_timed, before_timed, {held_faces(&*after), after->timestamp},
                                       ts, unknown_face_speed(*frame), extent_of(*frame));
        } else {
            faces = estimated_boxes(*frame, &source);
        }

        std::optional<analysis_record> source_copy;
        if (source)
            source_copy = *source;
        if (!masker_)
            masker_ = std::make_unique<frame_masker>();
        masker_->hand(frame, [this, frame, faces = std::move(faces), source_copy = std::move(source_copy)] {
            output(*frame, faces, source_copy ? &*source_copy : nullptr);
        });
        ++handed_;
        if (estimated) {
            ++estimated_;
            instance_.estimated_frames.store(estimated_);
            report_estimated(estimated_, instance_.max_delay_ms.load());
        }

        // Keep the newest analysis at or before the next frame still to hand over and the one
        // before it (for the motion of a face that the next analysis misses), and at least three.
        const uint64_t next_ts = handed_ < held_.size() ? held_.at(handed_)->timestamp : UINT64_MAX;
        while (records_.size() > 3 && records_[2].timestamp <= next_ts)
            records_.pop_front();
    }
}

// The oldest kept frame, once the masker is done with it.
obs_source_frame *async_pass::take_masked() {
    if (!masker_ || handed_ == 0)
        return nullptr;
    obs_source_frame *frame = masker_->take_done_front();
    if (!frame)
        return nullptr;
    held_.pop_front(); // the same frame: both keep the order frames came in
    --handed_;
    return frame;
}

// For file runs: analyses the first kept frame the schedule makes due, in timestamp order, since
// a file run has time for every analysis a live source would have to skip. False when none is due.
bool async_pass::submit_next_due() {
    for (size_t i = handed_; i < held_.size(); ++i)
        if (due(held_.at(i)->timestamp)) {
            submit_copy(*held_.at(i));
            return true;
        }
    return false;
}

// Analyses the newest kept frame out of schedule, when it is still to be handed over, no analysis
// covers it and it has not been analysed yet, and waits for it: afterwards every kept frame is
// covered.
void async_pass::submit_newest_unless_covered() {
    const obs_source_frame *newest = held_.back();
    if (handed_ >= held_.size() || !newest || covered(*newest))
        return;
    if (have_submitted_ && last_submitted_ts_ >= newest->timestamp)
        return;
    submit_copy(*newest);
    wait_and_collect();
}

void async_pass::wait_and_collect() {
    if (worker_ && worker_->busy()) {
        worker_->wait_until_done();
        collect();
    }
}

obs_source_frame *async_pass::video(obs_source_frame *frame, int32_t mode) {
    std::lock_guard guard(lock_);
    try {
        follow_settings(mode, frame->timestamp);
        collect();
    } catch (const std::exception &e) {
        report_pass_error(e.what());
    }
    if (mode == 1) {
        try {
            held_.push(frame);
        } catch (const std::exception &e) {
            report_pass_error(e.what());
            return frame; // not kept: it goes on as it is
        }
        try {
            peak_bytes_ = std::max(peak_bytes_, held_.pixel_bytes());
            if (worker_ == nullptr || !worker_->busy()) {
                if (wait_for_coverage_)
                    submit_next_due();
                else if (!have_submitted_)
                    // The first since a flush: the oldest kept frame, so that every kept frame has an
                    // analysis at or before it and a face that leaves before the next one is seen.
                    submit_copy(*held_.at(handed_));
                else if (due(frame->timestamp))
                    submit_copy(
                        *frame); // live: the newest due frame, skipping those it could not keep up with
            }
            hand_over_ready(frame->timestamp);
            return take_masked();
        } catch (const std::exception &e) {
            // Nothing may pile up: the oldest frame goes on as it is, as after a failed blur.
            report_pass_error(e.what());
            return oldest_as_it_is();
        }
    }
    if (mode == 2) {
        try {
            if ((worker_ == nullptr || !worker_->busy()) && due(frame->timestamp))
                submit_copy(*frame);
            while (records_.size() > 3) // the newest two for the motion, and one before them
                records_.pop_front();
            const analysis_record *source = nullptr;
            const face_list faces = estimated_boxes(*frame, &source);
            output(*frame, faces, source);
        } catch (const std::exception &e) {
            report_pass_error(e.what());
        }
    }
    return frame;
}

obs_source_frame *async_pass::oldest_as_it_is() {
    if (handed_ > 0)
        return take_masked(); // the masker has it: it goes on once blurred
    return held_.pop_front();
}

obs_source_frame *async_pass::drain() {
    std::lock_guard guard(lock_);
    if (held_.empty())
        return nullptr;
    if (handed_ == 0) {
        wait_and_collect();
        if (!wait_for_coverage_) // a file run analyses the due frames in order on the way
            submit_newest_unless_covered();
        // Whatever no analysis covers (one that could not run) goes on with the newest boxes.
        hand_over_ready(UINT64_MAX);
    }
    if (handed_ == 0)
        return oldest_as_it_is();
    masker_->wait_for_front();
    return take_masked();
}

void async_pass::remove(obs_source_t *parent) {
    std::lock_guard guard(lock_);
    if (worker_) {
        worker_->stop(); // no frame is read once this returns
        worker_.reset();
    }
    if (masker_) {
        masker_->stop(); // lets the frame being blurred finish; no frame is touched after this
        masker_->withdraw_all();
        masker_.reset();
    }
    handed_ = 0;
    const std::vector<obs_source_frame *> frames = held_.take_all();
    ++epoch_;
    records_.clear();
    have_mark_ = false;
    have_submitted_ = false;
    have_input_ = false;
    for (obs_source_frame *frame : frames) {
        if (give_back_)
            give_back_(frame);
        else if (parent)
            obs_source_release_frame(parent, frame);
    }
}

async_pass::figures async_pass::read_figures() {
    std::lock_guard guard(lock_);
    figures f;
    f.held = held_.size();
    f.peak_held = held_.peak_size();
    f.peak_held_bytes = peak_bytes_;
    f.analyses = analyses_;
    f.estimated = estimated_;
    f.worker_priority_lowered = worker_ && worker_->priority_lowered();
    return f;
}

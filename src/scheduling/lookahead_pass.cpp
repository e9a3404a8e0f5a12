#include "scheduling/lookahead_pass.hpp"

#include "base/log_prefix.hpp"
#include "base/log_throttle.hpp"
#include "scheduling/box_choice.hpp"
#include "scheduling/hold_rule.hpp"
#include "scheduling/tracking_rule.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

namespace {

constexpr uint64_t one_ms_ns = 1'000'000ULL;

uint64_t max_delay_ns(const frame_settings &settings) {
    return static_cast<uint64_t>(std::max(settings.max_delay_ms, 0)) * one_ms_ns;
}

} // namespace

lookahead_pass::lookahead_pass(analysis_schedule &schedule, pass_events &events, threading mode,
                               lookahead_policy policy)
    : schedule_(schedule), events_(events), ring_(mode, [this](kept_entry &entry) { mask(entry); }),
      wait_for_coverage_(policy == lookahead_policy::wait_for_coverage),
      start_analysis_(wait_for_coverage_ ? &lookahead_pass::start_in_order : &lookahead_pass::start_live) {}

lookahead_pass::~lookahead_pass() {
    stop();
}

void lookahead_pass::keep(obs_source_frame *frame, uint64_t now) {
    ring_.keep(frame, now);
    peak_bytes_ = std::max(peak_bytes_, ring_.pixel_bytes());
}

obs_source_frame *lookahead_pass::advance(const frame_settings &settings, uint64_t now, uint64_t interval) {
    if (ring_.empty())
        return nullptr;
    if (schedule_.idle())
        (this->*start_analysis_)(settings);
    hand_over_ready(settings, now, interval);
    return next_out(settings, now, interval);
}

void lookahead_pass::start_live(const frame_settings &settings) {
    const obs_source_frame &newest = *ring_.frame_at(ring_.size() - 1);
    if (!schedule_.submitted_since_start())
        // The first since a flush: the oldest kept frame, so that every kept frame has an analysis
        // at or before it and a face that leaves before the next one is seen.
        schedule_.submit_copy(*ring_.first_kept().frame, settings);
    else if (schedule_.due(newest.timestamp))
        // The newest due frame, skipping what it could not keep up with.
        schedule_.submit_copy(newest, settings);
}

// A file run analyses the due frames in order.
void lookahead_pass::start_in_order(const frame_settings &settings) {
    submit_next_due(settings);
}

// Hands the kept frames whose boxes are settled to the mask thread, oldest first: those an analysis
// at or after them covers, and those that reach the longest delay by the next frame.
void lookahead_pass::hand_over_ready(const frame_settings &settings, uint64_t now, uint64_t interval) {
    const uint64_t limit = max_delay_ns(settings);
    const uint64_t hold_ns = hold_time_ns(settings.hold_frames);
    while (ring_.handed() < ring_.size()) {
        kept_entry &entry = ring_.first_kept();
        obs_source_frame *frame = entry.frame;
        const uint64_t arrived = entry.arrived_ns;
        const bool late = now >= arrived && now - arrived >= limit - std::min(interval, limit);
        if (wait_for_coverage_ && late)
            wait_until_covered(frame->timestamp, settings);
        const bool covered = schedule_.covered(frame->timestamp);
        if (!covered && !late)
            return;

        const analysis_record *source = nullptr;
        face_list &faces = entry.plan.faces;
        faces.clear();
        if (covered) {
            boxes_between_analyses(schedule_.records(), *frame, hold_ns, &source, scratch_, faces);
        } else {
            ++estimated_;
            if (occurrence_logged(estimated_))
                blog(LOG_WARNING,
                     NEBULIX_LOG_PREFIX
                     "Vorausschau: %llu. Bild ohne fertige Analyse nach %d ms mit geschätzten "
                     "Boxen ausgegeben",
                     static_cast<unsigned long long>(estimated_), settings.max_delay_ms);
            if (!schedule_.records().empty())
                boxes_beyond_analyses(schedule_.records(), *frame, hold_ns, &source, scratch_, faces);
        }
        if (settings.track_faces)
            add_tracked(*frame, settings, faces);
        frame_plan &plan = entry.plan;
        settle_plan(plan, source ? source->max_confidence : 0.0f, settings, estimated_);
        if (!covered && schedule_.records().empty()) {
            // Nothing since the last flush tells where the faces are: the whole frame is masked,
            // and no protection can spare it.
            whole_frame(*frame, plan.faces);
            plan.mask.protect_largest = 0;
        }
        ring_.hand_first_kept();

        // The newest analysis at or before the next frame still to hand over and the one before
        // it stay (for the motion of a face that the next analysis misses), and at least three.
        schedule_.prune_before(ring_.handed() < ring_.size() ? ring_.first_kept().frame->timestamp
                                                             : UINT64_MAX);
    }
}

// Moves the tracks to the frame (frames come here once each, oldest first), corrects them with the
// frame's own analysis, and adds their boxes to the frame's: a face that only one of the analyses
// around the frame saw, or a frame that goes on at the longest delay, is covered where the face is.
void lookahead_pass::add_tracked(const obs_source_frame &frame, const frame_settings &settings,
                                 face_list &faces) {
    tracker_.follow(frame);
    for (const analysis_record &record : schedule_.records())
        if (record.timestamp == frame.timestamp && record.has_detection &&
            record.detection_ts == record.timestamp) {
            detections_of(record.faces, record.weak_faces, detections_);
            tracker_.correct(detections_, tracker_settings_of(settings));
        }
    tracker_.boxes(tracked_);
    join_tracked(tracked_, scratch_, faces);
}

// On the mask thread, with the plan decided for the entry.
void lookahead_pass::mask(kept_entry &entry) {
    events_.before_masking(*entry.frame, entry.plan);
    try {
        events_.frame_masked(apply_plan(*entry.frame, entry.plan));
    } catch (const std::exception &e) {
        events_.mask_failed(e.what());
    } catch (...) {
        events_.mask_failed("unbekannter Fehler");
    }
}

// What goes on now: the oldest frame, once masked. A frame that would be past the longest delay by
// the next frame is waited for here if its mask is not done yet (it was handed over one frame
// earlier, so it rarely is not). Frames more than a frame interval past the longest
// delay (the frame thread stalled, or frames came in faster than they could go on) go back
// instead of being shown that late; the interval's slack keeps a call that comes a little late
// from dropping a frame.
obs_source_frame *lookahead_pass::next_out(const frame_settings &settings, uint64_t now, uint64_t interval) {
    if (wait_for_coverage_)
        return ring_.take_masked(); // no deadline: the frame waited for its analysis instead
    const uint64_t limit = max_delay_ns(settings);
    const auto age = [&] { return now >= ring_.arrived_at(0) ? now - ring_.arrived_at(0) : 0; };
    while (!ring_.empty() && age() > limit + interval) {
        obs_source_frame *overdue =
            ring_.handed() > 0 ? (ring_.wait_for_front(), ring_.take_masked()) : ring_.take_kept();
        if (!overdue)
            break;
        ++overdue_;
        if (occurrence_logged(overdue_))
            blog(LOG_WARNING,
                 NEBULIX_LOG_PREFIX "Vorausschau: %llu. Bild nach mehr als %d ms nicht mehr ausgegeben",
                 static_cast<unsigned long long>(overdue_), settings.max_delay_ms);
        events_.give_back(overdue);
    }
    if (ring_.handed() > 0 && age() + interval > limit)
        ring_.wait_for_front(); // its last chance: by the next frame it would be past the limit
    return ring_.take_masked();
}

// The file run's wait for a frame at the longest delay: the analyses up to it, in order, then the
// newest kept frame's if none of them covers it.
void lookahead_pass::wait_until_covered(uint64_t timestamp, const frame_settings &settings) {
    if (schedule_.covered(timestamp))
        return;
    schedule_.wait_and_collect();
    while (!schedule_.covered(timestamp) && submit_next_due(settings))
        schedule_.wait_and_collect();
    if (!schedule_.covered(timestamp))
        submit_newest_unless_covered(settings);
}

// For file runs: analyses the first kept frame the schedule makes due, in timestamp order, since
// a file run has time for every analysis a live source would have to skip. False when none is due.
bool lookahead_pass::submit_next_due(const frame_settings &settings) {
    for (size_t i = ring_.handed(); i < ring_.size(); ++i)
        if (schedule_.due(ring_.frame_at(i)->timestamp)) {
            schedule_.submit_copy(*ring_.frame_at(i), settings);
            return true;
        }
    return false;
}

// Analyses the newest kept frame out of schedule, when it is still to be handed over, no analysis
// covers it and it has not been analysed yet, and waits for it: afterwards every kept frame is
// covered.
void lookahead_pass::submit_newest_unless_covered(const frame_settings &settings) {
    const obs_source_frame *newest = ring_.newest();
    if (ring_.handed() >= ring_.size() || !newest || schedule_.covered(newest->timestamp))
        return;
    if (schedule_.submitted_since_start() && schedule_.last_submitted() >= newest->timestamp)
        return;
    schedule_.submit_copy(*newest, settings);
    schedule_.wait_and_collect();
}

obs_source_frame *lookahead_pass::oldest_as_it_is() {
    if (ring_.handed() > 0)
        return ring_.take_masked(); // the mask thread has it: it goes on once masked
    return ring_.take_kept();
}

obs_source_frame *lookahead_pass::drain(const frame_settings &settings) {
    if (ring_.empty())
        return nullptr;
    if (ring_.handed() == 0) {
        schedule_.wait_and_collect();
        if (!wait_for_coverage_) // a file run analyses the due frames in order on the way
            submit_newest_unless_covered(settings);
        // Whatever no analysis covers (one that could not run) goes on with the newest boxes.
        hand_over_ready(settings, UINT64_MAX, 0);
    }
    if (ring_.handed() == 0)
        return oldest_as_it_is();
    ring_.wait_for_front();
    return ring_.take_masked();
}

std::vector<obs_source_frame *> lookahead_pass::take_all() {
    return ring_.take_all(); // waits for the one frame being masked
}

void lookahead_pass::stop() {
    ring_.stop(); // lets the frame being masked finish; no frame is touched after this
}

bool lookahead_pass::step_mask() {
    return ring_.run_next();
}

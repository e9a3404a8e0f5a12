/*
 * Runs the lookahead and background modes behind one lock, with one analysis schedule shared by
 * both. For each frame, video() compares settings and timestamps with the frame before, flushes if
 * they no longer fit together, collects finished analyses and then passes the frame to the pass of
 * its mode. In the lookahead mode the frame returned is usually an older one, or nullptr while
 * none is ready. A fault is reported as an event and does not leave video(); a frame still comes
 * out where one can.
 */
#include "scheduling/threaded_passes.hpp"

#include "scheduling/clock_rule.hpp"

#include <algorithm>
#include <exception>
#include <utility>

threaded_passes::threaded_passes(const face_model &model, pass_events &events, pass_options options)
    : events_(events), clock_(std::move(options.clock)), schedule_(model, *this, options.mode),
      lookahead_(schedule_, *this, options.mode, options.policy), background_(schedule_, *this) {}

threaded_passes::~threaded_passes() {
    schedule_.stop();
    lookahead_.stop(); // its work uses the owner's events
}

void threaded_passes::set_give_back(give_back_fn give_back) {
    std::lock_guard guard(lock_);
    give_back_ = std::move(give_back);
}

// Takes no lock: flush() gets here with lock_ already held by video(). An exception from the
// callback is swallowed because leaving a noexcept function would end the process.
void threaded_passes::give_back(obs_source_frame *frame) noexcept {
    if (!give_back_) {
        events_.give_back(frame);
        return;
    }
    try {
        give_back_(frame);
    } catch (...) {
    }
}

void threaded_passes::flush() {
    schedule_.start_afresh();
    background_.start_afresh();
    lookahead_.start_afresh();
    for (obs_source_frame *frame : lookahead_.take_all())
        give_back(frame); // the worker reads only its copy
}

void threaded_passes::follow_settings(const frame_settings &settings, uint64_t timestamp, uint64_t now) {
    const bool jumped = have_input_ && clock_jumped(schedule_.submitted_since_start(),
                                                    schedule_.last_submitted(), last_input_ts_, timestamp);
    if (have_input_ &&
        (settings.mode != settings_.mode || settings.generation != settings_.generation || jumped))
        flush();
    // Stored only after the flush, so if that throws, the next frame still differs from the old
    // settings and flushes again.
    settings_ = settings;
    // The smaller of the last two intervals: one stall of the frame thread does not make the next
    // frames look due at once.
    const uint64_t interval = have_input_ && !jumped && now > last_arrival_ ? now - last_arrival_ : 0;
    // With intervals of 16, 200 and 16 ms this stays at 16 throughout; only two long intervals in
    // a row raise it. A 0 (first frame, clock jump) counts as unknown, and the other frame's
    // interval is not used in its place.
    arrival_interval_ = last_interval_ != 0 && interval != 0 ? std::min(interval, last_interval_) : interval;
    // The raw interval is kept, not the minimum, or the value could never rise again when the
    // frame rate drops.
    last_interval_ = interval;
    have_input_ = true;
    last_input_ts_ = timestamp;
    last_arrival_ = now;
}

obs_source_frame *threaded_passes::video(obs_source_frame *frame, const frame_settings &settings) {
    std::lock_guard guard(lock_);
    const uint64_t now = clock_();
    try {
        follow_settings(settings, frame->timestamp, now);
        schedule_.collect();
    } catch (const std::exception &e) {
        pass_failed(e.what());
    }
    if (settings.mode == analysis_mode::lookahead) {
        try {
            lookahead_.keep(frame, now);
        } catch (const std::exception &e) {
            pass_failed(e.what());
            return frame; // not kept: it goes on as it is
        }
        try {
            return lookahead_.advance(settings, now, arrival_interval_);
        } catch (const std::exception &e) {
            // Nothing may pile up: the oldest frame goes on as it is, as after a failed mask.
            pass_failed(e.what());
            return lookahead_.oldest_as_it_is();
        }
    }
    if (settings.mode == analysis_mode::background) {
        try {
            return background_.video(frame, settings);
        } catch (const std::exception &e) {
            // Falls through to the end, so the frame goes on as it is.
            pass_failed(e.what());
        }
    }
    return frame;
}

obs_source_frame *threaded_passes::drain() {
    std::lock_guard guard(lock_);
    return lookahead_.drain(settings_);
}

void threaded_passes::remove(const give_back_fn &to_parent) {
    std::lock_guard guard(lock_);
    schedule_.stop(); // no frame copy is read once this returns
    lookahead_.stop();
    const std::vector<obs_source_frame *> frames = lookahead_.take_all();
    schedule_.start_afresh();
    background_.start_afresh();
    lookahead_.start_afresh();
    // The next frame then counts as the first: nothing to compare it with, hence no flush and an
    // interval of 0.
    have_input_ = false;
    for (obs_source_frame *frame : frames) {
        // The parent passed in is used only when set_give_back() has set no callback.
        if (give_back_)
            give_back_(frame);
        else if (to_parent)
            to_parent(frame);
    }
}

bool threaded_passes::step_worker() {
    std::lock_guard guard(lock_);
    return schedule_.step_worker();
}

bool threaded_passes::step_mask() {
    std::lock_guard guard(lock_);
    return lookahead_.step_mask();
}

bool threaded_passes::lookahead_in_step() {
    std::lock_guard guard(lock_);
    return lookahead_.in_step();
}

threaded_passes::figures threaded_passes::read_figures() {
    std::lock_guard guard(lock_);
    figures f;
    f.held = lookahead_.held();
    f.peak_held = lookahead_.peak_held();
    f.peak_held_bytes = lookahead_.peak_held_bytes();
    f.analyses = schedule_.analyses();
    f.estimated = lookahead_.estimated();
    f.overdue = lookahead_.overdue();
    f.worker_priority_lowered = schedule_.worker_priority_lowered();
    return f;
}

#include "plugin/instance_events.hpp"

#include "base/log_prefix.hpp"

#include <string>

void report_analysis_error(filter_feedback &instance, const char *message) noexcept {
    try {
        const std::string text = std::string("YOLO26 Inferenzfehler: ") + message;
        instance.status_text.store(text);
        instance.analysis_failed = true;
        // The first of each message, then a count now and then: a wrong model or a broken source
        // fails on every due frame.
        const uint64_t n = instance.analysis_errors.occurrence_to_log(text);
        if (n == 1)
            blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s", text.c_str());
        else if (n > 1)
            blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s (%llu. Mal)", text.c_str(),
                 static_cast<unsigned long long>(n));
    } catch (...) {
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "YOLO26 Inferenzfehler");
    }
}

void note_analysis_success(filter_feedback &instance) noexcept {
    try {
        if (!instance.analysis_failed)
            return;
        instance.analysis_failed = false;
        instance.analysis_errors.clear();
        instance.status_text.store(instance.load_status);
    } catch (...) {
        // The text could not be copied: the error stays shown until the next success.
    }
}

namespace {

// Errors that would otherwise reach the host are logged, and only now and then so a persistent
// fault cannot flood the log.
void log_now_and_then(log_throttle &throttle, const char *what, const char *message) noexcept {
    try {
        if (const uint64_t n = throttle.occurrence_to_log(message))
            blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s (%llu. Mal): %s", what, static_cast<unsigned long long>(n),
                 message);
    } catch (...) {
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s: %s", what, message);
    }
}

} // namespace

void report_mask_error(filter_feedback &instance, const char *message) noexcept {
    log_now_and_then(instance.mask_errors, "Fehler beim Weichzeichnen", message);
}

void note_frame_masked(filter_feedback &instance, const masking_count &count) noexcept {
    instance.faces_masked.store(count.masked);
    if (count.filled_instead == 0)
        return;
    instance.faces_filled_instead.fetch_add(count.filled_instead);
    report_mask_error(instance, "Maskierung fehlgeschlagen, Bereich stattdessen gefüllt");
}

void instance_events::analysis_started() noexcept {
    instance_.analyses_run.fetch_add(1);
}

void instance_events::analysis_succeeded() noexcept {
    note_analysis_success(instance_);
}

void instance_events::analysis_failed(const char *message) noexcept {
    report_analysis_error(instance_, message);
}

void instance_events::give_back(obs_source_frame *frame) noexcept {
    obs_source_t *parent = instance_.source ? obs_filter_get_parent(instance_.source) : nullptr;
    if (parent)
        obs_source_release_frame(parent, frame); // on the frame thread: libobs's lock is recursive
}

void instance_events::before_masking(const obs_source_frame &frame, const frame_plan &plan) noexcept {
    try {
        if (instance_.before_masking)
            instance_.before_masking(frame, plan);
    } catch (...) {
    }
}

void instance_events::frame_masked(const masking_count &count) noexcept {
    note_frame_masked(instance_, count);
}

void instance_events::mask_failed(const char *message) noexcept {
    report_mask_error(instance_, message);
}

void instance_events::pass_failed(const char *message) noexcept {
    log_now_and_then(instance_.pass_errors, "Fehler im Analyse-Thread-Betrieb", message);
}

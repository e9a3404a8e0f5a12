// filter_video: every frame of the source passes here. Frames of a format the filter cannot handle
// pass unchanged; the threaded modes hand the frame to their passes, the sync mode to its own
// (scheduling/sync_pass.hpp).
#include "base/log_prefix.hpp"
#include "overlay/debug_overlay.hpp"
#include "pixels/format_status.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"

#include <exception>
#include <mutex>

namespace {

// With the debug overlay on, a refused frame carries the status text where plane 0 can be drawn on.
void show_refusal(filter_instance &instance, const obs_source_frame &frame) noexcept {
    try {
        std::lock_guard guard(instance.lock);
        if (instance.debug)
            draw_debug_overlay(frame, instance.status_text.load(), {});
    } catch (...) {
    }
}

} // namespace

obs_source_frame *filter_video(void *data, obs_source_frame *frame) {
    auto *instance = static_cast<filter_instance *>(data);
    if (!instance || !frame || !frame->data[0])
        return frame;
    if (!accept_frame_format(instance->format_state, instance->status_text, *frame)) {
        show_refusal(*instance, *frame);
        return frame; // reported in the status text and the log, not masked
    }
    try {
        frame_settings settings = read_frame_settings(*instance);
        // Without a model the threaded modes have nothing to wait for: they keep nothing and work
        // as the sync mode does without a model.
        if (!instance->session)
            settings.mode = analysis_mode::sync;
        if (settings.mode != analysis_mode::sync)
            return threaded_passes_of(*instance).video(frame, settings);
        if (instance->threaded)
            instance->threaded->video(frame, settings); // gives back what an earlier mode kept
        return instance->sync_pass::video(frame, settings);
    } catch (const std::exception &e) {
        report_mask_error(*instance, e.what());
    } catch (...) {
        report_mask_error(*instance, "unbekannter Fehler");
    }
    return frame;
}

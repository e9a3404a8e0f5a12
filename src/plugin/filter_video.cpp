// The per-frame pass: analyse the frame when due, then blur the held faces and draw the overlay.
//
// Two steps, each under the instance lock: the analysis step (only on due frames) around the
// detection and the storing of boxes, and the blur step on every frame. Conversion and shrinking
// run outside the lock so a settings change waits only for the inference itself.
#include "base/log_prefix.hpp"
#include "detector/analysis_scale.hpp"
#include "detector/detect_faces.hpp"
#include "masking/face_strength.hpp"
#include "masking/mask_face.hpp"
#include "overlay/debug_overlay.hpp"
#include "overlay/status_line.hpp"
#include "pixels/format_status.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "scheduling/async_pass.hpp"
#include "scheduling/frame_pass.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr uint64_t one_second_ns = 1'000'000'000ULL;
constexpr uint64_t hold_frame_ns = 33'333'333ULL; // one frame at 30 frames per second

} // namespace

void report_analysis_error(filter_instance &instance, const char *message) noexcept {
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

// An analysis succeeded: an error shown before gives way to the model status again.
void note_analysis_success(filter_instance &instance) noexcept {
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

// Steps of one analysis: convert, shrink, detect under the lock, store the boxes in frame pixels.
void analyse(filter_instance &instance, const obs_source_frame &frame) noexcept {
    try {
        cv::Mat image = frame_to_bgr(frame);
        if (image.empty() || !instance.session)
            return;

        const int32_t height = instance.analysis_height.load(); // one read serves shrink and scale-back
        shrink_for_analysis(image, height);

        std::lock_guard guard(instance.lock);
        instance.faces = detect_faces(instance, image); // replaced whole, also by an empty result
        scale_back_to_frame(instance.faces, frame.height, height);
        instance.last_detection_ts = frame.timestamp;
        instance.has_detection = true;
        note_analysis_success(instance);
    } catch (const std::exception &e) {
        report_analysis_error(instance, e.what());
    } catch (...) {
        report_analysis_error(instance, "unbekannter Fehler");
    }
}

// Faces to leave sharp: the protect_count largest by area (64-bit), ties in no set order.
std::vector<bool> protected_faces(const face_list &faces, int32_t protect_count) {
    const size_t n = faces.size();
    std::vector<bool> spared(n, false);
    const size_t k = std::min(static_cast<size_t>(std::max(protect_count, 0)), n);
    if (k == 0)
        return spared; // nobody is spared: no ranking needed on this frame

    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), uint64_t{0});
    auto area = [&faces](uint64_t i) { return int64_t{faces[i].width} * int64_t{faces[i].height}; };
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return area(a) > area(b); });
    for (size_t i = 0; i < k; ++i)
        spared[order[i]] = true;
    return spared;
}

// Errors here would reach the host; they are logged, and only now and then so a persistent fault
// cannot flood the log.
void report_blur_step_error(filter_instance &instance, const char *message) noexcept {
    try {
        if (const uint64_t n = instance.blur_step_errors.occurrence_to_log(message))
            blog(LOG_ERROR, NEBULIX_LOG_PREFIX "Fehler beim Weichzeichnen (%llu. Mal): %s",
                 static_cast<unsigned long long>(n), message);
    } catch (...) {
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "Fehler beim Weichzeichnen: %s", message);
    }
}

} // namespace

void blur_and_draw(filter_instance &instance, const obs_source_frame &frame, int32_t fps) noexcept {
    try {
        std::lock_guard guard(instance.lock);

        const uint64_t ts = frame.timestamp;
        const uint64_t hold_ns = static_cast<uint64_t>(instance.hold_frames.load()) * hold_frame_ns;
        if (instance.has_detection && ts > instance.last_detection_ts &&
            ts - instance.last_detection_ts > hold_ns)
            instance.faces.clear();

        uint32_t masked = 0;
        if (instance.blur_enabled && !instance.faces.empty()) {
            const std::vector<bool> spared = protected_faces(instance.faces, instance.protect_largest_faces);
            for (size_t i = 0; i < instance.faces.size(); ++i)
                if (!spared[i]) {
                    mask_face(frame, instance.faces[i],
                              face_mask_for(instance.faces[i], instance.mask_style, instance.blur_strength,
                                            instance.relative_strength));
                    ++masked;
                }
        }
        instance.faces_masked.store(masked);

        if (instance.debug) {
            status_line_values values{instance.session != nullptr, instance.directml_active,
                                      instance.blur_enabled,       instance.faces.size(),
                                      instance.max_confidence,     fps};
            if (instance.analysis_mode.load() == 1)
                values.estimated_frames = instance.estimated_frames.load();
            const std::string line = build_status_line(values);
            draw_debug_overlay(frame, line, instance.faces);
        }
    } catch (const std::exception &e) {
        report_blur_step_error(instance, e.what());
    } catch (...) {
        report_blur_step_error(instance, "unbekannter Fehler");
    }
}

namespace {

// After a clock reset the held boxes age on the new clock from this frame on; the analysis of the
// frame replaces them unless it fails.
void rebase_hold_clock(filter_instance &instance, uint64_t ts) noexcept {
    try {
        std::lock_guard guard(instance.lock);
        if (instance.has_detection && ts < instance.last_detection_ts)
            instance.last_detection_ts = ts;
    } catch (...) {
        // The mutex could not be taken: the boxes then keep their old age.
    }
}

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

    // Modes 1 and 2 run detection on the instance's worker; mode 0 meets that pass only to give
    // back what an earlier mode kept.
    const int32_t mode = instance->analysis_mode.load();
    if (mode != 0 || instance->async) {
        try {
            if (mode != 0)
                return async_pass_of(*instance).video(frame, mode);
            instance->async->video(frame, 0);
        } catch (const std::exception &e) {
            report_blur_step_error(*instance, e.what());
            return frame;
        } catch (...) {
            report_blur_step_error(*instance, "unbekannter Fehler");
            return frame;
        }
    }

    const int32_t fps = instance->sample_fps.load();
    const uint64_t period = one_second_ns / static_cast<uint64_t>(std::max(fps, 1));
    const uint64_t ts = frame->timestamp;
    uint64_t next = instance->next_analysis_ts.load();
    // A clock that went back behind the frame that set the mark (a media source that restarts, a
    // camera that reconnects) starts the schedule afresh, as after an update.
    const bool clock_reset = next != 0 && ts < next - period;
    if (next == 0 || ts >= next || clock_reset) {
        // The next mark counts from this frame and is set before anything can fail, so a failed or
        // skipped analysis also waits a full period. A settings reset that lands in between wins.
        if (instance->next_analysis_ts.compare_exchange_strong(next, ts + period) && clock_reset)
            rebase_hold_clock(*instance, ts);
        instance->analyses_run.fetch_add(1);
        analyse(*instance, *frame);
    }

    blur_and_draw(*instance, *frame, fps);
    return frame;
}

/*
 * Completes a frame's plan with the settings it was decided under, then masks the frame from that
 * plan alone.
 */
#include "scheduling/frame_plan.hpp"

#include "overlay/debug_overlay.hpp"

#include <string>
#include <utility>

void settle_plan(frame_plan &plan, float max_confidence, const frame_settings &settings,
                 std::optional<uint64_t> estimated_frames) {
    // The face count is read here: boxes put in later, such as by whole_frame() after settling,
    // are masked but missing from the status line's count.
    plan.status = {settings.model_loaded, settings.directml_active, settings.mask.enabled, plan.faces.size(),
                   max_confidence,        settings.sample_fps,      estimated_frames};
    plan.mask = settings.mask;
    plan.debug = settings.debug;
}

void whole_frame(const obs_source_frame &frame, face_list &faces) {
    faces.assign(1, {0, 0, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height), 0.0f});
}

masking_count apply_plan(const obs_source_frame &frame, const frame_plan &plan) {
    const masking_count masked = mask_faces(frame, plan.faces, plan.mask);
    if (plan.debug)
        draw_debug_overlay(frame, build_status_line(plan.status), plan.faces);
    return masked;
}

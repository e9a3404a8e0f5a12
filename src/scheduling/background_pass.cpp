#include "scheduling/background_pass.hpp"

#include "scheduling/box_choice.hpp"
#include "scheduling/hold_rule.hpp"

#include <exception>

obs_source_frame *background_pass::video(obs_source_frame *frame, const frame_settings &settings) {
    if (schedule_.idle() && schedule_.due(frame->timestamp))
        schedule_.submit_copy(*frame, settings);
    schedule_.keep_newest(3); // the newest two for the motion, and one before them
    const analysis_record *source = nullptr;
    frame_plan &plan = plan_;
    boxes_beyond_analyses(schedule_.records(), *frame, hold_time_ns(settings.hold_frames), &source, scratch_,
                          plan.faces);
    settle_plan(plan, source ? source->max_confidence : 0.0f, settings);
    events_.before_masking(*frame, plan);
    try {
        events_.frame_masked(apply_plan(*frame, plan));
    } catch (const std::exception &e) {
        events_.mask_failed(e.what());
    }
    return frame;
}

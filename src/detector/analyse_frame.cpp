#include "detector/analyse_frame.hpp"

#include "detector/analysis_scale.hpp"
#include "detector/detect_faces.hpp"
#include "pixels/frame_to_bgr.hpp"

#include <exception>

namespace {

analysis_outcome failure(const char *message) noexcept {
    analysis_outcome outcome;
    outcome.result = analysis_outcome::kind::failed;
    try {
        outcome.error = message;
    } catch (...) {
    }
    return outcome;
}

} // namespace

bool prepare_analysis(analysis_state &state, const face_model &model, const obs_source_frame &frame,
                      const analysis_request &request) {
    detector::model_input &input = state.input;
    input.converted = frame_to_bgr(frame);
    if (input.converted.empty())
        return false;
    if (request.epoch != state.epoch) {
        state.cycle.restart();
        state.epoch = request.epoch;
    }
    state.full = state.cycle.next_is_full(request.full_every, model.trims_letterbox);
    const cv::Size image = analysis_size(input.converted.size(), request.analysis_height);
    input.set_image_size(image.width, image.height, state.full ? 1.0f : coarse_scale);
    detector::load_converted(input);
    return true;
}

analysis_outcome analyse_prepared(const face_model &model, analysis_state &state, uint32_t frame_height,
                                  const analysis_request &request,
                                  const Ort::RunOptions &run_options) noexcept {
    analysis_outcome outcome;
    if (!model.session)
        return outcome;
    try {
        const detection_inputs inputs{*model.session, model.input_name, model.output_name, request.threshold};
        outcome.faces = run_detection(inputs, state.input, outcome.max_confidence, run_options);
        scale_back_to_frame(outcome.faces, frame_height, request.analysis_height);
        state.cycle.complete(state.full, outcome.faces);
        outcome.result = analysis_outcome::kind::found;
    } catch (const std::exception &e) {
        return failure(e.what());
    } catch (...) {
        return failure("unbekannter Fehler");
    }
    return outcome;
}

analysis_outcome analyse_frame(const face_model &model, analysis_state &state, const obs_source_frame &frame,
                               const analysis_request &request, const Ort::RunOptions &run_options) noexcept {
    try {
        if (!model.session || !prepare_analysis(state, model, frame, request))
            return {};
        return analyse_prepared(model, state, frame.height, request, run_options);
    } catch (const std::exception &e) {
        return failure(e.what());
    } catch (...) {
        return failure("unbekannter Fehler");
    }
}

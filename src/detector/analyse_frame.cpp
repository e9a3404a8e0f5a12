#include "detector/analyse_frame.hpp"

#include "detector/analysis_scale.hpp"
#include "detector/detect_faces.hpp"
#include "pixels/frame_to_bgr.hpp"

#include <exception>

namespace {

// The outcome of a failed analysis: no faces, the message (when it can be copied).
void fail(analysis_outcome &out, const char *message) noexcept {
    out.result = analysis_outcome::kind::failed;
    out.faces.clear();
    out.weak_faces.clear();
    out.max_confidence = 0.0f;
    try {
        out.error = message;
    } catch (...) {
        out.error.clear();
    }
}

// The outcome of an analysis that did not run (no session, a format the conversion does not take).
void skip(analysis_outcome &out) noexcept {
    out.result = analysis_outcome::kind::skipped;
    out.faces.clear();
    out.weak_faces.clear();
    out.max_confidence = 0.0f;
    out.error.clear();
}

// Moves the faces below the threshold into `weak`, keeping both in the model's order. No
// allocation once both lists have seen as many faces.
void split_weak(face_list &faces, float threshold, face_list &weak) {
    size_t kept = 0;
    for (const face_box &face : faces) {
        if (face.confidence >= threshold)
            faces[kept++] = face;
        else
            weak.push_back(face);
    }
    faces.resize(kept);
}

} // namespace

bool prepare_analysis(analysis_state &state, const face_model &model, const obs_source_frame &frame,
                      const analysis_request &request) {
    detector::model_input &input = state.input;
    if (!frame_to_bgr(frame, input.converted, state.conversion))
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

void analyse_prepared(const face_model &model, analysis_state &state, uint32_t frame_height,
                      const analysis_request &request, const Ort::RunOptions &run_options,
                      analysis_outcome &out) noexcept {
    if (!model.session) {
        skip(out);
        return;
    }
    try {
        const bool with_weak = request.weak_threshold > 0.0f && request.weak_threshold < request.threshold;
        const detection_inputs inputs{*model.session, model.input_name, model.output_name,
                                      with_weak ? request.weak_threshold : request.threshold};
        out.max_confidence = 0.0f;
        run_detection(inputs, state.input, state.binding, out.faces, out.max_confidence, run_options);
        scale_back_to_frame(out.faces, frame_height, request.analysis_height);
        out.weak_faces.clear();
        if (with_weak)
            split_weak(out.faces, request.threshold, out.weak_faces);
        state.cycle.complete(state.full, out.faces);
        out.result = analysis_outcome::kind::found;
        out.error.clear();
    } catch (const std::exception &e) {
        fail(out, e.what());
    } catch (...) {
        fail(out, "unbekannter Fehler");
    }
}

void analyse_frame(const face_model &model, analysis_state &state, const obs_source_frame &frame,
                   const analysis_request &request, const Ort::RunOptions &run_options,
                   analysis_outcome &out) noexcept {
    try {
        if (!model.session || !prepare_analysis(state, model, frame, request)) {
            skip(out);
            return;
        }
    } catch (const std::exception &e) {
        fail(out, e.what());
        return;
    } catch (...) {
        fail(out, "unbekannter Fehler");
        return;
    }
    analyse_prepared(model, state, frame.height, request, run_options, out);
}

/*
 * Runs the analysis steps and turns whatever the detecting half throws into an outcome value, so
 * callers look at the kind instead of catching. analyse_frame chains analysis_image and
 * analyse_image, which can also be called separately. Both halves need the same analysis height,
 * because the scale back to frame pixels is worked out again from the heights, not carried along
 * with the image.
 */
#include "detector/analyse_frame.hpp"

#include "detector/analysis_scale.hpp"
#include "detector/detect_faces.hpp"
#include "pixels/frame_to_bgr.hpp"

#include <exception>

namespace {

analysis_outcome failure(const char *message) noexcept {
    analysis_outcome outcome;
    outcome.result = analysis_outcome::kind::failed;
    // Copying the text may throw, which would end the process in a noexcept function; the outcome
    // then stays failed with an empty error.
    try {
        outcome.error = message;
    } catch (...) {
    }
    return outcome;
}

} // namespace

cv::Mat analysis_image(const obs_source_frame &frame, int32_t analysis_height) {
    cv::Mat image = frame_to_bgr(frame);
    if (!image.empty())
        shrink_for_analysis(image, analysis_height);
    return image;
}

analysis_outcome analyse_image(const face_model &model, const cv::Mat &image, uint32_t frame_height,
                               const analysis_request &request, const Ort::RunOptions &run_options) noexcept {
    analysis_outcome outcome;
    if (image.empty() || !model.session)
        return outcome;
    try {
        const detection_inputs inputs{*model.session, model.input_name, model.output_name, request.threshold};
        outcome.faces = detect_faces(inputs, image, outcome.max_confidence, run_options);
        scale_back_to_frame(outcome.faces, frame_height, request.analysis_height);
        outcome.result = analysis_outcome::kind::found;
    } catch (const std::exception &e) {
        // A fresh outcome, so faces or a confidence written before the throw are dropped.
        return failure(e.what());
    } catch (...) {
        return failure("unbekannter Fehler");
    }
    return outcome;
}

analysis_outcome analyse_frame(const face_model &model, const obs_source_frame &frame,
                               const analysis_request &request, const Ort::RunOptions &run_options) noexcept {
    try {
        // Checked before the conversion, so no image is made that nothing could analyse.
        if (!model.session)
            return {};
        const cv::Mat image = analysis_image(frame, request.analysis_height);
        return analyse_image(model, image, frame.height, request, run_options);
    } catch (const std::exception &e) {
        return failure(e.what());
    } catch (...) {
        return failure("unbekannter Fehler");
    }
}

#include "detector/analyse_frame.hpp"

#include "detector/analysis_scale.hpp"
#include "detector/detect_faces.hpp"
#include "pixels/frame_to_bgr.hpp"

#include <opencv2/imgproc.hpp>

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

bool prepare_analysis(detector::model_input &input, const obs_source_frame &frame, int32_t analysis_height) {
    input.converted = frame_to_bgr(frame);
    if (input.converted.empty())
        return false;
    const cv::Size image = analysis_size(input.converted.size(), analysis_height);
    input.set_image_size(image.width, image.height);
    const cv::Size scaled(input.box.width, input.box.height);
    if (scaled == input.converted.size()) {
        input.fill_tensor(input.converted);
        return true;
    }
    // Averaging over the pixels each one covers when the picture gets smaller keeps small faces
    // intact; a picture smaller than the model's square is enlarged bilinearly.
    const bool smaller = scaled.width <= input.converted.cols && scaled.height <= input.converted.rows;
    cv::resize(input.converted, input.scaled, scaled, 0, 0, smaller ? cv::INTER_AREA : cv::INTER_LINEAR);
    input.fill_tensor(input.scaled);
    return true;
}

analysis_outcome analyse_prepared(const face_model &model, detector::model_input &input,
                                  uint32_t frame_height, const analysis_request &request,
                                  const Ort::RunOptions &run_options) noexcept {
    analysis_outcome outcome;
    if (!model.session)
        return outcome;
    try {
        const detection_inputs inputs{*model.session, model.input_name, model.output_name, request.threshold};
        outcome.faces = run_detection(inputs, input, outcome.max_confidence, run_options);
        scale_back_to_frame(outcome.faces, frame_height, request.analysis_height);
        outcome.result = analysis_outcome::kind::found;
    } catch (const std::exception &e) {
        return failure(e.what());
    } catch (...) {
        return failure("unbekannter Fehler");
    }
    return outcome;
}

analysis_outcome analyse_frame(const face_model &model, detector::model_input &input,
                               const obs_source_frame &frame, const analysis_request &request,
                               const Ort::RunOptions &run_options) noexcept {
    try {
        if (!model.session || !prepare_analysis(input, frame, request.analysis_height))
            return {};
        return analyse_prepared(model, input, frame.height, request, run_options);
    } catch (const std::exception &e) {
        return failure(e.what());
    } catch (...) {
        return failure("unbekannter Fehler");
    }
}

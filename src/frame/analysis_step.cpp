/*
 * Runs one face analysis on a frame without touching the instance's face list or taking its lock.
 * The frame is converted to BGR, shrunk to the requested height and given to the detector, and the
 * boxes are scaled back to frame coordinates. Success, failure and error text all travel in the
 * returned outcome.
 */
#include "frame/analysis_step.hpp"

#include "detector/detect_faces.hpp"
#include "filter_instance.hpp"
#include "frame/frame_to_bgr.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>

namespace {

int32_t scale_coordinate(int32_t value, double factor) {
    return static_cast<int32_t>(std::lround(value * factor));
}

} // namespace

// The same steps as the frame pass's own analysis, so both modes find the same boxes.
analysis_outcome analyse_off_thread(const filter_instance &instance, const obs_source_frame &frame,
                                    const analysis_request &request,
                                    const Ort::RunOptions &run_options) noexcept {
    analysis_outcome outcome;
    try {
        cv::Mat image = frame_to_bgr(frame);
        // No picture or no model is not a failure: the outcome goes back with its initial result
        // and no error text.
        if (image.empty() || !instance.session)
            return outcome;

        const int32_t height = request.analysis_height;
        // Only ever shrinks; a height of 0 or less analyses at full size.
        if (height > 0 && image.rows > height) {
            const double factor = static_cast<double>(height) / image.rows;
            cv::resize(image, image, cv::Size(), factor, factor, cv::INTER_AREA);
        }
        const detection_inputs inputs{*instance.session, instance.input_name, instance.output_name,
                                      request.threshold};
        outcome.faces = detect_faces(inputs, image, outcome.max_confidence, run_options);
        if (height > 0 && frame.height > static_cast<uint32_t>(height)) {
            // Undoes the shrink: with a 1080-line frame analysed at 640 the scale is 1.6875, so x
            // 100 becomes 169.
            const double scale = static_cast<double>(frame.height) / height;
            for (face_box &face : outcome.faces) {
                face.x = scale_coordinate(face.x, scale);
                face.y = scale_coordinate(face.y, scale);
                face.width = scale_coordinate(face.width, scale);
                face.height = scale_coordinate(face.height, scale);
            }
        }
        outcome.result = analysis_outcome::kind::found;
    } catch (const std::exception &e) {
        // Drops boxes and confidence from a half-finished run.
        outcome = {};
        outcome.result = analysis_outcome::kind::failed;
        // Copying the message can itself throw; the error then stays empty and gets the general
        // text below.
        try {
            outcome.error = e.what();
        } catch (...) {
        }
    } catch (...) {
        outcome = {};
        outcome.result = analysis_outcome::kind::failed;
    }
    if (outcome.result == analysis_outcome::kind::failed && outcome.error.empty())
        outcome.error = "unbekannter Fehler";
    return outcome;
}

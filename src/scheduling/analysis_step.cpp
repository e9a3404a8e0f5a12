/*
 * Turns one frame into face boxes in frame pixels, or into an outcome telling why there are none.
 * The converted image shrinks to the requested height before detection, and the boxes are scaled
 * back afterwards. Exceptions end as a failed outcome with a text.
 */
#include "scheduling/analysis_step.hpp"

#include "detector/analysis_scale.hpp"
#include "detector/detect_faces.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "plugin/filter_instance.hpp"

#include <cmath>
#include <exception>

namespace {} // namespace

// The same steps as the frame pass's own analysis, so both modes find the same boxes.
analysis_outcome analyse_off_thread(const filter_instance &instance, const obs_source_frame &frame,
                                    const analysis_request &request,
                                    const Ort::RunOptions &run_options) noexcept {
    analysis_outcome outcome;
    try {
        cv::Mat image = frame_to_bgr(frame);
        // The outcome is still skipped here, which the caller can tell apart from found with no
        // faces.
        if (image.empty() || !instance.session)
            return outcome;

        const int32_t height = request.analysis_height;
        shrink_for_analysis(image, height);
        const detection_inputs inputs{*instance.session, instance.input_name, instance.output_name,
                                      request.threshold};
        outcome.faces = detect_faces(inputs, image, outcome.max_confidence, run_options);
        scale_back_to_frame(outcome.faces, frame.height, height);
        outcome.result = analysis_outcome::kind::found;
    } catch (const std::exception &e) {
        // Clears boxes or a confidence written before the throw.
        outcome = {};
        outcome.result = analysis_outcome::kind::failed;
        // Copying the text can throw too, which would terminate a noexcept function; the empty
        // error is filled in below.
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

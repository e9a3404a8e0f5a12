// One detection pass: letterbox into the 640 x 640 model input, run, decode the model's rows.
#pragma once

#include "base/face_box.hpp"
#include "detector/model_input.hpp"

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <string>

// What a detection pass needs: the session, its tensor names and the score threshold.
struct detection_inputs {
    Ort::Session &session;
    const std::string &input_name;
    const std::string &output_name;
    float threshold;
};

// Runs the model on a filled input and returns the faces in the pixels of its analysis image, in
// the order of the model's rows; the highest confidence goes to max_confidence. Throws on any
// error (runtime, unexpected output shape). Another thread may end a Run early through the run
// options (SetTerminate); that Run throws.
face_list run_detection(const detection_inputs &inputs, detector::model_input &input, float &max_confidence,
                        const Ort::RunOptions &run_options);

// The same for a BGR image as it is: letterboxed with a bilinear resize. Throws as above and for an
// image that is not 8-bit with three channels.
face_list detect_faces(const detection_inputs &inputs, const cv::Mat &image, float &max_confidence,
                       const Ort::RunOptions &run_options);

// One detection pass: letterbox into the 640 x 640 model input, run, decode the model's rows.
#pragma once

#include "base/face_box.hpp"
#include "detector/model_input.hpp"

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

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

// What a thread that runs detections one after the other keeps from one Run to the next: the
// input tensor over the model input's buffer and, when the model declares a fixed output shape
// that decode_rows takes, the output tensor over a buffer of its own that every Run writes into.
// Made on the first Run of a session (and again for another session or input buffer); a model
// whose output shape is not fixed gets its outputs from the runtime on every Run.
struct detection_binding {
    const Ort::Session *session = nullptr; // the session the tensors were made for
    const float *input_data = nullptr;     // the buffer the input tensor wraps
    Ort::MemoryInfo memory{nullptr};
    Ort::Value input{nullptr};
    bool output_bound = false;
    bool output_confirmed = false; // a Run has filled the bound output
    std::vector<float> output;
    size_t rows = 0;
    size_t row_values = 0;
    Ort::Value output_value{nullptr};
};

// run_detection with the binding, into `faces` (its storage reused): once the binding is made, a
// detection allocates nothing of its own (what the runtime does inside Run is the runtime's).
// The faces and errors are those of run_detection. A Run into the bound output that fails before
// one has succeeded is run again without it (a model whose actual output differs from the shape
// it declares), and the binding is dropped.
void run_detection(const detection_inputs &inputs, detector::model_input &input, detection_binding &binding,
                   face_list &faces, float &max_confidence, const Ort::RunOptions &run_options);

// The same for a BGR image as it is: letterboxed with a bilinear resize. Throws as above and for an
// image that is not 8-bit with three channels.
face_list detect_faces(const detection_inputs &inputs, const cv::Mat &image, float &max_confidence,
                       const Ort::RunOptions &run_options);

// One detection pass: letterbox into the 640 x 640 model input, run the session, decode its rows.
#include "detector/detect_faces.hpp"

#include "detector/decode_rows.hpp"

#include <array>
#include <stdexcept>
#include <vector>

face_list run_detection(const detection_inputs &inputs, detector::model_input &input, float &max_confidence,
                        const Ort::RunOptions &run_options) {
    // The tensor wraps the input's buffer, which outlives it.
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> input_shape{1, 3, detector::model_side, detector::model_side};
    const Ort::Value tensor = Ort::Value::CreateTensor<float>(
        memory, input.tensor.data(), input.tensor.size(), input_shape.data(), input_shape.size());
    const char *input_names[] = {inputs.input_name.c_str()};
    const char *output_names[] = {inputs.output_name.c_str()};
    const std::vector<Ort::Value> outputs =
        inputs.session.Run(run_options, input_names, &tensor, 1, output_names, 1);

    return detector::decode_rows(outputs.at(0), input.box, input.image_width, input.image_height,
                                 inputs.threshold, max_confidence);
}

face_list detect_faces(const detection_inputs &inputs, const cv::Mat &image, float &max_confidence,
                       const Ort::RunOptions &run_options) {
    if (image.empty())
        return {};
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Analysebild ist kein 8-Bit-Bild mit drei Kanälen");
    detector::model_input input;
    detector::load_image(input, image);
    return run_detection(inputs, input, max_confidence, run_options);
}

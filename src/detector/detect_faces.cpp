// One detection pass: letterbox into the 640 x 640 model input, run the session, decode its rows.
#include "detector/detect_faces.hpp"

#include "detector/decode_rows.hpp"
#include "detector/model_input.hpp"

#include <array>
#include <stdexcept>
#include <vector>

face_list detect_faces(const detection_inputs &inputs, const cv::Mat &image, float &max_confidence,
                       const Ort::RunOptions &run_options) {
    // Leaves max_confidence as the caller set it, since no rows are decoded.
    if (image.empty())
        return {};
    // input_planes relies on this: its canvas has the same type, and its division by 255 suits
    // 8-bit values only.
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Analysebild ist kein 8-Bit-Bild mit drei Kanälen");

    const detector::letterbox box = detector::letterbox_for(image.cols, image.rows);
    std::vector<float> buffer = detector::input_planes(image, box); // outlives the tensor that wraps it

    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // Batch, channels, rows, columns: 1 x 3 x 640 x 640 = 1,228,800 values, exactly the size of
    // the buffer.
    const std::array<int64_t, 4> input_shape{1, 3, detector::model_side, detector::model_side};
    const Ort::Value input = Ort::Value::CreateTensor<float>(memory, buffer.data(), buffer.size(),
                                                             input_shape.data(), input_shape.size());
    // Both arrays only borrow the characters of the caller's strings, which must stay unchanged
    // until Run returns.
    const char *input_names[] = {inputs.input_name.c_str()};
    const char *output_names[] = {inputs.output_name.c_str()};
    const std::vector<Ort::Value> outputs =
        inputs.session.Run(run_options, input_names, &input, 1, output_names, 1);

    // Needs the very letterbox that placed the image, because decoding subtracts its offsets and
    // divides by its scale.
    return detector::decode_rows(outputs.at(0), box, image.cols, image.rows, inputs.threshold,
                                 max_confidence);
}

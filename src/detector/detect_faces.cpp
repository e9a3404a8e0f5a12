// One detection pass: letterbox into the 640 x 640 model input, run the session, decode its rows.
#include "detector/detect_faces.hpp"

#include "detector/decode_rows.hpp"

#include <array>
#include <stdexcept>
#include <vector>

// Builds the input tensor anew on each call and lets the runtime allocate the output, whose shape
// decode_rows() checks afterwards. The overload with a binding keeps its tensors between calls
// instead.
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

namespace {

// The output tensor's shape as the model declares it, when every dimension is fixed; else empty.
std::vector<int64_t> declared_output(const Ort::Session &session, const std::string &name,
                                     ONNXTensorElementDataType &type) {
    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < session.GetOutputCount(); ++i) {
        if (name != session.GetOutputNameAllocated(i, allocator).get())
            continue;
        const Ort::TypeInfo info = session.GetOutputTypeInfo(i);
        if (info.GetONNXType() != ONNX_TYPE_TENSOR)
            return {};
        const auto tensor = info.GetTensorTypeAndShapeInfo();
        type = tensor.GetElementType();
        std::vector<int64_t> dims = tensor.GetShape();
        // The runtime reports a dimension that is not fixed as -1; a single one leaves the element
        // count unknown, so no buffer could be sized for it.
        for (const int64_t d : dims)
            if (d <= 0)
                return {};
        return dims;
    }
    return {};
}

// Makes the tensors for this session and input buffer. Neither tensor owns its memory: the input
// one points into input.tensor, the output one into binding.output, so neither buffer may be
// reallocated while the binding is in use.
void bind(const detection_inputs &inputs, detector::model_input &input, detection_binding &binding) {
    // Clears output_bound and output_confirmed too, so the early return below leaves the path with
    // the runtime's outputs chosen, and a new session has to prove its declared shape again.
    binding = detection_binding{};
    binding.memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> input_shape{1, 3, detector::model_side, detector::model_side};
    binding.input = Ort::Value::CreateTensor<float>(binding.memory, input.tensor.data(), input.tensor.size(),
                                                    input_shape.data(), input_shape.size());
    binding.input_data = input.tensor.data();
    binding.session = &inputs.session;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    const std::vector<int64_t> dims = declared_output(inputs.session, inputs.output_name, type);
    if (!detector::decodable_output(type, dims))
        return; // the runtime's outputs, checked on every Run
    binding.rows = static_cast<size_t>(dims[1]);
    binding.row_values = static_cast<size_t>(dims[2]);
    // A declared [1,300,6] gives 1800 floats here, the count CreateTensor needs for these dims.
    binding.output.assign(binding.rows * binding.row_values, 0.0f);
    binding.output_value = Ort::Value::CreateTensor<float>(binding.memory, binding.output.data(),
                                                           binding.output.size(), dims.data(), dims.size());
    // Set last, so that an exception above leaves the binding on the runtime's outputs.
    binding.output_bound = true;
}

} // namespace

void run_detection(const detection_inputs &inputs, detector::model_input &input, detection_binding &binding,
                   face_list &faces, float &max_confidence, const Ort::RunOptions &run_options) {
    // The input tensor holds a raw pointer, so a moved buffer calls for a new tensor just as
    // another session does.
    if (binding.session != &inputs.session || binding.input_data != input.tensor.data())
        bind(inputs, input, binding);
    const char *input_names[] = {inputs.input_name.c_str()};
    const char *output_names[] = {inputs.output_name.c_str()};
    if (binding.output_bound) {
        try {
            inputs.session.Run(run_options, input_names, &binding.input, 1, output_names,
                               &binding.output_value, 1);
            binding.output_confirmed = true;
        } catch (const Ort::Exception &) {
            // Once the declared shape has proved right, a failure has another cause, such as an
            // early end through the run options, and goes to the caller.
            if (binding.output_confirmed)
                throw;
            // The session and buffer still match on later calls, so bind() is not repeated and
            // they go straight to the runtime's outputs.
            binding.output_bound = false; // run again below on the runtime's own outputs
        }
        if (binding.output_bound) {
            // The shape was checked in bind(), so the raw rows need no second check.
            detector::decode_rows(binding.output.data(), binding.rows, binding.row_values, input.box,
                                  input.image_width, input.image_height, inputs.threshold, max_confidence,
                                  faces);
            return;
        }
    }
    const std::vector<Ort::Value> outputs =
        inputs.session.Run(run_options, input_names, &binding.input, 1, output_names, 1);
    // On this path the returned list replaces `faces`, storage included.
    faces = detector::decode_rows(outputs.at(0), input.box, input.image_width, input.image_height,
                                  inputs.threshold, max_confidence);
}

face_list detect_faces(const detection_inputs &inputs, const cv::Mat &image, float &max_confidence,
                       const Ort::RunOptions &run_options) {
    // Tested before the type, because a default-made cv::Mat is not CV_8UC3 and would throw below;
    // max_confidence keeps the caller's value.
    if (image.empty())
        return {};
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Analysebild ist kein 8-Bit-Bild mit drei Kanälen");
    detector::model_input input;
    detector::load_image(input, image);
    return run_detection(inputs, input, max_confidence, run_options);
}

// One detection pass: letterbox into the 640 x 640 model input, run the session, decode its rows.
#include "detector/detect_faces.hpp"

#include "filter_instance.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int model_side = 640;
constexpr size_t plane_size = static_cast<size_t>(model_side) * model_side;
constexpr int fill_value = 114;
constexpr int min_box_side = 4;
constexpr int64_t min_row_values = 6; // x1, y1, x2, y2, confidence, class

struct letterbox {
    float scale;
    int width; // of the scaled image
    int height;
    int offset_x;
    int offset_y;
};

letterbox letterbox_for(int image_width, int image_height) {
    const auto side = static_cast<float>(model_side);
    letterbox box{};
    box.scale = std::min(side / static_cast<float>(image_height), side / static_cast<float>(image_width));
    box.width = static_cast<int>(std::lround(static_cast<float>(image_width) * box.scale));
    box.height = static_cast<int>(std::lround(static_cast<float>(image_height) * box.scale));
    // An odd remainder goes to the right or bottom border.
    box.offset_x = (model_side - box.width) / 2;
    box.offset_y = (model_side - box.height) / 2;
    return box;
}

// Planar RGB in 0..1, the image centred on grey fill: the model's input 0.
std::vector<float> input_planes(const cv::Mat &image, const letterbox &box) {
    cv::Mat canvas(model_side, model_side, CV_8UC3, cv::Scalar(fill_value, fill_value, fill_value));
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(box.width, box.height), 0, 0, cv::INTER_LINEAR);
    scaled.copyTo(canvas(cv::Rect(box.offset_x, box.offset_y, box.width, box.height)));

    cv::Mat rgb;
    cv::cvtColor(canvas, rgb, cv::COLOR_BGR2RGB);
    cv::Mat unit;
    rgb.convertTo(unit, CV_32F, 1.0 / 255.0);
    std::vector<cv::Mat> planes;
    cv::split(unit, planes);

    std::vector<float> buffer(3 * plane_size, 0.0f);
    for (size_t p = 0; p < 3; ++p) {
        const auto *plane = planes[p].ptr<float>();
        std::copy(plane, plane + plane_size, buffer.begin() + static_cast<std::ptrdiff_t>(p * plane_size));
    }
    return buffer;
}

[[noreturn]] void throw_output_format(const std::vector<int64_t> &dims, size_t element_count) {
    std::string message = "Unerwartetes YOLO26-ONNX-Ausgabeformat: erwartet [1,N,K] mit K>=6 (NMS-Export), "
                          "erhalten [";
    for (size_t i = 0; i < dims.size(); ++i) {
        if (i > 0)
            message += ',';
        message += std::to_string(dims[i]);
    }
    message += "] mit " + std::to_string(element_count) + " Werten. Bitte Export/Modellformat prüfen.";
    throw std::runtime_error(message);
}

// A model coordinate mapped back through the letterbox, clamped into [0, limit]. Clamping before
// the conversion keeps coordinates far outside the picture from overflowing the integer.
int32_t to_image_pixel(float mapped, int limit) {
    return static_cast<int32_t>(std::clamp(mapped, 0.0f, static_cast<float>(limit)));
}

} // namespace

face_list detect_faces(filter_instance &instance, const cv::Mat &image) {
    face_list faces;
    if (!instance.session || image.empty())
        return faces;
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Analysebild ist kein 8-Bit-Bild mit drei Kanälen");

    const int width = image.cols;
    const int height = image.rows;
    const letterbox box = letterbox_for(width, height);
    std::vector<float> buffer = input_planes(image, box); // outlives the tensor that wraps it

    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> input_shape{1, 3, model_side, model_side};
    const Ort::Value input = Ort::Value::CreateTensor<float>(memory, buffer.data(), buffer.size(),
                                                             input_shape.data(), input_shape.size());
    const char *input_names[] = {instance.input_name.c_str()};
    const char *output_names[] = {instance.output_name.c_str()};
    const std::vector<Ort::Value> outputs =
        instance.session->Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);

    const Ort::TensorTypeAndShapeInfo info = outputs.at(0).GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    const float *data = outputs[0].GetTensorData<float>();
    const size_t element_count = info.GetElementCount();

    if (dims.size() != 3 || dims[0] != 1 || dims[1] <= 0 || dims[2] < min_row_values)
        throw_output_format(dims, element_count);
    // Reading another element type as floats would run past the end of the output.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error(
            "Unerwarteter Datentyp der YOLO26-ONNX-Ausgabe: erwartet float (1), erhalten " +
            std::to_string(static_cast<int>(info.GetElementType())) + ". Bitte Export/Modellformat prüfen.");

    const auto rows = static_cast<size_t>(dims[1]);
    const auto row_values = static_cast<size_t>(dims[2]);
    const auto offset_x = static_cast<float>(box.offset_x);
    const auto offset_y = static_cast<float>(box.offset_y);

    instance.max_confidence = 0.0f;
    for (size_t i = 0; i < rows; ++i) {
        const float *row = data + i * row_values;
        const float confidence = row[4];
        // Every row counts for the highest confidence, kept or not.
        if (std::isfinite(confidence) && confidence > instance.max_confidence)
            instance.max_confidence = confidence;

        if (!std::isfinite(confidence) || confidence < instance.threshold)
            continue;
        if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || !std::isfinite(row[2]) ||
            !std::isfinite(row[3]))
            continue;

        // Outward rounding, so a face's edge pixels stay inside its box.
        const int32_t left = to_image_pixel(std::floor((row[0] - offset_x) / box.scale), width);
        const int32_t top = to_image_pixel(std::floor((row[1] - offset_y) / box.scale), height);
        const int32_t right = to_image_pixel(std::ceil((row[2] - offset_x) / box.scale), width);
        const int32_t bottom = to_image_pixel(std::ceil((row[3] - offset_y) / box.scale), height);

        const int32_t box_width = right - left;
        const int32_t box_height = bottom - top;
        if (box_width >= min_box_side && box_height >= min_box_side)
            faces.push_back({left, top, box_width, box_height, confidence});
    }
    return faces;
}

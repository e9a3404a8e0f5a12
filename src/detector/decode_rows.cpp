/*
 * Turns the model's output into face boxes in image pixels. The tensor overload checks shape and
 * element type before it touches the data, then passes the raw floats to the pointer overload,
 * which maps and filters the rows and does not check the shape itself. decodable_output() applies
 * the same conditions to a declared shape, so that a caller with a buffer of its own can go
 * straight to the pointer overload. The two sets of conditions have to stay equal.
 */
#include "detector/decode_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace detector {
namespace {

constexpr int min_box_side = 4;
constexpr int64_t min_row_values = 6; // x1, y1, x2, y2, confidence, class

// Dimensions {1,300,5} with 1500 values appear in the message as "[1,300,5] mit 1500 Werten".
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

// The size test comes before the indexing, so an empty shape, which a caller passes when the
// dimensions are not fixed, gives false.
bool decodable_output(ONNXTensorElementDataType type, const std::vector<int64_t> &dims) {
    return type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && dims.size() == 3 && dims[0] == 1 && dims[1] > 0 &&
           dims[2] >= min_row_values;
}

face_list decode_rows(const Ort::Value &output, const letterbox &box, int image_width, int image_height,
                      float threshold, float &max_confidence) {
    const Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    const size_t element_count = info.GetElementCount();
    if (dims.size() != 3 || dims[0] != 1 || dims[1] <= 0 || dims[2] < min_row_values)
        throw_output_format(dims, element_count);
    // Reading another element type as floats would run past the end of the output.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error(
            "Unerwarteter Datentyp der YOLO26-ONNX-Ausgabe: erwartet float (1), erhalten " +
            std::to_string(static_cast<int>(info.GetElementType())) + ". Bitte Export/Modellformat prüfen.");

    face_list faces;
    decode_rows(output.GetTensorData<float>(), static_cast<size_t>(dims[1]), static_cast<size_t>(dims[2]),
                box, image_width, image_height, threshold, max_confidence, faces);
    return faces;
}

void decode_rows(const float *data, size_t rows, size_t row_values, const letterbox &box, int image_width,
                 int image_height, float threshold, float &max_confidence, face_list &faces) {
    const auto offset_x = static_cast<float>(box.offset_x);
    const auto offset_y = static_cast<float>(box.offset_y);

    faces.clear();
    max_confidence = 0.0f;
    for (size_t i = 0; i < rows; ++i) {
        const float *row = data + i * row_values;
        const float confidence = row[4];
        // Every row counts for the highest confidence, kept or not.
        if (std::isfinite(confidence) && confidence > max_confidence)
            max_confidence = confidence;

        // NaN compares false with the threshold, so it takes the finite test to drop it.
        if (!std::isfinite(confidence) || confidence < threshold)
            continue;
        // Clamping a NaN leaves it NaN, and converting that to an integer is undefined.
        if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || !std::isfinite(row[2]) ||
            !std::isfinite(row[3]))
            continue;

        // Outward rounding, so a face's edge pixels stay inside its box.
        const int32_t left = to_image_pixel(std::floor((row[0] - offset_x) / box.scale), image_width);
        const int32_t top = to_image_pixel(std::floor((row[1] - offset_y) / box.scale), image_height);
        const int32_t right = to_image_pixel(std::ceil((row[2] - offset_x) / box.scale), image_width);
        const int32_t bottom = to_image_pixel(std::ceil((row[3] - offset_y) / box.scale), image_height);

        // With scale 0.5 and offset_y 140, a top of 200.3 and a bottom of 260.3 map to 120.6 and
        // 240.6, rounded to 120 and 241: a height of 121.
        const int32_t box_width = right - left;
        const int32_t box_height = bottom - top;
        // A box wholly beyond the picture's edge has both corners clamped to the same value and so
        // a side of 0; swapped corners give a negative side. Both are dropped here.
        if (box_width >= min_box_side && box_height >= min_box_side)
            faces.push_back({left, top, box_width, box_height, confidence});
    }
}

} // namespace detector

// The detector's output: rows of final detections mapped back through the letterbox.
#pragma once

#include "base/face_box.hpp"
#include "detector/model_input.hpp"

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace detector {

// Checks that output 0 is a float tensor [1, N, K] with N >= 1 and K >= 6 (throws the output-format
// error otherwise, leaving max_confidence alone), then keeps every row whose confidence reaches the
// threshold and whose corners are finite, in image pixels of an image_width x image_height image.
// max_confidence becomes the highest finite confidence of all rows, at least 0.
face_list decode_rows(const Ort::Value &output, const letterbox &box, int image_width, int image_height,
                      float threshold, float &max_confidence);

// Whether a tensor of this element type and shape is one decode_rows takes: float, [1, N, K] with
// N >= 1 and K >= 6.
bool decodable_output(ONNXTensorElementDataType type, const std::vector<int64_t> &dims);

// The rows themselves, `rows` x `row_values` floats that passed the check above, decoded as above
// into `faces` (emptied first; its storage is reused).
void decode_rows(const float *data, size_t rows, size_t row_values, const letterbox &box, int image_width,
                 int image_height, float threshold, float &max_confidence, face_list &faces);

} // namespace detector

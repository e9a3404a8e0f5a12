// The check a GPU session passes before the filter trusts it: one Run on a picture with a face,
// compared with the CPU's Run on the same picture. A session that fails to run, gives no rows or
// non-finite values, or whose faces differ from the CPU's beyond the tolerance is not trusted.
#pragma once

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace detector {

// How far a face may differ from the CPU's: its corners in pixels of the model's 640 x 640
// input, its confidence as a plain difference. GPU providers round differently from the CPU; a
// session that computes wrong results is far off (zeros, no face).
struct check_tolerance {
    float corner_pixels = 1.0f;
    float confidence = 0.01f;
};

// Rows whose confidence reaches this take part in the comparison; the CPU must find at least one
// face of face_confidence on the picture, or the check proves nothing.
inline constexpr float compared_confidence = 0.25f;
inline constexpr float face_confidence = 0.5f;

// Output 0 of one Run: rows x row_values floats.
struct check_rows {
    std::vector<float> values;
    size_t rows = 0;
    size_t row_values = 0;
};

// Runs the session once on the BGR picture, letterboxed as the filter does. Throws on a failed Run
// and on an output that is not float [1, N, K] with K >= 6.
check_rows run_check(Ort::Session &session, const cv::Mat &picture);

// Why the candidate's rows are not trusted against the CPU's (German, for the log), or nullopt.
std::optional<std::string> compare_check_rows(const check_rows &cpu, const check_rows &candidate,
                                              const check_tolerance &tolerance);

// The check picture, a binary PPM (P6, 8 bit), as BGR. Throws with a German text (naming the file)
// when it is missing or not such a picture; an empty path stands for a plug-in without a data folder.
cv::Mat read_check_picture(const std::filesystem::path &file);

} // namespace detector

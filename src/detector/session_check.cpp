// One Run on the check picture and the comparison of its rows with the CPU's.
#include "detector/session_check.hpp"

#include "detector/decode_rows.hpp"
#include "detector/model_input.hpp"
#include "platform/platform.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace detector {
namespace {

// Row `i` begins at float `i * row_values`: with 6 values a row, row 2 starts at index 12. The
// index is not checked, and the pointer lasts only as long as `rows.values` is left alone.
const float *row(const check_rows &rows, size_t i) {
    return rows.values.data() + i * rows.row_values;
}

bool rows_agree(const float *a, const float *b, const check_tolerance &tolerance) {
    // Written as a negated `<=` so that a NaN counts as a mismatch. Each coordinate is judged
    // alone: with a tolerance of 1 pixel, 100.0 and 100.75 agree, 100.0 and 101.5 do not.
    for (int corner = 0; corner < 4; ++corner)
        if (!(std::fabs(a[corner] - b[corner]) <= tolerance.corner_pixels))
            return false;
    // Values after index 4 are not compared.
    return std::fabs(a[4] - b[4]) <= tolerance.confidence;
}

// Every row of `from` whose confidence reaches `least` has a row in `in` that agrees with it
// (rows of near-equal confidence may come in another order).
bool each_row_found(const check_rows &from, const check_rows &in, float least,
                    const check_tolerance &tolerance) {
    for (size_t i = 0; i < from.rows; ++i) {
        if (!(row(from, i)[4] >= least))
            continue;
        bool found = false;
        // The match is not one to one: a row of `in` may answer for several rows of `from`.
        for (size_t j = 0; j < in.rows && !found; ++j)
            found = rows_agree(row(from, i), row(in, j), tolerance);
        if (!found)
            return false;
    }
    return true;
}

std::optional<std::string> unusable(const check_rows &rows) {
    // Has to come before any call of faces_in or rows_agree, which read index 4 of a row
    // unchecked.
    if (rows.rows == 0 || rows.row_values < 6)
        return "keine Zeilen";
    // Covers rows of low confidence too, so a single NaN or infinity anywhere rejects the whole
    // result.
    if (!std::all_of(rows.values.begin(), rows.values.end(), [](float v) { return std::isfinite(v); }))
        return "nicht endliche Werte";
    return std::nullopt;
}

size_t faces_in(const check_rows &rows) {
    size_t n = 0;
    for (size_t i = 0; i < rows.rows; ++i)
        n += row(rows, i)[4] >= face_confidence ? 1 : 0;
    return n;
}

} // namespace

check_rows run_check(Ort::Session &session, const cv::Mat &picture) {
    model_input input;
    load_image(input, picture);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
    // The tensor borrows the buffer of `input.tensor` instead of copying it, so `input` must stay
    // alive and unchanged until Run returns.
    const Ort::Value tensor = Ort::Value::CreateTensor<float>(
        memory, input.tensor.data(), input.tensor.size(), shape.data(), shape.size());
    Ort::AllocatorWithDefaultOptions allocator;
    // These own the name strings; the arrays below hold bare pointers into them.
    const Ort::AllocatedStringPtr input_name = session.GetInputNameAllocated(0, allocator);
    const Ort::AllocatedStringPtr output_name = session.GetOutputNameAllocated(0, allocator);
    const char *input_names[] = {input_name.get()};
    const char *output_names[] = {output_name.get()};
    const std::vector<Ort::Value> outputs =
        session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);

    const Ort::TensorTypeAndShapeInfo info = outputs.at(0).GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    // Must precede the reads of `dims[1]` and `dims[2]`, which rely on the three-dimensional
    // shape.
    if (!decodable_output(info.GetElementType(), dims))
        throw std::runtime_error("Ausgabe des Modells ist nicht [1, N, K] float");
    check_rows rows;
    rows.rows = static_cast<size_t>(dims[1]);
    rows.row_values = static_cast<size_t>(dims[2]);
    const float *data = outputs[0].GetTensorData<float>();
    // Copied because the runtime's memory goes away with `outputs` on return.
    rows.values.assign(data, data + rows.rows * rows.row_values);
    return rows;
}

// The CPU's rows are judged first, so a useless reference is not blamed on the candidate. With the
// default tolerance the way back starts at 0.26: a candidate row at 0.255 whose CPU counterpart
// has 0.248 is passed over.
std::optional<std::string> compare_check_rows(const check_rows &cpu, const check_rows &candidate,
                                              const check_tolerance &tolerance) {
    if (std::optional<std::string> why = unusable(cpu))
        return "CPU-Ergebnis unbrauchbar (" + *why + ")";
    if (faces_in(cpu) == 0)
        return "die CPU findet auf dem Prüfbild kein Gesicht";
    if (std::optional<std::string> why = unusable(candidate))
        return *why;
    if (candidate.row_values != cpu.row_values)
        return "andere Zeilenform als auf der CPU";
    if (faces_in(candidate) == 0)
        return "kein Gesicht gefunden";
    // Both ways, the second with the tolerance as margin, so a row just above the line on one side
    // may be just below it on the other.
    if (!each_row_found(cpu, candidate, compared_confidence, tolerance) ||
        !each_row_found(candidate, cpu, compared_confidence + tolerance.confidence, tolerance))
        return "Gesichter weichen von der CPU ab";
    return std::nullopt;
}

cv::Mat read_check_picture(const std::filesystem::path &file) {
    if (file.empty())
        throw std::runtime_error("Prüfbild fehlt: kein Datenordner des Plugins");
    // Binary mode keeps Windows from translating line-end bytes among the pixels.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Prüfbild nicht lesbar: " + nebulix::platform::narrow_path(file));
    std::string magic;
    int width = 0, height = 0, max_value = 0;
    in >> magic >> width >> height >> max_value;
    // `>>` would skip further bytes that look like whitespace, though they are already pixels.
    in.get(); // the one whitespace before the pixels
    // The size limit bounds the allocation below to 4096 x 4096 x 3 bytes, 48 MiB. A header with a
    // `#` comment line fails here as well, since it does not parse as a number.
    if (!in || magic != "P6" || width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
        max_value != 255)
        throw std::runtime_error("Prüfbild ist kein 8-Bit-PPM");
    cv::Mat rgb(height, width, CV_8UC3);
    // A newly created matrix has no gaps between rows, so one read fills it.
    in.read(reinterpret_cast<char *>(rgb.data), static_cast<std::streamsize>(rgb.total() * rgb.elemSize()));
    if (!in)
        throw std::runtime_error("Prüfbild ist unvollständig");
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

} // namespace detector

/*
 * Runs one face analysis as a chain of separate stages that allocate their buffers anew, as the
 * yardstick for the benchmarks. The frame is converted, shrunk in place, fitted into the square
 * model input, run through the session and decoded, with no state kept between calls. The
 * letterbox is computed after the shrink, and the same one must serve both filling the tensor and
 * decoding.
 */
#include "analysis_before.hpp"

#include "detector/analysis_scale.hpp"
#include "detector/decode_rows.hpp"
#include "pixels/frame_to_bgr.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstddef>

namespace nebulix::bench::before {

void shrink(cv::Mat &image, int32_t height) {
    // A height of 0 or less, or a picture already low enough, leaves the image as it is, so it is
    // never enlarged. With height 720, a 1920x1080 picture gets the factor 0.667 and becomes
    // 1280x720.
    if (height > 0 && image.rows > height) {
        const double factor = static_cast<double>(height) / image.rows;
        cv::resize(image, image, cv::Size(), factor, factor, cv::INTER_AREA);
    }
}

std::vector<float> input_planes(const cv::Mat &bgr_image, const detector::letterbox &box) {
    using detector::model_side;
    using detector::plane_size;
    cv::Mat canvas(model_side, model_side, CV_8UC3, cv::Scalar(114, 114, 114));
    cv::Mat scaled;
    cv::resize(bgr_image, scaled, cv::Size(box.width, box.height), 0, 0, cv::INTER_LINEAR);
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
        // Each plane from split is one continuous block, so a single copy takes it whole. Channel
        // p starts at p * plane_size: all red values, then green, then blue.
        std::copy(plane, plane + plane_size, buffer.begin() + static_cast<std::ptrdiff_t>(p * plane_size));
    }
    return buffer;
}

face_list analyse(Ort::Session &session, const std::string &input_name, const std::string &output_name,
                  const obs_source_frame &frame, int32_t analysis_height, float threshold) {
    cv::Mat image = frame_to_bgr(frame);
    shrink(image, analysis_height);
    const detector::letterbox box = detector::letterbox_for(image.cols, image.rows);
    std::vector<float> buffer = input_planes(image, box);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> shape{1, 3, detector::model_side, detector::model_side};
    const Ort::Value input =
        Ort::Value::CreateTensor<float>(memory, buffer.data(), buffer.size(), shape.data(), shape.size());
    const char *input_names[] = {input_name.c_str()};
    const char *output_names[] = {output_name.c_str()};
    const auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
    float max_confidence = 0.0f;
    face_list faces =
        detector::decode_rows(outputs.at(0), box, image.cols, image.rows, threshold, max_confidence);
    // The decoded boxes are in pixels of the shrunken picture until this step.
    scale_back_to_frame(faces, frame.height, analysis_height);
    return faces;
}

} // namespace nebulix::bench::before

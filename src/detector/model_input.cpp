/*
 * Works out where an image sits in the model's square, then builds the float input from that
 * placement. The letterbox must come from the size of the same image, as input_planes resizes to
 * it without checking.
 */
#include "detector/model_input.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace detector {
namespace {
constexpr int fill_value = 114;
}

letterbox letterbox_for(int image_width, int image_height) {
    const auto side = static_cast<float>(model_side);
    letterbox box{};
    // The smaller ratio lets both sides fit: 1280 x 720 gives min(0.889, 0.5) = 0.5, so 640 x 360
    // with offsets 0 and 140.
    box.scale = std::min(side / static_cast<float>(image_height), side / static_cast<float>(image_width));
    box.width = static_cast<int>(std::lround(static_cast<float>(image_width) * box.scale));
    box.height = static_cast<int>(std::lround(static_cast<float>(image_height) * box.scale));
    box.offset_x = (model_side - box.width) / 2;
    box.offset_y = (model_side - box.height) / 2;
    return box;
}

std::vector<float> input_planes(const cv::Mat &bgr_image, const letterbox &box) {
    cv::Mat canvas(model_side, model_side, CV_8UC3, cv::Scalar(fill_value, fill_value, fill_value));
    cv::Mat scaled;
    cv::resize(bgr_image, scaled, cv::Size(box.width, box.height), 0, 0, cv::INTER_LINEAR);
    // The target rectangle has the size and type of the scaled image, so the copy writes into the
    // canvas itself.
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
        // Each plane from split is one continuous block; plane 1 starts at value 409,600.
        std::copy(plane, plane + plane_size, buffer.begin() + static_cast<std::ptrdiff_t>(p * plane_size));
    }
    return buffer;
}

} // namespace detector

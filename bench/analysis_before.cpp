#include "analysis_before.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>

namespace nebulix::bench::before {

void shrink(cv::Mat &image, int32_t height) {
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
        std::copy(plane, plane + plane_size, buffer.begin() + static_cast<std::ptrdiff_t>(p * plane_size));
    }
    return buffer;
}

} // namespace nebulix::bench::before

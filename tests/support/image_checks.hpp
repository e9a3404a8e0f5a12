// Small helpers shared by the image tests.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>

namespace test_support {

// Names parameterised cases after their `name` member.
template <class T> std::string case_name(const testing::TestParamInfo<T> &p) {
    return p.param.name;
}

// How many bytes of two images of the same size and type differ.
inline int differing_bytes(const cv::Mat &a, const cv::Mat &b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::countNonZero(diff.reshape(1));
}

// Share of the rectangle's pixels (four channels each) that differ between two images of the same
// size and type: how much of a region the filter changed.
inline double changed_pixel_share(const cv::Mat &now, const cv::Mat &original, cv::Rect rect) {
    cv::Mat diff;
    cv::absdiff(now(rect), original(rect), diff);
    cv::Mat any;
    cv::transform(diff, any, cv::Matx<float, 1, 4>(1, 1, 1, 1));
    return static_cast<double>(cv::countNonZero(any)) / rect.area();
}

} // namespace test_support

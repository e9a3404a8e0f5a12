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

} // namespace test_support

// The per-window masking styles on views of every sample size and channel count: the strong blur
// against OpenCV's Gaussian, the mosaic's cells, the fill and the channel it keeps.
#include "masking/face_strength.hpp"
#include "masking/mask_window.hpp"
#include "support/image_checks.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// High-contrast content, the hardest for an approximate blur: noise under bars and discs.
cv::Mat busy_image(int rows, int cols, int type) {
    cv::Mat image(rows, cols, CV_MAKETYPE(CV_8U, CV_MAT_CN(type)));
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    for (int i = 0; i < 40; ++i) {
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256),
                                rng.uniform(0, 256));
        const cv::Point at(rng.uniform(0, cols), rng.uniform(0, rows));
        if (i % 2 == 0)
            cv::rectangle(image, cv::Rect(at, cv::Size(rng.uniform(5, cols / 3), rng.uniform(5, rows / 3))),
                          colour, cv::FILLED);
        else
            cv::circle(image, at, rng.uniform(5, rows / 4), colour, cv::FILLED);
    }
    if (CV_MAT_DEPTH(type) == CV_16U)
        image.convertTo(image, type, 257.0);
    return image;
}

// What the blur of a window has always been: OpenCV's Gaussian over the window as part of its view.
cv::Mat gaussian_reference(const cv::Mat &view, const cv::Rect &window, double sx, double sy) {
    cv::Mat expected = view.clone();
    cv::Mat region = expected(window);
    cv::GaussianBlur(region, region, cv::Size(0, 0), sx, sy, cv::BORDER_REPLICATE);
    return expected;
}

// The largest step between neighbours across the window's edge, in full-scale 8-bit levels.
double largest_edge_step(const cv::Mat &image, const cv::Rect &w) {
    cv::Mat wide;
    image.convertTo(wide, CV_64F, image.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    double largest = 0.0;
    const auto step = [&](cv::Point in, cv::Point out) {
        if (!cv::Rect(0, 0, wide.cols, wide.rows).contains(out))
            return;
        for (int c = 0; c < wide.channels(); ++c)
            largest = std::max(largest, std::abs(wide.ptr<double>(in.y)[in.x * wide.channels() + c] -
                                                 wide.ptr<double>(out.y)[out.x * wide.channels() + c]));
    };
    for (int y = w.y; y < w.br().y; ++y) {
        step({w.x, y}, {w.x - 1, y});
        step({w.br().x - 1, y}, {w.br().x, y});
    }
    for (int x = w.x; x < w.br().x; ++x) {
        step({x, w.y}, {x, w.y - 1});
        step({x, w.br().y - 1}, {x, w.br().y});
    }
    return largest;
}

struct strong_blur_case {
    const char *name;
    int type;
    cv::Size view;
    cv::Rect window;
    double sigma_x;
    double sigma_y;
    // Largest mean and single difference from the Gaussian, in 8-bit levels.
    double mean_limit = 0.5;
    double largest_limit = 3.0;
};

std::ostream &operator<<(std::ostream &os, const strong_blur_case &c) {
    return os << c.name;
}

class StrongBlur : public testing::TestWithParam<strong_blur_case> {};

// Above sigma 81, or when not held to the exact bytes, the blur is the cheap one: close to the Gaussian it
// stands in for, no harder edge at the window's border than the Gaussian leaves, and nothing outside the
// window touched.
TEST_P(StrongBlur, StaysCloseToTheGaussianAndLeavesNoHarderEdge) {
    const strong_blur_case &c = GetParam();
    const cv::Mat before = busy_image(c.view.height, c.view.width, c.type);
    const cv::Mat expected = gaussian_reference(before, c.window, c.sigma_x, c.sigma_y);
    cv::Mat view = before.clone();

    plane_mask mask{mask_style::blur, c.sigma_x, c.sigma_y, cv::Scalar(), -1};
    mask.exact = false;
    mask_window(view, c.window, mask);

    cv::Mat outside_only = view.clone();
    before(c.window).copyTo(outside_only(c.window));
    EXPECT_EQ(test_support::differing_bytes(outside_only, before), 0) << "pixels outside the window changed";

    const double scale = CV_MAT_DEPTH(c.type) == CV_16U ? 257.0 : 1.0;
    cv::Mat diff;
    cv::absdiff(view(c.window), expected(c.window), diff);
    const cv::Scalar mean = cv::mean(diff);
    double largest = 0.0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &largest);
    for (int ch = 0; ch < view.channels(); ++ch)
        EXPECT_LE(mean[ch] / scale, c.mean_limit) << "mean difference from the Gaussian, channel " << ch;
    EXPECT_LE(largest / scale, c.largest_limit) << "largest difference from the Gaussian";
    EXPECT_LE(largest_edge_step(view, c.window), largest_edge_step(expected, c.window) + 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrongBlur,
    testing::Values(
        // A 500 px face in 1080p: the window and its margins fit into the view.
        strong_blur_case{"grey_8bit_sigma_100", CV_8UC1, {1920, 1080}, {600, 200, 624, 624}, 100.0, 100.0},
        strong_blur_case{"bgra_sigma_100", CV_8UC4, {1920, 1080}, {600, 200, 624, 624}, 100.0, 100.0},
        // A 300 px face at 20 %: a raised strength below 81.
        strong_blur_case{"grey_raised_sigma_60", CV_8UC1, {1920, 1080}, {300, 300, 374, 374}, 60.0, 60.0},
        strong_blur_case{"grey_raised_sigma_12", CV_8UC1, {640, 480}, {100, 100, 80, 80}, 12.0, 12.0},
        strong_blur_case{"uv_pairs_16bit", CV_16UC2, {960, 540}, {300, 100, 312, 312}, 90.0, 90.0},
        strong_blur_case{"rgb_16bit_anisotropic", CV_16UC3, {800, 600}, {100, 150, 300, 200}, 160.0, 85.0},
        // Margins reach past the view: its edges are repeated, as with the Gaussian.
        strong_blur_case{"grey_at_the_corner", CV_8UC1, {640, 360}, {0, 0, 200, 150}, 120.0, 120.0},
        // A sigma near or above the view's side: the Gaussian's result is mostly the repeated edge
        // pixels, which the cells follow less closely (and above four sides no longer at all).
        strong_blur_case{"grey_whole_view", CV_8UC1, {320, 240}, {0, 0, 320, 240}, 300.0, 300.0, 1.5, 8.0},
        strong_blur_case{
            "view_narrower_than_a_cell", CV_8UC3, {30, 20}, {5, 5, 20, 10}, 400.0, 400.0, 4.0, 8.0}),
    test_support::case_name<strong_blur_case>);

// Up to the slider's top the blur is the Gaussian itself, to the byte.
TEST(MaskWindow, BlurUpToSigma81IsTheGaussianItself) {
    for (const int type : {CV_8UC1, CV_8UC2, CV_8UC4, CV_16UC1, CV_16UC3}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const cv::Mat before = busy_image(300, 400, type);
        const cv::Rect window(90, 40, 200, 180);
        for (const double sigma : {3.0, 40.5, 81.0}) {
            cv::Mat view = before.clone();
            mask_window(view, window, {mask_style::blur, sigma, sigma * 0.5, cv::Scalar(), -1});
            EXPECT_EQ(
                test_support::differing_bytes(view, gaussian_reference(before, window, sigma, sigma * 0.5)),
                0)
                << "sigma " << sigma;
        }
    }
}

// The mean of each cell, rounded, computed plainly.
cv::Mat mosaic_reference(const cv::Mat &before, const cv::Rect &w, int cell) {
    cv::Mat expected = before.clone();
    for (int top = w.y / cell * cell; top < w.br().y; top += cell)
        for (int left = w.x / cell * cell; left < w.br().x; left += cell) {
            const cv::Rect part = cv::Rect(left, top, cell, cell) & w;
            cv::Mat sums;
            cv::reduce(before(part).clone().reshape(1, part.area()), sums, 0, cv::REDUCE_SUM, CV_64F);
            std::vector<double> means;
            for (int ch = 0; ch < before.channels(); ++ch)
                means.push_back(std::floor(sums.at<double>(0, ch) / part.area() + 0.5));
            cv::Scalar value;
            for (int ch = 0; ch < before.channels(); ++ch)
                value[ch] = means[static_cast<size_t>(ch)];
            expected(part).setTo(value);
        }
    return expected;
}

TEST(MaskWindow, MosaicSetsEachCellToItsMeanWithCellsAnchoredAtThePlaneOrigin) {
    for (const int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC4}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const cv::Mat before = busy_image(120, 160, type);
        const cv::Rect window(13, 7, 101, 90); // cut cells at every edge
        cv::Mat view = before.clone();
        mask_window(view, window, {mask_style::mosaic, 12.0, 12.0, cv::Scalar(), -1});
        EXPECT_EQ(test_support::differing_bytes(view, mosaic_reference(before, window, 12)), 0);
    }
}

// A chroma plane at half size with half the cell size cuts at the same places as the luma plane;
// for an odd cell size, whose half is not whole, within a luma pixel.
TEST(MaskWindow, HalfSizedCellsOnAHalfSizedPlaneLineUpWithTheFullOnes) {
    for (const double cell : {10.0, 15.0}) {
        SCOPED_TRACE("cell " + std::to_string(cell));
        // Ramps, so that neighbouring cells never share their mean.
        cv::Mat luma(200, 200, CV_8UC1);
        cv::Mat chroma(100, 100, CV_8UC1);
        for (int x = 0; x < 200; ++x)
            luma.col(x).setTo(x);
        for (int x = 0; x < 100; ++x)
            chroma.col(x).setTo(2 * x);
        mask_window(luma, {22, 18, 150, 160}, {mask_style::mosaic, cell, cell, cv::Scalar(), -1});
        mask_window(chroma, {11, 9, 75, 80}, {mask_style::mosaic, cell / 2, cell / 2, cv::Scalar(), -1});
        // The chroma changes from one cell to the next only where the luma does.
        const auto luma_edge_at = [&](int x) {
            return luma.at<uint8_t>(100, x) != luma.at<uint8_t>(100, x - 1);
        };
        for (int x = 24; x < 170; x += 2) {
            const bool luma_edge = luma_edge_at(x - 1) || luma_edge_at(x) || luma_edge_at(x + 1);
            const bool chroma_edge = chroma.at<uint8_t>(50, x / 2) != chroma.at<uint8_t>(50, x / 2 - 1);
            EXPECT_LE(chroma_edge, luma_edge) << "x " << x;
        }
    }
}

TEST(MaskWindow, FillSetsEveryChannelButTheKeptOne) {
    struct fill_case {
        int type;
        cv::Scalar values;
        int keep;
    };
    const fill_case cases[] = {
        {CV_8UC1, cv::Scalar(16), -1},        {CV_8UC2, cv::Scalar(128, 128), -1},
        {CV_8UC4, cv::Scalar(0, 0, 0, 0), 3}, {CV_16UC1, cv::Scalar(4096), -1},
        {CV_16UC3, cv::Scalar(1, 2, 3), 1},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const cv::Mat before = busy_image(40, 50, c.type);
        const cv::Rect window(5, 6, 30, 20);
        cv::Mat view = before.clone();
        mask_window(view, window, {mask_style::fill, 0.0, 0.0, c.values, c.keep});

        cv::Mat expected = before.clone();
        std::vector<cv::Mat> channels;
        cv::split(expected, channels);
        for (int ch = 0; ch < expected.channels(); ++ch)
            if (ch != c.keep)
                channels[static_cast<size_t>(ch)](window).setTo(c.values[ch]);
        cv::merge(channels, expected);
        EXPECT_EQ(test_support::differing_bytes(view, expected), 0);
    }
}

// The kept channel (alpha) stays as it was under every style.
TEST(MaskWindow, KeptChannelSurvivesBlurAndMosaic) {
    const cv::Mat before = busy_image(300, 300, CV_8UC4);
    const cv::Rect window(20, 30, 200, 180);
    for (const plane_mask &mask : {plane_mask{mask_style::blur, 6.0, 6.0, cv::Scalar(), 3},
                                   plane_mask{mask_style::blur, 120.0, 120.0, cv::Scalar(), 3},
                                   plane_mask{mask_style::mosaic, 16.0, 16.0, cv::Scalar(), 3}}) {
        cv::Mat view = before.clone();
        mask_window(view, window, mask);
        cv::Mat alpha_now;
        cv::Mat alpha_before;
        cv::extractChannel(view, alpha_now, 3);
        cv::extractChannel(before, alpha_before, 3);
        EXPECT_EQ(test_support::differing_bytes(alpha_now, alpha_before), 0);
        EXPECT_GT(test_support::differing_bytes(view, before), 0);
    }
}

// Strengths no caller should pass change nothing, or stay bounded, and raise nothing.
TEST(MaskWindow, UnusableStrengthsRaiseNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 1e300;
    const cv::Mat before = busy_image(60, 80, CV_8UC3);
    for (const plane_mask &mask : {plane_mask{mask_style::blur, nan, nan, cv::Scalar(), -1},
                                   plane_mask{mask_style::blur, 0.0, 0.0, cv::Scalar(), -1},
                                   plane_mask{mask_style::blur, huge, huge, cv::Scalar(), -1},
                                   plane_mask{mask_style::mosaic, nan, 0.0, cv::Scalar(), -1},
                                   plane_mask{mask_style::mosaic, huge, huge, cv::Scalar(), -1}}) {
        cv::Mat view = before.clone();
        EXPECT_NO_THROW(mask_window(view, {10, 10, 40, 30}, mask));
    }
}

TEST(FaceStrength, RisesWithTheFaceOnlyWhenAShareIsAskedFor) {
    struct strength_case {
        int32_t width;
        double blur_strength;
        int32_t percent;
        double expected;
    };
    const strength_case cases[] = {
        {500, 10.0, 0, 10.0},   // off: the set strength, whatever the face
        {500, 10.0, 20, 100.0}, // a fifth of a 500 px face
        {40, 10.0, 20, 10.0},   // small faces keep the set strength
        {300, 81.0, 10, 81.0},  {301, 3.0, 50, 150.5}, {-50, 10.0, 20, 10.0},
    };
    for (const strength_case &c : cases)
        EXPECT_DOUBLE_EQ(face_strength({0, 0, c.width, c.width, 0.9f}, c.blur_strength, c.percent),
                         c.expected)
            << "width " << c.width << ", " << c.percent << " %";
}

TEST(FaceStrength, MaskForASettingPicksTheStyleAndBlursForUnknownOnes) {
    const face_box face{0, 0, 200, 220, 0.9f};
    EXPECT_EQ(face_mask_for(face, mask_style_from(0), 10.0, 20).style, mask_style::blur);
    EXPECT_EQ(face_mask_for(face, mask_style_from(1), 10.0, 20).style, mask_style::mosaic);
    EXPECT_EQ(face_mask_for(face, mask_style_from(2), 10.0, 20).style, mask_style::fill);
    EXPECT_EQ(face_mask_for(face, mask_style_from(7), 10.0, 20).style, mask_style::blur);
    EXPECT_EQ(face_mask_for(face, mask_style_from(-1), 10.0, 20).style, mask_style::blur);
    EXPECT_DOUBLE_EQ(face_mask_for(face, mask_style_from(1), 10.0, 20).strength, 40.0);
}

} // namespace

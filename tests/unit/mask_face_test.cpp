// Face region blur in place on the planes of RGBA, BGRA, I420 and NV12 frames (every other format:
// pixel_formats_test.cpp).
#include "masking/mask_face.hpp"
#include "support/frame_builder.hpp"
#include "support/image_checks.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using test_support::test_frame;

namespace {

constexpr double strength = 6.0;
constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

// One plane as seen by the blur: its index and channels per pixel.
struct plane_view_spec {
    size_t plane;
    int channels;
    bool chroma;
};

std::vector<plane_view_spec> blurred_planes(video_format format) {
    switch (format) {
    case VIDEO_FORMAT_I420:
        return {{0, 1, false}, {1, 1, true}, {2, 1, true}};
    case VIDEO_FORMAT_NV12:
        return {{0, 1, false}, {1, 2, true}};
    default:
        return {{0, 4, false}};
    }
}

cv::Mat plane_image(const test_frame &f, const plane_view_spec &p) {
    const cv::Mat bytes = f.pixels(p.plane);
    return bytes.empty() ? bytes : bytes.reshape(p.channels);
}

// `before` with `region` replaced by the library's blur of that window of a packed copy: the
// pixels around the window take part, the plane's edges are replicated.
cv::Mat reference_blur(const cv::Mat &before, const cv::Rect &region, double sigma) {
    cv::Mat expected = before.clone();
    if (region.empty()) {
        return expected;
    }
    cv::Mat blurred;
    cv::GaussianBlur(before(region), blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    blurred.copyTo(expected(region));
    return expected;
}

struct blur_case {
    const char *name;
    video_format format;
    uint32_t width;
    uint32_t height;
    face_box box;
    cv::Rect region; // on the packed or luma plane; empty: plane unchanged
    cv::Rect chroma; // on every chroma plane; empty: planes unchanged
};

std::ostream &operator<<(std::ostream &os, const blur_case &c) {
    return os << c.name;
}

class BlurFace : public testing::TestWithParam<blur_case> {};

TEST_P(BlurFace, BlursExactlyTheRegionOfEveryPlane) {
    const blur_case &c = GetParam();
    for (const uint32_t padding : {0u, 13u}) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        test_frame f(c.format, c.width, c.height, padding);
        const std::vector<plane_view_spec> planes = blurred_planes(c.format);
        std::vector<cv::Mat> before;
        for (const auto &p : planes) {
            before.push_back(plane_image(f, p));
        }

        blur_face(f.frame(), c.box, strength);

        for (size_t i = 0; i < planes.size(); ++i) {
            SCOPED_TRACE("plane " + std::to_string(planes[i].plane));
            const cv::Rect region = planes[i].chroma ? c.chroma : c.region;
            const double sigma = planes[i].chroma ? strength * 0.5 : strength;
            cv::Mat expected = reference_blur(before[i], region, sigma);
            if (planes[i].channels == 4) { // the alpha byte is kept
                cv::Mat alpha;
                cv::extractChannel(before[i], alpha, 3);
                cv::insertChannel(alpha, expected, 3);
            }
            EXPECT_EQ(test_support::differing_bytes(plane_image(f, planes[i]), expected), 0);
        }
        EXPECT_TRUE(f.canary_intact());
    }
}

// Box (15, 11, 23, 21) gets margins 4 and 4: region (11, 7, 31, 29), chroma (5, 3, 16, 15).
const face_box inner_box{15, 11, 23, 21, 0.9f};

INSTANTIATE_TEST_SUITE_P(
    Cases, BlurFace,
    testing::Values(
        blur_case{"rgba_inner", VIDEO_FORMAT_RGBA, 64, 48, inner_box, {11, 7, 31, 29}, {}},
        blur_case{"bgra_inner", VIDEO_FORMAT_BGRA, 64, 48, inner_box, {11, 7, 31, 29}, {}},
        blur_case{"i420_inner", VIDEO_FORMAT_I420, 64, 48, inner_box, {11, 7, 31, 29}, {5, 3, 16, 15}},
        blur_case{"nv12_inner", VIDEO_FORMAT_NV12, 64, 48, inner_box, {11, 7, 31, 29}, {5, 3, 16, 15}},
        // Region (11, 7, 30, 30) starts on odd pixels: its last column and row, 40 and 36, lie in
        // chroma sample 20 and 18, so the chroma window is 16 x 16, not (30 + 1) / 2 = 15.
        blur_case{"i420_odd_start",
                  VIDEO_FORMAT_I420,
                  64,
                  48,
                  {15, 11, 22, 22, 0.9f},
                  {11, 7, 30, 30},
                  {5, 3, 16, 16}},
        blur_case{"nv12_odd_start",
                  VIDEO_FORMAT_NV12,
                  64,
                  48,
                  {15, 11, 22, 22, 0.9f},
                  {11, 7, 30, 30},
                  {5, 3, 16, 16}},
        // Margins: an eighth of the side from 40 pixels on, 4 below.
        blur_case{"i420_margin_eighth_1080p",
                  VIDEO_FORMAT_I420,
                  1920,
                  1080,
                  {500, 300, 100, 100, 0.9f},
                  {488, 288, 124, 124},
                  {244, 144, 62, 62}},
        blur_case{
            "rgba_margin_min_20x24", VIDEO_FORMAT_RGBA, 64, 64, {10, 10, 20, 24, 0.9f}, {6, 6, 28, 32}, {}},
        blur_case{"rgba_margin_40x41", VIDEO_FORMAT_RGBA, 64, 64, {10, 10, 40, 41, 0.9f}, {5, 5, 50, 51}, {}},
        // Clipped at the top left: dx and dy narrower than the expanded rectangle.
        blur_case{"bgra_origin", VIDEO_FORMAT_BGRA, 64, 48, {0, 0, 20, 20, 0.9f}, {0, 0, 24, 24}, {}},
        blur_case{
            "nv12_origin", VIDEO_FORMAT_NV12, 64, 48, {0, 0, 20, 20, 0.9f}, {0, 0, 24, 24}, {0, 0, 12, 12}},
        // Clipped at the bottom right, where the plane's own edge is replicated.
        blur_case{
            "rgba_bottom_right", VIDEO_FORMAT_RGBA, 64, 48, {50, 40, 30, 30, 0.9f}, {46, 36, 18, 12}, {}},
        blur_case{"i420_bottom_right",
                  VIDEO_FORMAT_I420,
                  64,
                  48,
                  {50, 40, 30, 30, 0.9f},
                  {46, 36, 18, 12},
                  {23, 18, 9, 6}},
        // Odd frame: the chroma rectangle (23, 18, 9, 6) is clipped to the 31 x 23 chroma plane.
        blur_case{"i420_odd_frame",
                  VIDEO_FORMAT_I420,
                  63,
                  47,
                  {50, 40, 30, 30, 0.9f},
                  {46, 36, 17, 11},
                  {23, 18, 8, 5}},
        blur_case{"nv12_odd_frame",
                  VIDEO_FORMAT_NV12,
                  63,
                  47,
                  {50, 40, 30, 30, 0.9f},
                  {46, 36, 17, 11},
                  {23, 18, 8, 5}},
        // Two luma rows give one chroma row: luma blurred, chroma below the 2 x 2 minimum.
        blur_case{"i420_two_rows", VIDEO_FORMAT_I420, 64, 48, {14, 50, 12, 10, 0.9f}, {10, 46, 20, 2}, {}},
        blur_case{"nv12_two_rows", VIDEO_FORMAT_NV12, 64, 48, {14, 50, 12, 10, 0.9f}, {10, 46, 20, 2}, {}},
        // One column of overlap: blurred on packed frames, below the minimum on planar ones.
        blur_case{"rgba_one_column", VIDEO_FORMAT_RGBA, 64, 48, {67, 10, 10, 10, 0.9f}, {63, 6, 1, 18}, {}},
        blur_case{"bgra_one_row", VIDEO_FORMAT_BGRA, 64, 48, {10, -13, 10, 10, 0.9f}, {6, 0, 18, 1}, {}},
        blur_case{"i420_one_column", VIDEO_FORMAT_I420, 64, 48, {67, 10, 10, 10, 0.9f}, {}, {}},
        blur_case{"nv12_one_column", VIDEO_FORMAT_NV12, 64, 48, {67, 10, 10, 10, 0.9f}, {}, {}},
        // Wholly outside, also where a naive margin or intersection would overflow.
        blur_case{"rgba_outside", VIDEO_FORMAT_RGBA, 64, 48, {68, 10, 10, 10, 0.9f}, {}, {}},
        blur_case{"i420_outside", VIDEO_FORMAT_I420, 64, 48, {-200, -200, 100, 100, 0.9f}, {}, {}},
        blur_case{"nv12_outside", VIDEO_FORMAT_NV12, 64, 48, {10, 300, 10, 10, 0.9f}, {}, {}},
        blur_case{"bgra_extreme_min", VIDEO_FORMAT_BGRA, 64, 48, {int_min, int_min, 10, 10, 0.9f}, {}, {}},
        blur_case{"nv12_extreme_max",
                  VIDEO_FORMAT_NV12,
                  64,
                  48,
                  {int_max, int_max, int_max, int_max, 0.9f},
                  {},
                  {}},
        blur_case{"i420_negative_size", VIDEO_FORMAT_I420, 64, 48, {20, 20, -30, -30, 0.9f}, {}, {}},
        // A box covering everything blurs the whole frame.
        blur_case{"rgba_extreme_box",
                  VIDEO_FORMAT_RGBA,
                  64,
                  48,
                  {int_min, int_min, int_max, int_max, 0.9f},
                  {0, 0, 64, 48},
                  {}},
        blur_case{"i420_whole_frame",
                  VIDEO_FORMAT_I420,
                  64,
                  48,
                  {-100, -100, 1000, 1000, 0.9f},
                  {0, 0, 64, 48},
                  {0, 0, 32, 24}},
        // One-pixel frames: packed blurred, planar below the minimum.
        blur_case{"rgba_one_pixel", VIDEO_FORMAT_RGBA, 1, 1, {0, 0, 1, 1, 0.9f}, {0, 0, 1, 1}, {}},
        blur_case{"nv12_one_pixel", VIDEO_FORMAT_NV12, 1, 1, {0, 0, 1, 1, 0.9f}, {}, {}}),
    test_support::case_name<blur_case>);

// Every byte of every plane block, padding included.
std::vector<std::vector<uint8_t>> all_blocks(const test_frame &f) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < f.plane_count(); ++i) {
        blocks.push_back(f.block(i));
    }
    return blocks;
}

struct unchanged_case {
    const char *name;
    video_format format;
    int dropped_plane; // -1: none
    double strength;
};

std::ostream &operator<<(std::ostream &os, const unchanged_case &c) {
    return os << c.name;
}

class BlurFaceUnchanged : public testing::TestWithParam<unchanged_case> {};

TEST_P(BlurFaceUnchanged, LeavesEveryPlaneAlone) {
    const unchanged_case &c = GetParam();
    test_frame f(c.format, 64, 48, 8);
    if (c.dropped_plane >= 0) {
        f.drop_plane(static_cast<size_t>(c.dropped_plane));
    }
    const auto before = all_blocks(f);

    blur_face(f.frame(), inner_box, c.strength);

    EXPECT_EQ(all_blocks(f), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlurFaceUnchanged,
    testing::Values(
        // Without all its chroma planes a planar frame is left whole, its luma plane included.
        unchanged_case{"i420_without_u", VIDEO_FORMAT_I420, 1, strength},
        unchanged_case{"i420_without_v", VIDEO_FORMAT_I420, 2, strength},
        unchanged_case{"nv12_without_uv", VIDEO_FORMAT_NV12, 1, strength},
        unchanged_case{"i40a_without_alpha", VIDEO_FORMAT_I40A, 3, strength},
        unchanged_case{"p010_without_uv", VIDEO_FORMAT_P010, 1, strength},
        unchanged_case{"unknown_format", VIDEO_FORMAT_NONE, -1, strength},
        // A sigma that is not positive blurs nothing and raises nothing.
        unchanged_case{"rgba_zero_strength", VIDEO_FORMAT_RGBA, -1, 0.0},
        unchanged_case{"nv12_negative_strength", VIDEO_FORMAT_NV12, -1, -3.0},
        unchanged_case{"i420_nan_strength", VIDEO_FORMAT_I420, -1, std::nan("")}),
    test_support::case_name<unchanged_case>);

} // namespace

// The region is filtered as a window of its plane: just inside its edge the pixels mix with the
// unblurred surroundings, just outside they keep their values.
TEST(BlurPlaneRegion, MixesTheRegionWithItsSurroundings) {
    test_frame f(VIDEO_FORMAT_Y800, 32, 32, 5);
    cv::Mat plane(32, 32, CV_8UC1, cv::Scalar(200));
    plane(cv::Rect(8, 8, 16, 16)).setTo(100);
    f.set_pixels(0, plane);

    blur_plane_region(f.frame().data[0], f.frame().linesize[0], 32, 32, {8, 8, 16, 16}, 3.0);

    const cv::Mat after = f.pixels(0);
    EXPECT_GT(after.at<uint8_t>(8, 8), 120);
    EXPECT_GT(after.at<uint8_t>(16, 8), 120);
    EXPECT_LT(after.at<uint8_t>(16, 16), 110);
    EXPECT_EQ(after.at<uint8_t>(7, 7), 200);
    EXPECT_EQ(after.at<uint8_t>(24, 16), 200);
    EXPECT_TRUE(f.canary_intact());
}

struct plane_region_case {
    cv::Rect rect;
    cv::Rect blurred; // empty: plane unchanged
};

TEST(BlurPlaneRegion, ClipsToThePlaneAndSkipsRegionsBelowTwoByTwo) {
    const plane_region_case cases[] = {
        {{5, 6, 10, 9}, {5, 6, 10, 9}},
        {{-5, -5, 8, 9}, {0, 0, 3, 4}},
        {{30, 20, 10, 10}, {30, 20, 3, 5}},
        {{-10, -10, 100, 100}, {0, 0, 33, 25}},
        {{32, 0, 10, 10}, {}},
        {{5, 24, 4, 4}, {}},
        {{5, 6, 1, 9}, {}},
        {{5, 6, 9, 1}, {}},
        {{int_min, int_min, int_max, int_max}, {}},
        {{int_max, int_max, int_max, int_max}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rect " << c.rect);
        test_frame f(VIDEO_FORMAT_Y800, 33, 25, 7);
        const cv::Mat before = f.pixels(0);

        blur_plane_region(f.frame().data[0], f.frame().linesize[0], 33, 25, c.rect, 2.5);

        EXPECT_EQ(test_support::differing_bytes(f.pixels(0), reference_blur(before, c.blurred, 2.5)), 0);
        EXPECT_TRUE(f.canary_intact());
    }
}

TEST(BlurPlaneRegion, IgnoresPlanesItCannotView) {
    test_frame f(VIDEO_FORMAT_Y800, 32, 32, 0);
    const auto before = f.block(0);
    uint8_t *data = f.frame().data[0];

    blur_plane_region(nullptr, 32, 32, 32, {0, 0, 8, 8}, 3.0);
    blur_plane_region(data, 31, 32, 32, {0, 0, 8, 8}, 3.0); // rows longer than the line size
    blur_plane_region(data, 32, 0, 32, {0, 0, 8, 8}, 3.0);
    blur_plane_region(data, 32, -32, 32, {0, 0, 8, 8}, 3.0);

    EXPECT_EQ(f.block(0), before);
}

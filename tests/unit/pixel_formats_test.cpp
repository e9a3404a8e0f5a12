// Every pixel format of the host, one table: conversion against OpenCV's own conversion of the same
// picture, masking against a reference blur of each plane's expected window (on padded rows with
// canary bytes), chroma covering every luma pixel of the mask, and the frame pass from analysis
// to blur.
#include "file_run/frame_from_picture.hpp"
#include "masking/mask_face.hpp"
#include "overlay/debug_overlay.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "pixels/pixel_format.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "support/filter_fixture.hpp"
#include "support/format_planes.hpp"
#include "support/frame_builder.hpp"
#include "support/image_checks.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>
#include <media-io/video-io.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using test_support::frame_layout;
using test_support::logical_plane;
using test_support::test_frame;

namespace {

std::string format_case_name(const testing::TestParamInfo<video_format> &p) {
    return find_pixel_format(p.param) ? std::string(find_pixel_format(p.param)->name) : "unknown";
}

std::vector<video_format> all_formats() {
    std::vector<video_format> out;
    for (const pixel_format &f : pixel_formats())
        out.push_back(f.format);
    return out;
}

std::vector<std::vector<uint8_t>> all_blocks(const test_frame &f) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < f.plane_count(); ++i)
        blocks.push_back(f.block(i));
    return blocks;
}

cv::Mat random_plane(int rows, int cols, std::mt19937 &gen) {
    cv::Mat m(rows, cols, CV_8UC1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::generate(m.begin<uint8_t>(), m.end<uint8_t>(), [&] { return static_cast<uint8_t>(byte(gen)); });
    return m;
}

// A random picture of even size: random luma, 4:2:0 chroma and alpha, and the BGR image that
// OpenCV's I420 conversion makes of them.
frame_picture random_picture(int width, int height, uint32_t seed) {
    std::mt19937 gen(seed);
    frame_picture p;
    p.y = random_plane(height, width, gen);
    p.u = random_plane(height / 2, width / 2, gen);
    p.v = random_plane(height / 2, width / 2, gen);
    p.alpha = random_plane(height, width, gen);
    cv::Mat packed(height + height / 2, width, CV_8UC1);
    p.y.copyTo(packed.rowRange(0, height));
    std::memcpy(packed.ptr(height), p.u.data, p.u.total());
    std::memcpy(packed.ptr(height) + p.u.total(), p.v.data, p.v.total());
    cv::cvtColor(packed, p.bgr, cv::COLOR_YUV2BGR_I420);
    return p;
}

// Row padding in bytes per plane, in whole samples.
std::array<uint32_t, 4> paddings(const pixel_format &format, std::array<uint32_t, 4> samples) {
    for (uint32_t &p : samples)
        p *= format.sample_bytes;
    return samples;
}

class FormatTable : public testing::TestWithParam<video_format> {};

// The same picture in every format converts to the same image: OpenCV's I420 conversion of it
// for every YUV format (cropped to whole chroma samples), the picture itself for RGB, the grey
// luma for Y800. Padded rows are skipped and the frame is left as it was.
TEST_P(FormatTable, ConvertsLikeOpenCvConvertsTheSamePicture) {
    const pixel_format &format = *find_pixel_format(GetParam());
    const frame_picture picture = random_picture(38, 24, 7);
    for (const cv::Size size : {cv::Size(38, 24), cv::Size(37, 23)}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        test_frame f(frame_layout{format.format, static_cast<uint32_t>(size.width),
                                  static_cast<uint32_t>(size.height), paddings(format, {9, 5, 3, 11}), 0,
                                  0x5A});
        write_picture(f.frame(), picture);
        const auto before = all_blocks(f);

        const cv::Mat bgr = frame_to_bgr(f.frame());

        const int w = size.width & ~((1 << format.max_x_shift()) - 1);
        const int h = size.height & ~((1 << format.max_y_shift()) - 1);
        cv::Mat expected;
        if (format.format == VIDEO_FORMAT_Y800)
            cv::cvtColor(picture.y, expected, cv::COLOR_GRAY2BGR);
        else
            expected = picture.bgr;
        expected = expected(cv::Rect(0, 0, w, h));
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.size(), cv::Size(w, h));
        EXPECT_EQ(test_support::differing_bytes(bgr, expected), 0);
        EXPECT_EQ(all_blocks(f), before);
        EXPECT_TRUE(f.canary_intact());
    }
}

cv::Rect changed_box(const cv::Mat &before, const cv::Mat &after) {
    cv::Mat diff;
    cv::absdiff(before, after, diff);
    cv::Mat any;
    cv::reduce(diff.reshape(1, diff.rows * diff.cols), any, 1, cv::REDUCE_MAX);
    return cv::boundingRect(any.reshape(1, diff.rows) != 0);
}

struct mask_case {
    cv::Size size;
    face_box box;
};

// Masking with a blur on frames with padded rows and canaries: every logical plane equals the
// reference blur of exactly its window (the luma region, and on chroma every sample the region
// touches), alpha stays, nothing else changes, and chroma covers every luma pixel that changed.
TEST_P(FormatTable, MasksTheFaceRegionOnEveryPlaneAndNothingElse) {
    const pixel_format &format = *find_pixel_format(GetParam());
    constexpr double strength = 5.0;
    const mask_case cases[] = {{{64, 48}, {15, 11, 22, 22, 0.9f}},   // region starts on odd pixels
                               {{63, 47}, {50, 40, 30, 30, 0.9f}},   // odd frame, clipped at the bottom right
                               {{64, 48}, {-10, -10, 30, 30, 0.9f}}, // clipped at the top left
                               {{64, 48}, {200, 200, 10, 10, 0.9f}}}; // outside
    for (const mask_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", box " << c.box.x << "," << c.box.y);
        test_frame f(frame_layout{format.format, static_cast<uint32_t>(c.size.width),
                                  static_cast<uint32_t>(c.size.height), paddings(format, {13, 7, 5, 9}), 0,
                                  0xC3});
        const std::vector<logical_plane> before = test_support::logical_planes(f, format);
        const cv::Mat raw_before = f.pixels(0);

        mask_face(f.frame(), c.box, {mask_style::blur, strength});

        EXPECT_TRUE(f.canary_intact());
        const std::vector<logical_plane> after = test_support::logical_planes(f, format);
        const std::vector<cv::Mat> expected =
            test_support::expected_blur(before, format, f.frame(), c.box, strength);
        if (format.word_packed()) {
            // Every bit but those of the blurred samples stays: the unused bits, the samples of a
            // part-full V210 group past the last pixel, everything outside the window.
            std::vector<logical_plane> blurred = before;
            for (size_t i = 0; i < blurred.size(); ++i)
                blurred[i].image = expected[i];
            EXPECT_EQ(test_support::differing_bytes(f.pixels(0),
                                                    test_support::packed_bytes(raw_before, format, blurred)),
                      0);
        }
        cv::Rect luma_changed;
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE("logical plane " + std::to_string(i));
            const logical_plane &b = before[i];
            EXPECT_EQ(test_support::differing_bytes(after[i].image, expected[i]), 0);

            // No colour fringe: the chroma samples that changed cover every luma pixel that did.
            const cv::Rect changed = changed_box(b.image, after[i].image);
            if (i == 0) {
                luma_changed = changed;
            } else if (!b.alpha_plane && !luma_changed.empty()) {
                const cv::Rect covered(changed.x << b.x_shift, changed.y << b.y_shift,
                                       changed.width << b.x_shift, changed.height << b.y_shift);
                // Subsampled planes drop an odd frame's last column and row (the host's smaller
                // layout), so only the luma pixels that have a chroma sample are compared.
                const cv::Rect with_chroma =
                    luma_changed & cv::Rect(0, 0, b.image.cols << b.x_shift, b.image.rows << b.y_shift);
                EXPECT_EQ(covered & with_chroma, with_chroma)
                    << "chroma " << changed << ", luma " << luma_changed;
            }
        }
    }
}

// Mosaic and fill on the same padded frames: each logical plane changes inside its window only
// (a fill to the neutral value of every channel but the kept one), alpha and kept channels stay,
// and the packed 10-bit formats keep every bit but those of the masked samples.
TEST_P(FormatTable, MosaicAndFillChangeOnlyTheWindowOfEveryPlane) {
    const pixel_format &format = *find_pixel_format(GetParam());
    const face_box box{15, 11, 22, 22, 0.9f}; // region starting on odd pixels
    for (const mask_style style : {mask_style::mosaic, mask_style::fill}) {
        for (const cv::Size size : {cv::Size(64, 48), cv::Size(63, 47)}) {
            SCOPED_TRACE(testing::Message()
                         << (style == mask_style::fill ? "fill" : "mosaic") << " " << size);
            test_frame f(frame_layout{format.format, static_cast<uint32_t>(size.width),
                                      static_cast<uint32_t>(size.height), paddings(format, {13, 7, 5, 9}), 0,
                                      0xC3});
            f.fill_random(11);
            const std::vector<logical_plane> before = test_support::logical_planes(f, format);
            const cv::Mat raw_before = f.pixels(0);

            mask_face(f.frame(), box, {style, 4.0});

            EXPECT_TRUE(f.canary_intact());
            const std::vector<logical_plane> after = test_support::logical_planes(f, format);
            for (size_t i = 0; i < before.size(); ++i) {
                SCOPED_TRACE("logical plane " + std::to_string(i));
                const logical_plane &b = before[i];
                const cv::Rect window = test_support::masked_window(b, format, f.frame(), box);
                // Outside the window nothing changes; inside only the kept channel stays.
                cv::Mat outside = after[i].image.clone();
                if (!window.empty())
                    b.image(window).copyTo(outside(window));
                EXPECT_EQ(test_support::differing_bytes(outside, b.image), 0);
                if (b.alpha_plane || window.empty())
                    continue;
                EXPECT_GT(test_support::differing_bytes(after[i].image(window), b.image(window)), 0);
                std::vector<cv::Mat> was;
                std::vector<cv::Mat> now;
                cv::split(b.image(window), was);
                cv::split(after[i].image(window), now);
                for (size_t ch = 0; ch < was.size(); ++ch) {
                    if (static_cast<int>(ch) == b.kept_channel) {
                        EXPECT_EQ(test_support::differing_bytes(now[ch], was[ch]), 0) << "kept channel";
                    } else if (style == mask_style::fill) {
                        EXPECT_EQ(cv::countNonZero(now[ch] != b.neutral[static_cast<int>(ch)]), 0)
                            << "channel " << ch;
                    }
                }
            }
            if (format.word_packed()) {
                const cv::Mat expected_raw = test_support::packed_bytes(raw_before, format, after);
                EXPECT_EQ(test_support::differing_bytes(f.pixels(0), expected_raw), 0);
            }
        }
    }
}

// A style that fails (as on exhausted memory) leaves no face sharp: the region gets exactly what the
// fill style writes, on every plane, through the path that needs no memory, and the face is not
// counted as masked.
TEST_P(FormatTable, AFailedStyleFillsTheRegionAsTheFillStyleDoes) {
    const pixel_format &format = *find_pixel_format(GetParam());
    const face_box box{16, 12, 24, 24, 0.9f}; // its region starts and ends on even pixels
    const frame_layout layout{format.format, 64, 48, paddings(format, {13, 7, 5, 9}), 0, 0xC3};
    test_frame filled(layout);
    filled.fill_random(5);
    ASSERT_EQ(mask_face(filled.frame(), box, {mask_style::fill, 4.0}), mask_outcome::masked);
    for (const mask_style style : {mask_style::blur, mask_style::mosaic, mask_style::fill}) {
        SCOPED_TRACE(static_cast<int>(style));
        test_frame f(layout);
        f.fill_random(5);
        set_mask_styles_failing(true);
        const mask_outcome outcome = mask_face(f.frame(), box, {style, 4.0});
        set_mask_styles_failing(false);
        EXPECT_EQ(outcome, mask_outcome::filled_instead);
        EXPECT_TRUE(f.canary_intact());
        EXPECT_EQ(all_blocks(f), all_blocks(filled));
    }
}

struct instance_deleter {
    void operator()(filter_instance *i) const { filter_destroy(i); }
};

std::unique_ptr<filter_instance, instance_deleter> instance_with_one_face() {
    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    std::unique_ptr<filter_instance, instance_deleter> instance(
        static_cast<filter_instance *>(filter_create(settings, nullptr)));
    obs_data_release(settings);
    test_support::attach_model(*instance, "pass_one_face.onnx");
    return instance;
}

// The frame pass takes every format from analysis to blur: the fixture's face in the middle of a
// 640 x 640 frame is found and every plane but alpha changes there.
TEST_P(FormatTable, FramePassFindsAndMasksTheFace) {
    const pixel_format &format = *find_pixel_format(GetParam());
    auto instance = instance_with_one_face();
    const std::string status = instance->status_text.load();
    test_frame f(format.format, 640, 640, 32);
    const std::vector<logical_plane> before = test_support::logical_planes(f, format);

    EXPECT_EQ(filter_video(instance.get(), &f.frame()), &f.frame());

    ASSERT_EQ(instance->faces.size(), 1u);
    EXPECT_EQ(instance->status_text.load(), status);
    const std::vector<logical_plane> after = test_support::logical_planes(f, format);
    for (size_t i = 0; i < before.size(); ++i) {
        const cv::Rect inside(300 >> before[i].x_shift, 300 >> before[i].y_shift, 40 >> before[i].x_shift,
                              40 >> before[i].y_shift);
        const int changed = test_support::differing_bytes(before[i].image(inside), after[i].image(inside));
        if (before[i].alpha_plane)
            EXPECT_EQ(changed, 0) << "plane " << i;
        else
            EXPECT_GT(changed, 0) << "plane " << i;
    }
    EXPECT_TRUE(f.canary_intact());
}

// The debug overlay draws on every format: the bar changes luma (or the packed pixel), while the
// chroma and alpha planes and the padding stay as they were.
TEST_P(FormatTable, OverlayDrawsTheBarOnLumaOnly) {
    const pixel_format &format = *find_pixel_format(GetParam());
    test_frame f(frame_layout{format.format, 320, 240, paddings(format, {6, 4, 2, 8}), 0, 0x3C});
    const std::vector<logical_plane> before = test_support::logical_planes(f, format);

    draw_debug_overlay(f.frame(), "Nebulix YOLO26 | Modell OK", {{100, 100, 50, 50, 0.9f}});

    EXPECT_TRUE(f.canary_intact());
    const std::vector<logical_plane> after = test_support::logical_planes(f, format);
    EXPECT_GT(test_support::differing_bytes(before[0].image.rowRange(0, 5), after[0].image.rowRange(0, 5)),
              0);
    for (size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ(test_support::differing_bytes(before[i].image, after[i].image), 0) << "plane " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, testing::ValuesIn(all_formats()), format_case_name);

// A stream whose frames change size and format while one set of kept buffers converts them (as
// the analysis does): every frame converts exactly as it does on its own, whatever came before,
// and the image is the buffers' own, never a view of the frame.
TEST(KeptConversion, FollowsSizeAndFormatChangesMidStream) {
    cv::Mat bgr;
    bgr_scratch scratch;
    const std::vector<video_format> formats = all_formats();
    const cv::Size sizes[] = {{38, 24}, {37, 23}, {64, 30}};
    uint32_t seed = 1;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t k = 0; k < formats.size(); ++k) {
            // Each round takes the formats in another order and size, so every format follows
            // several others and frames of the same format come in different sizes.
            const video_format format = formats[(k * (round + 1)) % formats.size()];
            const cv::Size size = sizes[(k + round) % 3];
            SCOPED_TRACE(testing::Message()
                         << find_pixel_format(format)->name << " " << size << " round " << round);
            test_frame f(format, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), 6);
            f.fill_random(seed++);

            ASSERT_TRUE(frame_to_bgr(f.frame(), bgr, scratch));
            const cv::Mat alone = frame_to_bgr(f.frame());
            ASSERT_EQ(bgr.size(), alone.size());
            ASSERT_EQ(bgr.type(), alone.type());
            EXPECT_EQ(test_support::differing_bytes(bgr, alone), 0);
            for (size_t p = 0; p < f.plane_count(); ++p) {
                const uint8_t *plane = f.frame().data[p];
                EXPECT_FALSE(bgr.datastart < plane + f.block(p).size() && plane < bgr.dataend)
                    << "plane " << p;
            }
        }
    }
    // A frame the conversion does not take leaves the image empty.
    test_frame unknown(VIDEO_FORMAT_NONE, 16, 16);
    EXPECT_FALSE(frame_to_bgr(unknown.frame(), bgr, scratch));
    EXPECT_TRUE(bgr.empty());
}

} // namespace

// Every format of the host up to R10L, by the host's own names; the four that the 29.0 headers
// do not name keep the host's numbers and are named by the table.
TEST(PixelFormats, DescribeEveryFormatOfTheHostByItsOwnName) {
    EXPECT_EQ(pixel_formats().size(), 25u);
    for (const pixel_format &f : pixel_formats()) {
        std::string upper(f.name);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char ch) { return static_cast<char>(std::toupper(ch)); });
        EXPECT_EQ(upper, video_format_label(f.format));
        const std::string host = get_video_format_name(f.format);
        if (host != "None") {
            EXPECT_EQ(upper, host);
        }
        EXPECT_EQ(find_pixel_format(f.name), &f);
    }
    EXPECT_EQ(static_cast<int>(video_format_p216), 22);
    EXPECT_EQ(static_cast<int>(video_format_p416), 23);
    EXPECT_EQ(static_cast<int>(video_format_v210), 24);
    EXPECT_EQ(static_cast<int>(video_format_r10l), 25);
    EXPECT_EQ(find_pixel_format(VIDEO_FORMAT_NONE), nullptr);
    EXPECT_EQ(find_pixel_format(static_cast<video_format>(26)), nullptr);
    EXPECT_EQ(video_format_label(static_cast<video_format>(26)), "None");
}

TEST(PixelFormats, NeutralSamplesFollowDepthAndBitPlacement) {
    struct expectation {
        video_format format;
        double luma, chroma;
    };
    for (const expectation &e :
         {expectation{VIDEO_FORMAT_I420, 16, 128}, expectation{VIDEO_FORMAT_I010, 64, 512},
          expectation{VIDEO_FORMAT_P010, 64 << 6, 512 << 6}, expectation{VIDEO_FORMAT_I412, 256, 2048},
          expectation{video_format_p216, 16 << 8, 128 << 8}, expectation{video_format_v210, 64, 512}}) {
        const pixel_format &f = *find_pixel_format(e.format);
        EXPECT_EQ(f.neutral(sample_role::luma), e.luma) << f.name;
        EXPECT_EQ(f.neutral(sample_role::cr), e.chroma) << f.name;
    }
    EXPECT_EQ(find_pixel_format(VIDEO_FORMAT_BGRA)->neutral(sample_role::red), 0.0);
    EXPECT_EQ(find_pixel_format(video_format_r10l)->neutral(sample_role::red), 0.0);
}

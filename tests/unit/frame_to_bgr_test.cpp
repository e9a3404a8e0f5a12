// Conversion of RGBA, BGRA, NV12 and I420 frames to the BGR analysis image (every other format:
// pixel_formats_test.cpp).
#include "pixels/frame_to_bgr.hpp"
#include "pixels/pixel_format.hpp"
#include "support/frame_builder.hpp"
#include "support/image_checks.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using test_support::frame_layout;
using test_support::plane_shape;
using test_support::test_frame;

namespace {

// Converts small synthetic frames with frame_to_bgr and checks the resulting image. The expected
// pixels come from a conversion worked out in floating point, from hand-picked colours, or from a
// second frame holding the same picture in a simpler layout. Many tests also snapshot the plane
// memory before the call and compare it afterwards, because the conversion must leave its source
// frame as it was. Frames that cannot be converted have to give an empty image instead of a
// partial one.
std::vector<std::vector<uint8_t>> all_blocks(const test_frame &f) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < f.plane_count(); ++i) {
        blocks.push_back(f.block(i));
    }
    return blocks;
}

// BT.601 limited range, the library's fixed YUV conversion, worked out pixel by pixel.
cv::Vec3b yuv_to_bgr(int y, int u, int v) {
    // Luma below 16 counts as black, so it is clamped before scaling and cannot pull the channels
    // down.
    const double c = 1.164 * std::max(y - 16, 0);
    // Rounding comes first and saturate_cast then clamps to 0..255; a plain cast would wrap a
    // result of -1 round to 255.
    const auto clip = [](double x) { return cv::saturate_cast<uint8_t>(static_cast<int>(std::lround(x))); };
    // The order is blue, green, red. For Y, U, V = 81, 90, 240, c is 75.66 and the channels come
    // to -1.02, -0.54 and 254.41, which gives (0, 0, 254).
    return {clip(c + 2.018 * (u - 128)), clip(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
            clip(c + 1.596 * (v - 128))};
}

// The expected image of a planar frame; `u_at` and `v_at` give the chroma samples of pixel (x, y).
template <class U, class V> cv::Mat reference_yuv(const cv::Mat &luma, U u_at, V v_at) {
    cv::Mat out(luma.size(), CV_8UC3);
    for (int y = 0; y < luma.rows; ++y) {
        for (int x = 0; x < luma.cols; ++x) {
            out.at<cv::Vec3b>(y, x) = yuv_to_bgr(luma.at<uint8_t>(y, x), u_at(x, y), v_at(x, y));
        }
    }
    return out;
}

// Handles only the two 4:2:0 layouts: anything that is not NV12 is read as three separate planes,
// so callers must pass I420 or NV12.
cv::Mat reference(const test_frame &f) {
    const cv::Mat luma = f.pixels(0);
    if (f.frame().format == VIDEO_FORMAT_NV12) {
        const cv::Mat uv = f.pixels(1);
        // x / 2 * 2 rounds down to the even byte where a U/V pair starts: pixels 4 and 5 both read
        // U from byte 4 and V from byte 5.
        return reference_yuv(
            luma, [&](int x, int y) { return uv.at<uint8_t>(y / 2, x / 2 * 2); },
            [&](int x, int y) { return uv.at<uint8_t>(y / 2, x / 2 * 2 + 1); });
    }
    const cv::Mat u = f.pixels(1);
    const cv::Mat v = f.pixels(2);
    return reference_yuv(
        luma, [&](int x, int y) { return u.at<uint8_t>(y / 2, x / 2); },
        [&](int x, int y) { return v.at<uint8_t>(y / 2, x / 2); });
}

} // namespace

TEST(FrameToBgr, PackedFramesKeepOrSwapTheColourBytes) {
    for (const video_format format : {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_RGBA}) {
        // Padding 5 makes the line size 37 * 4 + 5 = 153, not a multiple of the pixel size, so a
        // conversion that steps through rows in whole pixels would drift.
        for (const uint32_t padding : {0u, 12u, 5u}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", padding " << padding);
            test_frame f(format, 37, 23, padding);
            const auto before = all_blocks(f);
            // Views the 148 bytes of each row as 37 four-channel pixels, so the loop below can
            // index them by pixel; the fourth byte is left out of the expected colour.
            const cv::Mat bytes = f.pixels(0).reshape(4);

            const cv::Mat bgr = frame_to_bgr(f.frame());

            ASSERT_EQ(bgr.type(), CV_8UC3);
            ASSERT_EQ(bgr.size(), cv::Size(37, 23));
            const bool swap = format == VIDEO_FORMAT_RGBA;
            for (int y = 0; y < bgr.rows; ++y) {
                for (int x = 0; x < bgr.cols; ++x) {
                    const cv::Vec4b in = bytes.at<cv::Vec4b>(y, x);
                    const cv::Vec3b want =
                        swap ? cv::Vec3b(in[2], in[1], in[0]) : cv::Vec3b(in[0], in[1], in[2]);
                    ASSERT_EQ(bgr.at<cv::Vec3b>(y, x), want) << "at " << x << ", " << y;
                }
            }
            EXPECT_EQ(all_blocks(f), before);
        }
    }
}

// Random planes against the conversion worked out by hand: U and V taken from the right plane
// (or byte of the pair) at half resolution, padding after each row left out.
TEST(FrameToBgr, PlanarFramesMatchTheReferenceConversion) {
    for (const video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12}) {
        for (const uint32_t padding : {0u, 9u}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", padding " << padding);
            // Both sides are even, so no pixel is cropped, while the chroma size of 19 x 11 is odd
            // and shows up any rounding of the halves.
            test_frame f(format, 38, 22, padding);
            const auto before = all_blocks(f);

            const cv::Mat bgr = frame_to_bgr(f.frame());

            ASSERT_EQ(bgr.type(), CV_8UC3);
            ASSERT_EQ(bgr.size(), cv::Size(38, 22));
            cv::Mat diff;
            cv::absdiff(bgr, reference(f), diff);
            double worst = 0;
            // minMaxLoc takes a single channel only, so the three channels are laid side by side
            // to find the worst difference over all of them.
            cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
            // One step is allowed because the library's integer arithmetic can round differently
            // from the floating-point reference.
            EXPECT_LE(worst, 1.0);
            EXPECT_EQ(all_blocks(f), before);
        }
    }
}

// Red on the left half, blue on the right: U and V are never mixed up.
TEST(FrameToBgr, PlanarFramesKeepRedAndBlueApart) {
    for (const video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        test_frame f(format, 16, 8, 4);
        const uint8_t red[3] = {81, 90, 240}; // Y, U, V
        const uint8_t blue[3] = {41, 240, 110};
        cv::Mat luma(8, 16, CV_8UC1, cv::Scalar(red[0]));
        luma.colRange(8, 16).setTo(blue[0]);
        f.set_pixels(0, luma);
        if (format == VIDEO_FORMAT_NV12) {
            cv::Mat uv(4, 8, CV_8UC2, cv::Scalar(red[1], red[2]));
            uv.colRange(4, 8).setTo(cv::Scalar(blue[1], blue[2]));
            f.set_pixels(1, uv);
        } else {
            for (const size_t plane : {size_t{1}, size_t{2}}) {
                // The plane number doubles as the index into the colour arrays: 1 picks U and 2
                // picks V, since entry 0 is luma.
                cv::Mat c(4, 8, CV_8UC1, cv::Scalar(red[plane]));
                c.colRange(4, 8).setTo(blue[plane]);
                f.set_pixels(plane, c);
            }
        }

        const cv::Mat bgr = frame_to_bgr(f.frame());

        ASSERT_EQ(bgr.size(), cv::Size(16, 8));
        // NORM_INF is the largest difference in any one channel. Three steps absorb rounding, yet
        // exchanged chroma still fails: red with U and V swapped would come out near (255, 63,
        // 15).
        const auto near = [](cv::Vec3b got, cv::Vec3b want) {
            return cv::norm(got, want, cv::NORM_INF) <= 3;
        };
        // Columns 2 and 13 lie well inside their halves, away from the colour edge at column 8.
        EXPECT_TRUE(near(bgr.at<cv::Vec3b>(4, 2), {0, 0, 255})) << bgr.at<cv::Vec3b>(4, 2);
        EXPECT_TRUE(near(bgr.at<cv::Vec3b>(4, 13), {255, 0, 0})) << bgr.at<cv::Vec3b>(4, 13);
    }
}

// Line sizes larger than the row convert exactly like the same picture stored without them.
TEST(FrameToBgr, LineSizeLargerThanTheRowConvertsLikePacked) {
    for (const video_format format :
         {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_RGBA, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        test_frame packed(format, 30, 18, 0);
        // The extra bytes per row differ from plane to plane, so using one plane's line size for
        // another would shift the picture.
        test_frame padded(frame_layout{format, 30, 18, {34, 3, 17}, 0, 0xEE});
        for (size_t i = 0; i < packed.plane_count(); ++i) {
            padded.set_pixels(i, packed.pixels(i));
        }

        const cv::Mat want = frame_to_bgr(packed.frame());
        const cv::Mat got = frame_to_bgr(padded.frame());

        // Two empty images would also compare equal, so the packed result must hold a picture
        // first.
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(test_support::differing_bytes(got, want), 0);
        EXPECT_TRUE(padded.canary_intact());
    }
}

struct empty_case {
    const char *name;
    video_format format;
    uint32_t width;
    uint32_t height;
    int dropped_plane; // -1: none
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// raw bytes.
std::ostream &operator<<(std::ostream &os, const empty_case &c) {
    return os << c.name;
}

class FrameToBgrEmpty : public testing::TestWithParam<empty_case> {};

TEST_P(FrameToBgrEmpty, YieldsTheEmptyImageAndLeavesTheFrame) {
    const empty_case &c = GetParam();
    test_frame f(c.format, c.width, c.height, 6);
    // The sign is tested before the cast, since -1 turned into size_t would be a huge plane index.
    if (c.dropped_plane >= 0) {
        f.drop_plane(static_cast<size_t>(c.dropped_plane));
    }
    // Taken after the plane is dropped, so that a difference can only come from the conversion.
    const auto before = all_blocks(f);

    EXPECT_TRUE(frame_to_bgr(f.frame()).empty());
    EXPECT_EQ(all_blocks(f), before);
}

// The cases fall into four groups: sides too short for one chroma sample (1 & ~1 leaves 0), a
// missing plane, a zero dimension and a format of none. A missing alpha plane refuses the frame
// too, although BGR has no alpha.
INSTANTIATE_TEST_SUITE_P(Cases, FrameToBgrEmpty,
                         testing::Values(empty_case{"i420_one_pixel", VIDEO_FORMAT_I420, 1, 1, -1},
                                         empty_case{"nv12_one_row", VIDEO_FORMAT_NV12, 64, 1, -1},
                                         empty_case{"yuy2_one_column", VIDEO_FORMAT_YUY2, 1, 48, -1},
                                         empty_case{"i42a_without_alpha", VIDEO_FORMAT_I42A, 64, 48, 3},
                                         empty_case{"p010_without_uv", VIDEO_FORMAT_P010, 64, 48, 1},
                                         empty_case{"i420_without_u", VIDEO_FORMAT_I420, 64, 48, 1},
                                         empty_case{"i420_without_v", VIDEO_FORMAT_I420, 64, 48, 2},
                                         empty_case{"nv12_without_uv", VIDEO_FORMAT_NV12, 64, 48, 1},
                                         empty_case{"rgba_without_plane", VIDEO_FORMAT_RGBA, 64, 48, 0},
                                         empty_case{"bgra_no_width", VIDEO_FORMAT_BGRA, 0, 48, -1},
                                         empty_case{"nv12_no_height", VIDEO_FORMAT_NV12, 64, 0, -1},
                                         empty_case{"none", VIDEO_FORMAT_NONE, 64, 48, -1}),
                         test_support::case_name<empty_case>);

// A 4:2:0 frame of odd size converts like its even part: the last column and row, which have no
// chroma sample of their own, are cropped off.
TEST(FrameToBgr, OddFramesConvertLikeTheirEvenPart) {
    for (const video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12}) {
        // One size is odd in height only, one in width only, and 3 x 3 is odd in both and leaves
        // just 2 x 2 pixels with a single chroma sample.
        for (const cv::Size size : {cv::Size(1280, 719), cv::Size(1279, 720), cv::Size(3, 3)}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", size " << size);
            const auto w = static_cast<uint32_t>(size.width);
            const auto h = static_cast<uint32_t>(size.height);
            test_frame odd(format, w, h, 4);
            test_frame even(format, w & ~1u, h & ~1u, 0);
            for (size_t i = 0; i < odd.plane_count(); ++i) {
                const plane_shape shape = even.shape(i);
                // The rectangle is measured in bytes and rows of the even frame's plane, so an
                // NV12 chroma row keeps two bytes per pair: for 3 x 3 that is 2 bytes in 1 row.
                even.set_pixels(i, odd.pixels(i)(cv::Rect(0, 0, static_cast<int>(shape.row_bytes),
                                                          static_cast<int>(shape.rows))));
            }
            const auto before = all_blocks(odd);

            const cv::Mat got = frame_to_bgr(odd.frame());

            ASSERT_EQ(got.size(), cv::Size(size.width & ~1, size.height & ~1));
            EXPECT_EQ(test_support::differing_bytes(got, frame_to_bgr(even.frame())), 0);
            EXPECT_EQ(all_blocks(odd), before);
        }
    }
}

// The packed 10-bit formats read from words written by hand in the host's layout, not by the
// filter's own packing: V210's six pixels Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5 at bits
// 0, 10, 20 of four little-endian words, R10L's red, green, blue at bits 22, 12, 2. The unused
// bits are set, which the reading must ignore.
TEST(FrameToBgr, PackedTenBitWordsAreReadInTheHostsLayout) {
    // Writes each word lowest byte first by shifting, so the bytes are the same whatever the byte
    // order of the machine running the test.
    const auto bytes_of = [](std::initializer_list<uint32_t> words) {
        cv::Mat row(1, static_cast<int>(4 * words.size()), CV_8UC1);
        int i = 0;
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b)
                row.at<uint8_t>(0, i++) = static_cast<uint8_t>(w >> (8 * b));
        return row;
    };
    // Packs three 10-bit samples at bits 0, 10 and 20, with the two spare top bits set.
    const auto three = [](uint32_t first, uint32_t second, uint32_t third) {
        return 0xC0000000u | first | second << 10 | third << 20;
    };
    // 8-bit samples, each sent as sample << 2 with low bits that the cut to 8 bits drops.
    const uint8_t cb[] = {90, 140, 200};
    const uint8_t cr[] = {160, 100, 60};
    const uint8_t y[] = {30, 80, 120, 170, 210, 235};
    // ten(90) is 360 | 3 = 363, and 363 >> 2 gives 90 again, so the expected values can be written
    // in 8 bits.
    const auto ten = [](uint8_t v) { return uint32_t{v} << 2 | 3u; };
    test_frame v210(frame_layout{video_format_v210, 6, 1, {4, 0, 0, 0}, 0, 0x5A});
    v210.set_pixels(
        0, bytes_of({three(ten(cb[0]), ten(y[0]), ten(cr[0])), three(ten(y[1]), ten(cb[1]), ten(y[2])),
                     three(ten(cr[1]), ten(y[3]), ten(cb[2])), three(ten(y[4]), ten(cr[2]), ten(y[5]))}));
    // The same six pixels as 8-bit UYVY, where neighbours share chroma: pixel 2 carries cb[1] =
    // 140 and pixel 3 carries cr[1] = 100. Converting this with the library gives an exact
    // reference without tolerance.
    cv::Mat uyvy(1, 6, CV_8UC2);
    for (int x = 0; x < 6; ++x)
        uyvy.at<cv::Vec2b>(0, x) = {x % 2 == 0 ? cb[x / 2] : cr[x / 2], y[x]};
    cv::Mat expected;
    cv::cvtColor(uyvy, expected, cv::COLOR_YUV2BGR_UYVY);
    EXPECT_EQ(test_support::differing_bytes(frame_to_bgr(v210.frame()), expected), 0);

    test_frame r10l(frame_layout{video_format_r10l, 2, 1, {0, 0, 0, 0}, 0, 0x5A});
    // The first word sets the two unused low bits and the second leaves them clear; neither may
    // affect the colours. Red sits highest in the word but comes last in BGR, so 250, 128, 3 is
    // read back as (3, 128, 250).
    r10l.set_pixels(0, bytes_of({ten(250) << 22 | ten(128) << 12 | ten(3) << 2 | 3u,
                                 ten(7) << 22 | ten(64) << 12 | ten(199) << 2}));
    const cv::Mat bgr = frame_to_bgr(r10l.frame());
    ASSERT_EQ(bgr.size(), cv::Size(2, 1));
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 128, 250));
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1), cv::Vec3b(199, 64, 7));
}

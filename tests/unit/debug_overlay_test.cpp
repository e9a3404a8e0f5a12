// The debug overlay drawn into real frame planes: bar, status line and face outlines per format.
#include "overlay/debug_overlay.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string example_line =
    "Nebulix YOLO26 | Modell OK | DirectML | Blur EIN | Gesichter 2 | MaxConf 0.873 | Analyse 20 FPS";

// A frame with planes of its own; rows padded past the picture so stray writes show.
struct overlay_frame {
    std::vector<std::vector<uint8_t>> planes;
    obs_source_frame frame{};

    overlay_frame(video_format format, uint32_t width, uint32_t height, uint32_t padding = 16) {
        frame.format = format;
        frame.width = width;
        frame.height = height;
        const auto add_plane = [&](uint32_t row_bytes, uint32_t rows, uint8_t seed) {
            const uint32_t stride = row_bytes + padding;
            std::vector<uint8_t> bytes(size_t{stride} * rows);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(seed + (i * 7) % 61); // never a bar or outline pixel
            frame.linesize[planes.size()] = stride;
            planes.push_back(std::move(bytes));
        };
        switch (format) {
        case VIDEO_FORMAT_I420:
            add_plane(width, height, 90);
            add_plane(width / 2, height / 2, 30);
            add_plane(width / 2, height / 2, 160);
            break;
        case VIDEO_FORMAT_NV12:
            add_plane(width, height, 90);
            add_plane(width, height / 2, 30);
            break;
        case VIDEO_FORMAT_YUY2:
            add_plane(width * 2, height, 90);
            break;
        default:
            add_plane(width * 4, height, 90);
            break;
        }
        for (size_t i = 0; i < planes.size(); ++i)
            frame.data[i] = planes[i].data();
    }

    int channels() const {
        return frame.format == VIDEO_FORMAT_I420 || frame.format == VIDEO_FORMAT_NV12 ? 1 : 4;
    }

    // Plane 0 as OpenCV sees it, over a copy or over the frame itself.
    cv::Mat plane0(std::vector<uint8_t> &bytes) const {
        return cv::Mat(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8UC(channels()),
                       bytes.data(), frame.linesize[0]);
    }
    cv::Mat plane0() { return plane0(planes[0]); }
};

bool is_luma(video_format f) {
    return f == VIDEO_FORMAT_I420 || f == VIDEO_FORMAT_NV12;
}

cv::Scalar bar_colour(video_format f) {
    return is_luma(f) ? cv::Scalar(20) : cv::Scalar(20, 20, 20, 255);
}
cv::Scalar text_colour(video_format f) {
    return is_luma(f) ? cv::Scalar(245) : cv::Scalar(80, 255, 120, 255);
}
cv::Scalar outline_colour(video_format f) {
    return is_luma(f) ? cv::Scalar(235) : cv::Scalar(50, 230, 50, 255);
}

// Pixel (x, y) of plane 0 equals the colour (its first `channels` values).
bool pixel_is(const cv::Mat &plane, int x, int y, const cv::Scalar &colour) {
    const uint8_t *px = plane.ptr<uint8_t>(y) + static_cast<size_t>(x) * plane.channels();
    for (int c = 0; c < plane.channels(); ++c)
        if (px[c] != colour[c])
            return false;
    return true;
}

struct geometry_case {
    video_format format;
    uint32_t width, height;
    int bar;      // rows 0 .. bar - 1
    int baseline; // text origin y; x is 10
    double scale;
};

void PrintTo(const geometry_case &c, std::ostream *os) {
    *os << c.width << "x" << c.height << " format " << c.format;
}

class OverlayGeometry : public testing::TestWithParam<geometry_case> {};

} // namespace

TEST_P(OverlayGeometry, BarAndLineWhereTheTableSays) {
    const geometry_case c = GetParam();
    overlay_frame f(c.format, c.width, c.height);
    const std::vector<std::vector<uint8_t>> before = f.planes;

    draw_debug_overlay(f.frame, example_line, {});

    // The same drawing done by hand with the table's numbers, over a copy of the untouched plane.
    std::vector<uint8_t> expected_bytes = before[0];
    cv::Mat expected = f.plane0(expected_bytes);
    cv::rectangle(expected, cv::Rect(0, 0, static_cast<int>(c.width), c.bar), bar_colour(c.format),
                  cv::FILLED, cv::LINE_8);
    cv::putText(expected, example_line, cv::Point(10, c.baseline), cv::FONT_HERSHEY_SIMPLEX, c.scale,
                text_colour(c.format), 1, cv::LINE_AA);
    EXPECT_TRUE(f.planes[0] == expected_bytes) << "plane 0 differs from bar + line at the table's geometry";

    // Independent of the rendering: outside the text's box the bar is solid and the rows below it
    // are untouched (descenders of the text may reach below the bar).
    int text_baseline = 0;
    const cv::Size text = cv::getTextSize(example_line, cv::FONT_HERSHEY_SIMPLEX, c.scale, 1, &text_baseline);
    const cv::Rect text_box(10 - 3, c.baseline - text.height - 3, text.width + 6,
                            text.height + text_baseline + 6);
    const cv::Mat plane = f.plane0();
    const size_t pixel_bytes = plane.elemSize();
    int text_pixels = 0;
    for (int y = 0; y < plane.rows; ++y) {
        for (int x = 0; x < plane.cols; ++x) {
            const uint8_t *now = plane.ptr(y) + x * pixel_bytes;
            const uint8_t *old = before[0].data() + y * plane.step + x * pixel_bytes;
            if (text_box.contains(cv::Point(x, y)))
                text_pixels +=
                    std::memcmp(now, old, pixel_bytes) != 0 && !pixel_is(plane, x, y, bar_colour(c.format));
            else if (y < c.bar)
                ASSERT_TRUE(pixel_is(plane, x, y, bar_colour(c.format))) << "bar at " << x << "," << y;
            else
                ASSERT_EQ(std::memcmp(now, old, pixel_bytes), 0) << "below the bar at " << x << "," << y;
        }
    }
    if (c.baseline >= 10) {
        EXPECT_GT(text_pixels, 100);
    }

    // Padding past the rows and every other plane stay byte for byte.
    for (size_t p = 1; p < f.planes.size(); ++p)
        EXPECT_TRUE(f.planes[p] == before[p]) << "plane " << p << " changed";
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, OverlayGeometry,
    testing::Values(geometry_case{VIDEO_FORMAT_BGRA, 1920, 1080, 59, 52, 0.85},
                    geometry_case{VIDEO_FORMAT_NV12, 640, 480, 30, 23, 0.42},
                    geometry_case{VIDEO_FORMAT_I420, 1280, 720, 40, 33, 1280 / 1700.0},
                    geometry_case{VIDEO_FORMAT_RGBA, 3840, 2160, 119, 112, 0.85},
                    // Short frames: the bar covers them whole; at 5 rows the baseline is above the top.
                    geometry_case{VIDEO_FORMAT_NV12, 640, 20, 20, 13, 0.42},
                    geometry_case{VIDEO_FORMAT_BGRA, 640, 5, 5, -2, 0.42},
                    // Narrow: the line runs past the right edge and is cut there.
                    geometry_case{VIDEO_FORMAT_BGRA, 200, 100, 30, 23, 0.42}));

TEST(DebugOverlay, PackedFormatsGetTheSameBytes) {
    // One picture as RGBA and as BGRA: the colours are bytes in memory order, so the planes come out
    // identical and only the reading differs (text blue 80 / red 120 in BGRA, swapped in RGBA).
    overlay_frame rgba(VIDEO_FORMAT_RGBA, 1280, 720);
    overlay_frame bgra(VIDEO_FORMAT_BGRA, 1280, 720);
    ASSERT_TRUE(rgba.planes[0] == bgra.planes[0]);
    const face_list faces = {{400, 300, 120, 150, 0.9f}};

    draw_debug_overlay(rgba.frame, example_line, faces);
    draw_debug_overlay(bgra.frame, example_line, faces);
    EXPECT_TRUE(rgba.planes[0] == bgra.planes[0]);

    const cv::Mat plane = bgra.plane0();
    EXPECT_TRUE(pixel_is(plane, 0, 0, cv::Scalar(20, 20, 20, 255)));
    EXPECT_TRUE(pixel_is(plane, 400, 300, cv::Scalar(50, 230, 50, 255)));
    // Text pixels blend 80, 255, 120 over the bar: byte 0 never above byte 2, byte 1 on top, alpha 255.
    int text_pixels = 0;
    int brightest = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < plane.cols; ++x) {
            const cv::Vec4b px = plane.at<cv::Vec4b>(y, x);
            if (px == cv::Vec4b(20, 20, 20, 255))
                continue;
            ++text_pixels;
            ASSERT_LE(px[0], px[2]) << x << "," << y;
            ASSERT_LE(px[2], px[1]) << x << "," << y;
            ASSERT_EQ(px[3], 255) << x << "," << y;
            brightest = std::max<int>(brightest, px[1]);
        }
    }
    EXPECT_GT(text_pixels, 100);
    EXPECT_GE(brightest, 240);
}

TEST(DebugOverlay, OutlinesEveryFaceOnTopOfBarAndPicture) {
    overlay_frame f(VIDEO_FORMAT_NV12, 1920, 1080);
    const std::vector<std::vector<uint8_t>> before = f.planes;
    const face_list faces = {
        {100, 150, 60, 80, 0.9f},   // in the picture
        {1700, 10, 80, 100, 0.4f},  // reaching into the bar, right of the text
        {1880, 600, 100, 50, 0.6f}, // past the right edge
        {500, 1050, 40, 100, 0.7f}, // past the bottom edge
        {300, 300, 0, 40, 0.8f},    // no width
        {300, 400, 40, -3, 0.8f},   // negative height
    };
    draw_debug_overlay(f.frame, example_line, faces);
    const cv::Mat plane = f.plane0();
    const cv::Scalar outline = outline_colour(VIDEO_FORMAT_NV12);
    const auto untouched = [&](int x, int y) {
        return plane.at<uint8_t>(y, x) == before[0][static_cast<size_t>(y) * plane.step + x];
    };

    // Corners and sides at (x, y) .. (x + width - 1, y + height - 1), two pixels wide; inside untouched.
    EXPECT_TRUE(pixel_is(plane, 100, 150, outline));
    EXPECT_TRUE(pixel_is(plane, 159, 229, outline));
    EXPECT_TRUE(pixel_is(plane, 130, 150, outline));
    EXPECT_TRUE(pixel_is(plane, 159, 190, outline));
    EXPECT_TRUE(pixel_is(plane, 130, 229, outline));
    EXPECT_TRUE(untouched(130, 190));
    EXPECT_TRUE(untouched(102, 152));
    EXPECT_TRUE(untouched(97, 147));

    // Drawn after the bar: the outline crosses it, its inside stays bar.
    EXPECT_TRUE(pixel_is(plane, 1700, 30, outline));
    EXPECT_TRUE(pixel_is(plane, 1740, 30, bar_colour(VIDEO_FORMAT_NV12)));

    // Past the right edge: top, bottom and left side drawn up to the edge, no right side at the edge.
    EXPECT_TRUE(pixel_is(plane, 1919, 600, outline));
    EXPECT_TRUE(pixel_is(plane, 1919, 649, outline));
    EXPECT_TRUE(pixel_is(plane, 1880, 625, outline));
    for (int y = 602; y < 648; ++y)
        EXPECT_TRUE(untouched(1919, y)) << "row " << y;

    // Past the bottom: sides run to the last row, no bottom side there.
    EXPECT_TRUE(pixel_is(plane, 500, 1079, outline));
    EXPECT_TRUE(pixel_is(plane, 539, 1079, outline));
    EXPECT_TRUE(untouched(520, 1079));

    // Boxes without area draw nothing.
    for (int y = 290; y < 450; ++y)
        for (int x = 290; x < 350; ++x)
            ASSERT_TRUE(untouched(x, y)) << x << "," << y;

    EXPECT_TRUE(f.planes[1] == before[1]);
}

TEST(DebugOverlay, FarAwayCoordinatesOnlyShowTheirVisibleSides) {
    overlay_frame f(VIDEO_FORMAT_BGRA, 640, 480);
    const std::vector<uint8_t> before = f.planes[0];
    const face_list faces = {
        {100, 300, INT32_MAX, INT32_MAX, 0.9f},             // right and bottom beyond any int
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0.9f}, // ends at (-2, -2)
        {-1000000, -1000000, 3000000, 3000000, 0.9f},       // around the whole frame
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0.9f},
    };
    draw_debug_overlay(f.frame, example_line, faces);
    const cv::Mat plane = f.plane0();
    const cv::Scalar outline = outline_colour(VIDEO_FORMAT_BGRA);

    // Only the first box shows: its top side to the right edge and its left side to the bottom.
    EXPECT_TRUE(pixel_is(plane, 100, 300, outline));
    EXPECT_TRUE(pixel_is(plane, 639, 300, outline));
    EXPECT_TRUE(pixel_is(plane, 100, 479, outline));
    for (int y = 30; y < plane.rows; ++y) {
        for (int x = 0; x < plane.cols; ++x) {
            const bool on_visible_side =
                (y >= 299 && x >= 99 && x <= 101) || (x >= 99 && y >= 299 && y <= 301);
            if (on_visible_side)
                continue;
            ASSERT_EQ(std::memcmp(plane.ptr(y) + x * 4, before.data() + y * plane.step + x * 4, 4), 0)
                << x << "," << y;
        }
    }
}

namespace {

struct untouched_case {
    const char *what;
    video_format format;
    uint32_t width, height;
    void (*spoil)(obs_source_frame &);
};

class OverlayNotDrawn : public testing::TestWithParam<untouched_case> {};

void PrintTo(const untouched_case &c, std::ostream *os) {
    *os << c.what;
}

} // namespace

TEST_P(OverlayNotDrawn, LeavesEveryPlaneAsItWas) {
    const untouched_case c = GetParam();
    overlay_frame f(c.format, c.width, c.height);
    c.spoil(f.frame);
    const std::vector<std::vector<uint8_t>> before = f.planes;
    draw_debug_overlay(f.frame, example_line, {{10, 10, 50, 50, 0.9f}});
    EXPECT_TRUE(f.planes == before);
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, OverlayNotDrawn,
    testing::Values(
        untouched_case{"unhandled format", VIDEO_FORMAT_NONE, 640, 480, [](obs_source_frame &) {}},
        untouched_case{"no plane 0", VIDEO_FORMAT_BGRA, 640, 480,
                       [](obs_source_frame &fr) { fr.data[0] = nullptr; }},
        untouched_case{"no plane 0, luma format", VIDEO_FORMAT_NV12, 640, 480,
                       [](obs_source_frame &fr) { fr.data[0] = nullptr; }},
        // A line size shorter than a row would put the last rows past the plane's end.
        untouched_case{"line size shorter than a row", VIDEO_FORMAT_BGRA, 640, 480,
                       [](obs_source_frame &fr) { fr.linesize[0] = 640 * 4 - 4; }},
        untouched_case{"zero width", VIDEO_FORMAT_BGRA, 640, 480, [](obs_source_frame &fr) { fr.width = 0; }},
        untouched_case{"zero height", VIDEO_FORMAT_I420, 640, 480,
                       [](obs_source_frame &fr) { fr.height = 0; }},
        untouched_case{"width beyond int", VIDEO_FORMAT_NV12, 640, 480,
                       [](obs_source_frame &fr) { fr.width = 0x80000000u; }}));

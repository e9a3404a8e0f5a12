// Drives frame_to_bgr, blur_face and blur_plane_region with every pixel format the filter describes
// (and one it does not), arbitrary frame geometry, line sizes, plane presence, boxes and strengths.
//
// Every plane is its own heap block of exactly linesize x rows bytes with its row padding
// poisoned, so AddressSanitizer reports any access outside the pixels from instrumented code and
// from the C library's copy functions. The image library itself is not instrumented; its reads
// are checked by running every operation a second time on the same pixels laid out with other
// padding, other canary bytes and a tail after the last row: the results must not differ.
// Writes are checked against a reference blur of each expected region, byte for byte, and on the
// packed 10-bit formats every bit of the words but the blurred samples' is checked to stay.
#include "masking/mask_face.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "pixels/pixel_format.hpp"
#include "support/format_planes.hpp"
#include "support/frame_builder.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using test_support::frame_layout;
using test_support::test_frame;

namespace {

constexpr uint32_t max_side = 256;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "frame_fuzzer: %s\n", what);
        std::abort();
    }
}

// Whether the frame fits its format as the test frame was built: a description, every plane it
// needs, and row padding in whole samples.
bool fits(const test_frame &t) {
    const pixel_format *format = find_pixel_format(t.frame().format);
    if (format == nullptr) {
        return false;
    }
    for (size_t i = 0; i < format->plane_count; ++i) {
        const uint32_t padding = t.frame().linesize[i] - t.shape(i).row_bytes;
        if (t.frame().data[i] == nullptr || padding % format->sample_bytes != 0) {
            return false;
        }
    }
    return true;
}

cv::Rect clip(const cv::Rect &r, int w, int h) {
    const int64_t x0 = std::max<int64_t>(r.x, 0);
    const int64_t y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, w);
    const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, h);
    if (r.width <= 0 || r.height <= 0 || x1 <= x0 || y1 <= y0) {
        return {};
    }
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

cv::Mat reference_blur(const cv::Mat &before, const cv::Rect &window, double sigma) {
    cv::Mat expected = before.clone();
    if (!window.empty()) {
        cv::Mat blurred;
        cv::GaussianBlur(before(window), blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        blurred.copyTo(expected(window));
    }
    return expected;
}

bool same(const cv::Mat &a, const cv::Mat &b) {
    if (a.empty() && b.empty()) {
        return true;
    }
    if (a.size() != b.size() || a.type() != b.type()) {
        return false;
    }
    return cv::norm(a, b, cv::NORM_INF) == 0;
}

bool same_pixels(const test_frame &a, const test_frame &b) {
    for (size_t i = 0; i < a.plane_count(); ++i) {
        if (!same(a.pixels(i), b.pixels(i))) {
            return false;
        }
    }
    return true;
}

bool same_blocks(const test_frame &t, const std::vector<std::vector<uint8_t>> &blocks) {
    for (size_t i = 0; i < t.plane_count(); ++i) {
        if (t.block(i) != blocks[i]) {
            return false;
        }
    }
    return true;
}

struct converted {
    cv::Mat image;
    bool raised = false;
};

converted convert(const obs_source_frame &f) {
    converted c;
    try {
        c.image = frame_to_bgr(f);
    } catch (const cv::Exception &) {
        c.raised = true;
    }
    return c;
}

void check_conversion(test_frame &a, test_frame &b) {
    const obs_source_frame &f = a.frame();
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < a.plane_count(); ++i) {
        blocks.push_back(a.block(i));
    }
    const converted ca = convert(f);
    const converted cb = convert(b.frame());
    check(same_blocks(a, blocks), "frame_to_bgr changed the frame");
    check(ca.raised == cb.raised && same(ca.image, cb.image), "frame_to_bgr read outside the pixels");

    const pixel_format *format = find_pixel_format(f.format);
    const bool sized = f.width > 0 && f.height > 0 && f.data[0] != nullptr;
    // Subsampled formats are cropped to whole chroma samples.
    const uint32_t w = format ? f.width & ~((1u << format->max_x_shift()) - 1) : 0;
    const uint32_t h = format ? f.height & ~((1u << format->max_y_shift()) - 1) : 0;
    const bool convertible = sized && fits(a) && w > 0 && h > 0;
    check(!ca.raised, "frame_to_bgr raised");
    check(ca.image.empty() != convertible, "frame_to_bgr emptiness");
    if (convertible) {
        check(ca.image.type() == CV_8UC3 && ca.image.cols == static_cast<int>(w) &&
                  ca.image.rows == static_cast<int>(h),
              "frame_to_bgr size or type");
    }
}

void check_blur(test_frame &a, test_frame &b, const face_box &box, double strength) {
    const pixel_format *format = find_pixel_format(a.frame().format);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < a.plane_count(); ++i) {
        blocks.push_back(a.block(i));
    }
    std::vector<test_support::logical_plane> before;
    if (format != nullptr) {
        before = test_support::logical_planes(a, *format);
    }
    const cv::Mat raw_before = a.pixels(0);

    blur_face(a.frame(), box, strength);
    blur_face(b.frame(), box, strength);

    check(a.canary_intact() && b.canary_intact(), "blur_face wrote into the padding");
    check(same_pixels(a, b), "blur_face read outside the pixels");
    const bool blurs = std::isfinite(strength) && strength > 0 && fits(a);
    if (!blurs) {
        check(same_blocks(a, blocks), "blur_face changed a frame it should leave alone");
        return;
    }
    const std::vector<cv::Mat> expected =
        test_support::expected_blur(before, *format, a.frame(), box, strength);
    const std::vector<test_support::logical_plane> after = test_support::logical_planes(a, *format);
    for (size_t i = 0; i < expected.size(); ++i) {
        check(same(after[i].image, expected[i]),
              "blur_face result differs from the reference blur of the region");
    }
    if (format->word_packed()) {
        // Only the blurred samples' bits change: unused bits, the rest of a part-full V210 group
        // and every sample outside the region stay.
        std::vector<test_support::logical_plane> blurred = before;
        for (size_t i = 0; i < blurred.size(); ++i) {
            blurred[i].image = expected[i];
        }
        check(same(a.pixels(0), test_support::packed_bytes(raw_before, *format, blurred)),
              "blur_face changed bits of a packed word outside the blurred samples");
    }
}

// blur_plane_region on plane 0 read as single bytes, with any rectangle.
void check_plane_region(test_frame &a, test_frame &b, const cv::Rect &rect, double sigma) {
    const obs_source_frame &f = a.frame();
    if (f.data[0] == nullptr || a.plane_count() == 0) {
        return;
    }
    const int w = static_cast<int>(a.shape(0).row_bytes);
    const int h = static_cast<int>(a.shape(0).rows);
    const cv::Mat before = a.pixels(0);

    blur_plane_region(f.data[0], f.linesize[0], w, h, rect, sigma);
    blur_plane_region(b.frame().data[0], b.frame().linesize[0], w, h, rect, sigma);

    check(a.canary_intact() && b.canary_intact(), "blur_plane_region wrote into the padding");
    check(same_pixels(a, b), "blur_plane_region read outside the pixels");
    cv::Rect window = clip(rect, w, h);
    if (window.width < 2 || window.height < 2) {
        window = {};
    }
    check(same(a.pixels(0), reference_blur(before, window, sigma)), "blur_plane_region result");
}

// Any format the filter describes, or one it does not.
video_format pick_format(FuzzedDataProvider &in) {
    const auto formats = pixel_formats();
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, formats.size());
    return pick < formats.size() ? formats[pick].format : VIDEO_FORMAT_NONE;
}

int32_t pick_coordinate(FuzzedDataProvider &in) {
    return in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(-300, 600);
}

double pick_strength(FuzzedDataProvider &in) {
    static constexpr double odd_ones[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity()};
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        return in.PickValueInArray(odd_ones);
    }
    return in.ConsumeFloatingPointInRange(3.0, 81.0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    frame_layout la;
    la.format = pick_format(in);
    la.width = in.ConsumeIntegralInRange<uint32_t>(0, max_side);
    la.height = in.ConsumeIntegralInRange<uint32_t>(0, max_side);
    for (uint32_t &p : la.padding) {
        p = in.ConsumeIntegralInRange<uint32_t>(0, 40);
    }
    la.canary = in.ConsumeIntegral<uint8_t>();
    const uint8_t dropped = in.ConsumeIntegral<uint8_t>();
    const uint32_t seed = in.ConsumeIntegral<uint32_t>();

    // The same pixels once more, with other padding, another canary and a tail after each plane.
    frame_layout lb = la;
    for (uint32_t &p : lb.padding) {
        p = (p + 18) % 42; // the same parity: 16-bit rows fit in both layouts or in neither
    }
    lb.canary = static_cast<uint8_t>(~la.canary);
    lb.tail = 64;

    test_frame a(la);
    test_frame b(lb);
    a.fill_random(seed);
    for (size_t i = 0; i < a.plane_count(); ++i) {
        b.set_pixels(i, a.pixels(i));
        // Mostly all planes; sometimes one or more missing.
        if ((dropped & 0xC0) == 0xC0 && (dropped >> i & 1) != 0) {
            a.drop_plane(i);
            b.drop_plane(i);
        }
    }

    check_conversion(a, b);

    const int ops = in.ConsumeIntegralInRange(1, 3);
    for (int op = 0; op < ops && a.frame().data[0] != nullptr; ++op) {
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            const cv::Rect rect(pick_coordinate(in), pick_coordinate(in), pick_coordinate(in),
                                pick_coordinate(in));
            check_plane_region(a, b, rect, in.ConsumeFloatingPointInRange(1.5, 40.0));
        } else {
            const face_box box{pick_coordinate(in), pick_coordinate(in), pick_coordinate(in),
                               pick_coordinate(in), 0.5f};
            check_blur(a, b, box, pick_strength(in));
        }
    }
    return 0;
}

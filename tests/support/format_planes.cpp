#include "support/format_planes.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace test_support {
namespace {

cv::Mat typed(const cv::Mat &bytes, const pixel_format &format, int channels) {
    const int type = CV_MAKETYPE(format.sample_bytes == 2 ? CV_16U : CV_8U, channels);
    if (bytes.empty())
        return cv::Mat(0, 0, type);
    const int cols = bytes.cols / (channels * format.sample_bytes);
    return cv::Mat(bytes.rows, cols, type, bytes.data).clone();
}

} // namespace

std::vector<logical_plane> logical_planes(const test_frame &f, const pixel_format &format) {
    std::vector<logical_plane> out;
    if (format.layout == pixel_layout::packed_422) {
        const cv::Mat macro = typed(f.pixels(0), format, 4);
        std::vector<int> luma;
        for (int c = 0; c < 4; ++c)
            if (format.plane(0).roles[static_cast<size_t>(c)] == sample_role::luma)
                luma.push_back(c);
        cv::Mat pairs(macro.rows, macro.cols, CV_8UC2);
        cv::Mat chroma(macro.rows, macro.cols, CV_8UC2);
        if (!macro.empty()) {
            cv::Mat targets[] = {pairs, chroma};
            const int from_to[] = {luma[0],
                                   0,
                                   luma[1],
                                   1,
                                   format.channel_of(0, sample_role::cb),
                                   2,
                                   format.channel_of(0, sample_role::cr),
                                   3};
            cv::mixChannels(&macro, 1, targets, 2, from_to, 4);
        }
        out.push_back({pairs.reshape(1, macro.rows), 0, 0, -1, false});
        out.push_back({chroma, 1, 0, -1, false});
        return out;
    }
    for (size_t i = 0; i < format.plane_count; ++i) {
        const plane_format &p = format.plane(i);
        logical_plane l{typed(f.pixels(i), format, p.channels), p.x_shift, p.y_shift, -1, false};
        for (int c = 0; c < p.channels; ++c) {
            const sample_role role = p.roles[static_cast<size_t>(c)];
            if ((role == sample_role::alpha || role == sample_role::padding) && l.kept_channel < 0)
                l.kept_channel = c;
        }
        l.alpha_plane = p.channels == 1 && p.roles[0] == sample_role::alpha;
        out.push_back(l);
    }
    return out;
}

cv::Rect face_rect(const face_box &b, int w, int h) {
    const int64_t dx = std::max<int64_t>(b.width / 8, 4);
    const int64_t dy = std::max<int64_t>(b.height / 8, 4);
    const int64_t x0 = std::max<int64_t>(int64_t{b.x} - dx, 0);
    const int64_t y0 = std::max<int64_t>(int64_t{b.y} - dy, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{b.x} + b.width + dx, w);
    const int64_t y1 = std::min<int64_t>(int64_t{b.y} + b.height + dy, h);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

cv::Rect samples_touched(const cv::Rect &r, int x_shift, int y_shift) {
    if (r.empty())
        return {};
    const int x0 = r.x >> x_shift;
    const int y0 = r.y >> y_shift;
    const int x1 = ((r.x + r.width - 1) >> x_shift) + 1;
    const int y1 = ((r.y + r.height - 1) >> y_shift) + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<cv::Mat> expected_blur(const std::vector<logical_plane> &before, const pixel_format &format,
                                   const obs_source_frame &frame, const face_box &box, double strength) {
    // Packed 4:2:2 masks whole macropixels only: an odd last column is part of none.
    const int luma_width =
        static_cast<int>(format.layout == pixel_layout::packed_422 ? frame.width & ~1u : frame.width);
    const cv::Rect region = face_rect(box, luma_width, static_cast<int>(frame.height));
    std::vector<cv::Mat> out;
    for (const logical_plane &b : before) {
        cv::Rect window =
            samples_touched(region, b.x_shift, b.y_shift) & cv::Rect(0, 0, b.image.cols, b.image.rows);
        if (b.alpha_plane || (format.plane_count > 1 && (window.width < 2 || window.height < 2)))
            window = {};
        cv::Mat expected = b.image.clone();
        if (!window.empty()) {
            cv::Mat blurred;
            cv::GaussianBlur(b.image(window), blurred, cv::Size(0, 0), strength / (1 << b.x_shift),
                             strength / (1 << b.y_shift), cv::BORDER_REPLICATE);
            blurred.copyTo(expected(window));
            if (b.kept_channel >= 0) {
                cv::Mat kept;
                cv::extractChannel(b.image, kept, b.kept_channel);
                cv::insertChannel(kept, expected, b.kept_channel);
            }
        }
        out.push_back(expected);
    }
    return out;
}

} // namespace test_support

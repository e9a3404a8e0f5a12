// The debug overlay: a dark bar across the top with the status line, and an outline around every
// face, drawn straight into plane 0 of the frame.
//
// Colours are bytes in memory order, so RGBA and BGRA frames get the same bytes (red and blue
// exchanged on screen). On YUV formats only luma is written (neutral chroma on packed 4:4:4); the
// chroma samples keep the picture's tint under the drawing.
#include "overlay/debug_overlay.hpp"
#include "pixels/packed_10bit.hpp"
#include "pixels/pixel_format.hpp"
#include "pixels/plane_view.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

struct overlay_colours {
    cv::Scalar bar;
    cv::Scalar text;
    cv::Scalar outline;
};

constexpr int outline_thickness = 2;
// Outline corners are pulled into the plane plus this margin: far-away coordinates cannot
// overflow OpenCV's int arithmetic, and a side beyond the margin stays invisible at thickness 2.
constexpr int64_t outline_margin = 8;

// The outline (x, y) .. (x + width - 1, y + height - 1), with the off-plane sides kept off the plane.
cv::Rect outline_rect(const face_box &face, int width, int height) {
    const auto clamp = [](int64_t v, int64_t limit) {
        return static_cast<int>(std::clamp<int64_t>(v, -outline_margin, limit + outline_margin));
    };
    const int64_t right = int64_t{face.x} + face.width - 1;
    const int64_t bottom = int64_t{face.y} + face.height - 1;
    const int x0 = clamp(face.x, width);
    const int y0 = clamp(face.y, height);
    const int x1 = clamp(right, width);
    const int y1 = clamp(bottom, height);
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Colours for plane 0 of a format: memory-order bytes on RGB planes, grey on luma (chroma and
// alpha samples of a packed YUV pixel get neutral chroma and opaque alpha).
overlay_colours colours_of(const pixel_format &format) {
    const plane_format &plane = format.plane(0);
    const bool rgb =
        format.channel_of(0, sample_role::red) >= 0 || format.channel_of(0, sample_role::blue) >= 0;
    if (rgb) {
        const overlay_colours eight_bit{cv::Scalar(20, 20, 20, 255), cv::Scalar(80, 255, 120, 255),
                                        cv::Scalar(50, 230, 50, 255)};
        if (format.bit_depth == 8)
            return eight_bit;
        const double scale = 1 << (format.bit_depth - 8); // R10L: the same colours at 10 bits
        return {eight_bit.bar * scale, eight_bit.text * scale, eight_bit.outline * scale};
    }
    const double scale = format.neutral(sample_role::luma) / 16.0; // 8-bit levels to this depth
    const auto colour = [&](double grey) {
        cv::Scalar c;
        for (int i = 0; i < plane.channels; ++i) {
            const sample_role role = plane.roles[static_cast<size_t>(i)];
            c[i] = role == sample_role::luma                            ? grey * scale
                   : role == sample_role::cb || role == sample_role::cr ? format.neutral(role)
                                                                        : 255.0 * scale;
        }
        return c;
    };
    return {colour(20), colour(245), colour(235)};
}

void draw(cv::Mat &plane, const overlay_colours &colours, const std::string &status_line,
          const face_list &faces) {
    const int width = plane.cols;
    const int height = plane.rows;

    const double font_scale = std::clamp(width / 1700.0, 0.42, 0.85);
    const int bar_height = std::min(std::max(static_cast<int>(std::lround(height * 0.055)), 30), height);
    const cv::Point text_origin(10, std::min(bar_height - 7, height - 3));

    cv::rectangle(plane, cv::Rect(0, 0, width, bar_height), colours.bar, cv::FILLED, cv::LINE_8);
    cv::putText(plane, status_line, text_origin, cv::FONT_HERSHEY_SIMPLEX, font_scale, colours.text, 1,
                cv::LINE_AA, false);

    for (const face_box &face : faces) {
        if (face.width <= 0 || face.height <= 0)
            continue;
        // By its corners: newer OpenCV crops a Rect to one pixel around the image first, which
        // would pull a side kept off the frame onto its edge.
        const cv::Rect r = outline_rect(face, width, height);
        cv::rectangle(plane, r.tl(), r.br() - cv::Point(1, 1), colours.outline, outline_thickness,
                      cv::LINE_8);
    }
}

// Packed 4:2:2: drawn on a copy of the luma samples, which then go back into the macropixels.
void draw_on_packed_luma(const obs_source_frame &frame, const pixel_format &format,
                         const std::string &status_line, const face_list &faces) {
    auto macro = plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width / 2, CV_8UC4);
    if (!macro || macro->empty())
        return;
    int first = -1;
    int second = -1;
    for (int c = 0; c < 4; ++c)
        if (format.plane(0).roles[static_cast<size_t>(c)] == sample_role::luma)
            (first < 0 ? first : second) = c;
    cv::Mat luma(macro->rows, 2 * macro->cols, CV_8UC1);
    cv::Mat pairs = luma.reshape(2);
    const int out[] = {first, 0, second, 1};
    cv::mixChannels(&*macro, 1, &pairs, 1, out, 2);
    draw(luma, colours_of(*find_pixel_format(VIDEO_FORMAT_Y800)), status_line, faces);
    const int in[] = {0, first, 1, second};
    cv::mixChannels(&pairs, 1, &*macro, 1, in, 2);
}

// The packed 10-bit layouts: drawn on the unpacked samples (V210's luma alone), which are then
// packed back into their bits.
void draw_on_unpacked(const obs_source_frame &frame, const pixel_format &format,
                      const std::string &status_line, const face_list &faces) {
    const cv::Rect all(0, 0, static_cast<int>(format.plane_cols(0, frame.width)),
                       static_cast<int>(frame.height));
    if (all.empty())
        return;
    cv::Mat samples = unpack_10bit(frame, format, all);
    if (format.layout == pixel_layout::v210) {
        cv::Mat luma(samples.rows, 2 * samples.cols, CV_16UC1);
        cv::Mat pairs = luma.reshape(2);
        const int first = format.channel_of(0, sample_role::luma);
        const int second = first + 2; // Cb Y Cr Y
        const int out[] = {first, 0, second, 1};
        cv::mixChannels(&samples, 1, &pairs, 1, out, 2);
        draw(luma, colours_of(*find_pixel_format(VIDEO_FORMAT_I010)), status_line, faces);
        const int in[] = {0, first, 1, second};
        cv::mixChannels(&pairs, 1, &samples, 1, in, 2);
    } else {
        draw(samples, colours_of(format), status_line, faces);
    }
    repack_10bit(frame, format, all, samples);
}

} // namespace

void draw_debug_overlay(const obs_source_frame &frame, const std::string &status_line,
                        const face_list &faces) noexcept {
    try {
        // Plane 0 is all the overlay touches, so a frame whose other planes do not fit (refused by
        // the frame pass) still shows its status.
        const pixel_format *format = find_pixel_format(frame.format);
        if (format == nullptr || !plane_fits(frame, *format, 0))
            return;
        if (format->layout == pixel_layout::packed_422) {
            draw_on_packed_luma(frame, *format, status_line, faces);
            return;
        }
        if (format->word_packed()) {
            draw_on_unpacked(frame, *format, status_line, faces);
            return;
        }
        // The same view the blur uses: nothing outside plane 0, whatever sizes the frame claims.
        auto plane = plane_view(frame.data[0], frame.linesize[0], format->plane_rows(0, frame.height),
                                format->plane_cols(0, frame.width), format->plane_type(0));
        if (!plane || plane->empty())
            return;
        draw(*plane, colours_of(*format), status_line, faces);
    } catch (...) {
        // The frame goes on with whatever was drawn; a debug aid must never stop the video.
    }
}

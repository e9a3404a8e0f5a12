// The debug overlay: a dark bar across the top with the status line, and an outline around every
// face, drawn straight into plane 0 of the frame.
//
// Colours are bytes in memory order, so RGBA and BGRA frames get the same bytes (red and blue
// exchanged on screen). On I420 and NV12 only luma is written; the chroma planes keep the
// picture's tint under the drawing.
#include "frame/debug_overlay.hpp"
#include "frame/plane_view.hpp"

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
        cv::rectangle(plane, outline_rect(face, width, height), colours.outline, outline_thickness,
                      cv::LINE_8);
    }
}

} // namespace

void draw_debug_overlay(const obs_source_frame &frame, const std::string &status_line,
                        const face_list &faces) noexcept {
    try {
        int type = 0;
        overlay_colours colours;
        switch (frame.format) {
        case VIDEO_FORMAT_I420:
        case VIDEO_FORMAT_NV12:
            type = CV_8UC1;
            colours = {cv::Scalar(20), cv::Scalar(245), cv::Scalar(235)};
            break;
        case VIDEO_FORMAT_RGBA:
        case VIDEO_FORMAT_BGRA:
            type = CV_8UC4;
            colours = {cv::Scalar(20, 20, 20, 255), cv::Scalar(80, 255, 120, 255),
                       cv::Scalar(50, 230, 50, 255)};
            break;
        default:
            return;
        }

        // The same view the blur uses: nothing outside plane 0, whatever sizes the frame claims.
        auto plane = plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width, type);
        if (!plane || plane->empty())
            return;
        draw(*plane, colours, status_line, faces);
    } catch (...) {
        // The frame goes on with whatever was drawn; a debug aid must never stop the video.
    }
}

#include "frame/frame_to_bgr.hpp"
#include "frame/plane_view.hpp"

#include <opencv2/imgproc.hpp>

namespace {

bool has_pixels(const obs_source_frame &frame) {
    return frame.data[0] != nullptr && frame.width > 0 && frame.height > 0;
}

cv::Mat packed_to_bgr(const obs_source_frame &frame, int code) {
    const auto view = plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width, CV_8UC4);
    if (!view) {
        return {};
    }
    cv::Mat bgr;
    cv::cvtColor(*view, bgr, code);
    return bgr;
}

cv::Mat nv12_to_bgr(const obs_source_frame &frame) {
    if (frame.data[1] == nullptr) {
        return {};
    }
    const auto luma = plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width, CV_8UC1);
    // With an odd side the chroma view is not half the luma view and the library refuses the pair;
    // that error is the caller's to report.
    const auto chroma =
        plane_view(frame.data[1], frame.linesize[1], frame.height / 2, frame.width / 2, CV_8UC2);
    if (!luma || !chroma) {
        return {};
    }
    cv::Mat bgr;
    cv::cvtColorTwoPlane(*luma, *chroma, bgr, cv::COLOR_YUV2BGR_NV12);
    return bgr;
}

// The library's I420 conversion wants the three planes back to back in one buffer, so the planes
// are packed first, row by row, leaving the padding after each row behind.
cv::Mat i420_to_bgr(const obs_source_frame &frame) {
    if (frame.data[1] == nullptr || frame.data[2] == nullptr || frame.width % 2 != 0 ||
        frame.height % 2 != 0) {
        return {};
    }
    const uint32_t w = frame.width;
    const uint32_t h = frame.height;
    const auto y = plane_view(frame.data[0], frame.linesize[0], h, w, CV_8UC1);
    const auto u = plane_view(frame.data[1], frame.linesize[1], h / 2, w / 2, CV_8UC1);
    const auto v = plane_view(frame.data[2], frame.linesize[2], h / 2, w / 2, CV_8UC1);
    if (!y || !u || !v) {
        return {};
    }
    cv::Mat packed(static_cast<int>(h + h / 2), static_cast<int>(w), CV_8UC1);
    uint8_t *out = packed.data;
    y->copyTo(cv::Mat(y->size(), CV_8UC1, out));
    out += size_t{w} * h;
    u->copyTo(cv::Mat(u->size(), CV_8UC1, out));
    out += size_t{w / 2} * (h / 2);
    v->copyTo(cv::Mat(v->size(), CV_8UC1, out));

    cv::Mat bgr;
    cv::cvtColor(packed, bgr, cv::COLOR_YUV2BGR_I420);
    return bgr;
}

} // namespace

cv::Mat frame_to_bgr(const obs_source_frame &frame) {
    if (!has_pixels(frame)) {
        return {};
    }
    switch (frame.format) {
    case VIDEO_FORMAT_BGRA:
        return packed_to_bgr(frame, cv::COLOR_BGRA2BGR);
    case VIDEO_FORMAT_RGBA:
        return packed_to_bgr(frame, cv::COLOR_RGBA2BGR);
    case VIDEO_FORMAT_NV12:
        return nv12_to_bgr(frame);
    case VIDEO_FORMAT_I420:
        return i420_to_bgr(frame);
    default:
        return {};
    }
}

#include "frame/face_blur.hpp"
#include "frame/plane_view.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Blurs a window of a plane view in place. BORDER_ISOLATED is left out on purpose: the pixels
// around the window take part with their current values, so the blurred area has no hard edge;
// only beyond the view's own edges, which are the plane's, is the edge pixel repeated.
void blur_window(const cv::Mat &plane, const cv::Rect &window, double sigma) {
    cv::Mat region = plane(window);
    cv::GaussianBlur(region, region, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
}

// The face box widened by its margin and clipped to the frame. The edges are computed in 64 bits
// and pulled to at most one pixel outside the frame before the intersection, so that boxes far
// outside cannot overflow; the intersection comes out the same.
cv::Rect face_region(const face_box &face, int32_t frame_width, int32_t frame_height) {
    const int64_t dx = std::max(face.width / 8, 4);
    const int64_t dy = std::max(face.height / 8, 4);
    const auto edge = [](int64_t v, int32_t side) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, -1, int64_t{side} + 1));
    };
    const int32_t left = edge(face.x - dx, frame_width);
    const int32_t top = edge(face.y - dy, frame_height);
    const int32_t right = edge(face.x + int64_t{face.width} + dx, frame_width);
    const int32_t bottom = edge(face.y + int64_t{face.height} + dy, frame_height);
    return cv::Rect(left, top, right - left, bottom - top) & cv::Rect(0, 0, frame_width, frame_height);
}

// Chroma planes have half the resolution: the luma region halved, its size rounded up.
cv::Rect chroma_region(const cv::Rect &r) {
    return {r.x / 2, r.y / 2, (r.width + 1) / 2, (r.height + 1) / 2};
}

void blur_packed(const obs_source_frame &frame, const cv::Rect &region, double strength) {
    if (region.empty()) {
        return;
    }
    const auto view = plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width, CV_8UC4);
    if (view) {
        blur_window(*view, region, strength);
    }
}

void blur_i420(const obs_source_frame &frame, const cv::Rect &region, double strength) {
    if (frame.data[1] == nullptr || frame.data[2] == nullptr) {
        return;
    }
    const auto w = static_cast<int32_t>(frame.width);
    const auto h = static_cast<int32_t>(frame.height);
    const cv::Rect chroma = chroma_region(region);
    blur_plane_region(frame.data[0], frame.linesize[0], w, h, region, strength);
    blur_plane_region(frame.data[1], frame.linesize[1], w / 2, h / 2, chroma, strength * 0.5);
    blur_plane_region(frame.data[2], frame.linesize[2], w / 2, h / 2, chroma, strength * 0.5);
}

void blur_nv12(const obs_source_frame &frame, const cv::Rect &region, double strength) {
    if (frame.data[1] == nullptr) {
        return;
    }
    const auto w = static_cast<int32_t>(frame.width);
    const auto h = static_cast<int32_t>(frame.height);
    blur_plane_region(frame.data[0], frame.linesize[0], w, h, region, strength);

    const cv::Rect chroma = chroma_region(region) & cv::Rect(0, 0, w / 2, h / 2);
    if (chroma.width < 2 || chroma.height < 2) {
        return;
    }
    const auto view =
        plane_view(frame.data[1], frame.linesize[1], frame.height / 2, frame.width / 2, CV_8UC2);
    if (view) {
        blur_window(*view, chroma, strength * 0.5);
    }
}

} // namespace

void blur_face(const obs_source_frame &frame, const face_box &face, double strength) noexcept {
    // A sigma that is not a positive number has no blur to give.
    if (!(strength > 0.0) || !std::isfinite(strength)) {
        return;
    }
    if (frame.data[0] == nullptr || frame.width > max_frame_side || frame.height > max_frame_side) {
        return;
    }
    // The frame pass calls this outside any error handler, so nothing may leave here. With every
    // window clipped to its plane the library has nothing to refuse; what remains is a failed
    // allocation, after which the face stays as it is.
    try {
        const cv::Rect region =
            face_region(face, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height));
        switch (frame.format) {
        case VIDEO_FORMAT_RGBA:
        case VIDEO_FORMAT_BGRA:
            blur_packed(frame, region, strength);
            break;
        case VIDEO_FORMAT_I420:
            blur_i420(frame, region, strength);
            break;
        case VIDEO_FORMAT_NV12:
            blur_nv12(frame, region, strength);
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void blur_plane_region(uint8_t *plane, uint32_t linesize, int32_t plane_width, int32_t plane_height,
                       cv::Rect rect, double sigma) noexcept {
    if (!(sigma > 0.0) || !std::isfinite(sigma) || plane_width <= 0 || plane_height <= 0) {
        return;
    }
    try {
        rect &= cv::Rect(0, 0, plane_width, plane_height);
        if (rect.width < 2 || rect.height < 2) {
            return;
        }
        const auto view = plane_view(plane, linesize, static_cast<uint32_t>(plane_height),
                                     static_cast<uint32_t>(plane_width), CV_8UC1);
        if (view) {
            blur_window(*view, rect, sigma);
        }
    } catch (...) {
    }
}

#include "frame/face_blur.hpp"
#include "frame/plane_view.hpp"

#include <algorithm>
#include <cmath>

namespace {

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

// The face's mask for a plane of full resolution (`scale` 1) or of half resolution (0.5).
plane_mask plane_mask_of(const face_mask &mask, double scale, const cv::Scalar &fill, int keep_channel) {
    plane_mask p;
    p.style = mask.style;
    p.strength_x = mask.strength * scale;
    p.strength_y = mask.strength * scale;
    p.fill = fill;
    p.keep_channel = keep_channel;
    p.exact = mask.exact;
    return p;
}

void mask_packed(const obs_source_frame &frame, const cv::Rect &region, const face_mask &mask) {
    if (region.empty()) {
        return;
    }
    const auto view = plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width, CV_8UC4);
    if (view) {
        // A fill keeps the alpha byte; the blur and mosaic treat all four bytes alike.
        const int keep = mask.style == mask_style::fill ? 3 : -1;
        mask_window(*view, region, plane_mask_of(mask, 1.0, cv::Scalar(0, 0, 0, 0), keep));
    }
}

// One 8-bit single-channel plane; regions smaller than 2 x 2 are left alone.
void mask_plane_region(uint8_t *plane, uint32_t linesize, int32_t plane_width, int32_t plane_height,
                       cv::Rect rect, const plane_mask &mask) {
    rect &= cv::Rect(0, 0, plane_width, plane_height);
    if (rect.width < 2 || rect.height < 2) {
        return;
    }
    const auto view = plane_view(plane, linesize, static_cast<uint32_t>(plane_height),
                                 static_cast<uint32_t>(plane_width), CV_8UC1);
    if (view) {
        mask_window(*view, rect, mask);
    }
}

void mask_i420(const obs_source_frame &frame, const cv::Rect &region, const face_mask &mask) {
    if (frame.data[1] == nullptr || frame.data[2] == nullptr) {
        return;
    }
    const auto w = static_cast<int32_t>(frame.width);
    const auto h = static_cast<int32_t>(frame.height);
    const cv::Rect chroma = chroma_region(region);
    const plane_mask chroma_mask = plane_mask_of(mask, 0.5, cv::Scalar(128), -1);
    mask_plane_region(frame.data[0], frame.linesize[0], w, h, region,
                      plane_mask_of(mask, 1.0, cv::Scalar(16), -1));
    mask_plane_region(frame.data[1], frame.linesize[1], w / 2, h / 2, chroma, chroma_mask);
    mask_plane_region(frame.data[2], frame.linesize[2], w / 2, h / 2, chroma, chroma_mask);
}

void mask_nv12(const obs_source_frame &frame, const cv::Rect &region, const face_mask &mask) {
    if (frame.data[1] == nullptr) {
        return;
    }
    const auto w = static_cast<int32_t>(frame.width);
    const auto h = static_cast<int32_t>(frame.height);
    mask_plane_region(frame.data[0], frame.linesize[0], w, h, region,
                      plane_mask_of(mask, 1.0, cv::Scalar(16), -1));

    const cv::Rect chroma = chroma_region(region) & cv::Rect(0, 0, w / 2, h / 2);
    if (chroma.width < 2 || chroma.height < 2) {
        return;
    }
    const auto view =
        plane_view(frame.data[1], frame.linesize[1], frame.height / 2, frame.width / 2, CV_8UC2);
    if (view) {
        mask_window(*view, chroma, plane_mask_of(mask, 0.5, cv::Scalar(128, 128), -1));
    }
}

bool usable_strength(double strength) {
    return strength > 0.0 && std::isfinite(strength);
}

} // namespace

void mask_face(const obs_source_frame &frame, const face_box &face, const face_mask &mask) noexcept {
    // A blur or mosaic of no positive strength has nothing to give.
    if (mask.style != mask_style::fill && !usable_strength(mask.strength)) {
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
            mask_packed(frame, region, mask);
            break;
        case VIDEO_FORMAT_I420:
            mask_i420(frame, region, mask);
            break;
        case VIDEO_FORMAT_NV12:
            mask_nv12(frame, region, mask);
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void blur_face(const obs_source_frame &frame, const face_box &face, double strength) noexcept {
    mask_face(frame, face, {mask_style::blur, strength});
}

void blur_plane_region(uint8_t *plane, uint32_t linesize, int32_t plane_width, int32_t plane_height,
                       cv::Rect rect, double sigma) noexcept {
    if (!usable_strength(sigma) || plane_width <= 0 || plane_height <= 0) {
        return;
    }
    try {
        mask_plane_region(plane, linesize, plane_width, plane_height, rect,
                          plane_mask{mask_style::blur, sigma, sigma, cv::Scalar(), -1});
    } catch (...) {
    }
}

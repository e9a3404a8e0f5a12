// Face masking over the planes of any handled format, read from the format's description: each
// plane gets the window that the face region covers at its resolution and is masked with its own
// strength and neutral fill, through the one window operation (mask_window).
#include "masking/mask_face.hpp"
#include "masking/neutral_fill.hpp"
#include "pixels/packed_10bit.hpp"
#include "pixels/pixel_format.hpp"
#include "pixels/plane_view.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace {

std::atomic<bool> styles_failing{false};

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

// The window of a plane subsampled by 1 << shift that holds every sample the (non-negative) luma
// region touches: a region starting on an odd pixel still reaches the sample of its last pixel.
cv::Rect covering_window(const cv::Rect &region, uint8_t x_shift, uint8_t y_shift) {
    const int x0 = region.x >> x_shift;
    const int y0 = region.y >> y_shift;
    const int x1 = (region.x + region.width + (1 << x_shift) - 1) >> x_shift;
    const int y1 = (region.y + region.height + (1 << y_shift) - 1) >> y_shift;
    return {x0, y0, x1 - x0, y1 - y0};
}

bool usable_strength(double strength) {
    return strength > 0.0 && std::isfinite(strength);
}

// The face's mask for one plane: strengths in the plane's own samples, the neutral value of every
// channel as fill, and the alpha (or padding) channel kept.
plane_mask plane_mask_of(const face_mask &mask, const pixel_format &format, const plane_format &plane) {
    plane_mask p;
    p.style = mask.style;
    p.strength_x = mask.strength / (1 << plane.x_shift);
    p.strength_y = mask.strength / (1 << plane.y_shift);
    p.exact = mask.exact;
    for (int c = 0; c < plane.channels; ++c) {
        const sample_role role = plane.roles[static_cast<size_t>(c)];
        p.fill[c] = format.neutral(role);
        if (p.keep_channel < 0 && (role == sample_role::alpha || role == sample_role::padding))
            p.keep_channel = c;
    }
    return p;
}

// mask_window, with the kept channel's samples put back afterwards whatever the style did to them.
void mask_keeping(const cv::Mat &view, const cv::Rect &window, const plane_mask &mask) {
    if (mask.keep_channel < 0) {
        mask_window(view, window, mask);
        return;
    }
    cv::Mat kept;
    cv::extractChannel(view(window), kept, mask.keep_channel);
    mask_window(view, window, mask);
    cv::Mat region = view(window);
    cv::insertChannel(kept, region, mask.keep_channel);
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

void mask_plane(const obs_source_frame &frame, const pixel_format &format, size_t index,
                const cv::Rect &region, const face_mask &mask) {
    const plane_format &plane = format.plane(index);
    if (plane.channels == 1 && plane.roles[0] == sample_role::alpha) {
        return; // alpha planes stay as they are
    }
    const uint32_t cols = format.plane_cols(index, frame.width);
    const uint32_t rows = format.plane_rows(index, frame.height);
    const cv::Rect window = covering_window(region, plane.x_shift, plane.y_shift) &
                            cv::Rect(0, 0, static_cast<int>(cols), static_cast<int>(rows));
    // A plane carrying only part of each pixel is left alone below 2 x 2 samples.
    const bool too_small = format.plane_count > 1 ? window.width < 2 || window.height < 2 : window.empty();
    if (too_small) {
        return;
    }
    const auto view =
        plane_view(frame.data[index], frame.linesize[index], rows, cols, format.plane_type(index));
    if (view) {
        mask_keeping(*view, window, plane_mask_of(mask, format, plane));
    }
}

// More than a Gaussian kernel's reach around a window (3 sigma for 8-bit samples, 4 for 16-bit).
int blur_margin(const face_mask &mask) {
    return usable_strength(mask.strength)
               ? static_cast<int>(std::ceil(std::min(4.0 * mask.strength, 1e6))) + 2
               : 0;
}

// Packed 4:2:2: luma and the Cb, Cr pairs are copied out of the macropixels into planes of their
// own (with enough of the surroundings for a blur to see what it would see in place), masked
// there and copied back over the macropixels the region touches, so that no style ever mixes luma
// with chroma or Cb with Cr. V210's macropixels are unpacked to 16-bit samples first and packed
// back into their bits afterwards.
void mask_packed_422(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &region,
                     const face_mask &mask) {
    const int macro_cols = static_cast<int>(frame.width / 2);
    const int rows = static_cast<int>(frame.height);
    const cv::Rect luma = region & cv::Rect(0, 0, 2 * macro_cols, rows);
    if (luma.empty()) {
        return;
    }
    const cv::Rect chroma = covering_window(luma, 1, 0);
    const int margin = blur_margin(mask);
    const int macro_margin = margin / 2 + 1;
    const cv::Rect span = cv::Rect(chroma.x - macro_margin, chroma.y - margin,
                                   chroma.width + 2 * macro_margin, chroma.height + 2 * margin) &
                          cv::Rect(0, 0, macro_cols, rows);
    const bool unpacked = format.layout == pixel_layout::v210;
    cv::Mat source;
    if (unpacked) {
        source = unpack_10bit(frame, format, span);
    } else {
        const auto view =
            plane_view(frame.data[0], frame.linesize[0], frame.height, frame.width / 2, CV_8UC4);
        if (!view) {
            return;
        }
        source = (*view)(span);
    }

    const plane_format &plane = format.plane(0);
    int luma_first = -1;
    int luma_second = -1;
    for (int c = 0; c < 4; ++c) {
        if (plane.roles[static_cast<size_t>(c)] == sample_role::luma) {
            (luma_first < 0 ? luma_first : luma_second) = c;
        }
    }
    const int cb = format.channel_of(0, sample_role::cb);
    const int cr = format.channel_of(0, sample_role::cr);

    const int depth = source.depth();
    cv::Mat luma_plane(span.height, 2 * span.width, CV_MAKETYPE(depth, 1));
    cv::Mat luma_pairs = luma_plane.reshape(2);
    cv::Mat chroma_plane(span.height, span.width, CV_MAKETYPE(depth, 2));
    {
        cv::Mat targets[] = {luma_pairs, chroma_plane};
        const int out[] = {luma_first, 0, luma_second, 1, cb, 2, cr, 3};
        cv::mixChannels(&source, 1, targets, 2, out, 4);
    }

    plane_mask luma_mask;
    luma_mask.style = mask.style;
    luma_mask.strength_x = mask.strength;
    luma_mask.strength_y = mask.strength;
    luma_mask.fill = cv::Scalar(format.neutral(sample_role::luma));
    mask_window(luma_plane, luma - cv::Point(2 * span.x, span.y), luma_mask);

    plane_mask chroma_mask = luma_mask;
    chroma_mask.strength_x = mask.strength / 2;
    chroma_mask.fill = cv::Scalar::all(format.neutral(sample_role::cb));
    mask_window(chroma_plane, chroma - span.tl(), chroma_mask);

    const cv::Rect back = chroma - span.tl();
    const cv::Mat sources[] = {luma_pairs(back), chroma_plane(back)};
    cv::Mat target = source(back);
    const int in[] = {0, luma_first, 1, luma_second, 2, cb, 3, cr};
    cv::mixChannels(sources, 2, &target, 1, in, 4);
    if (unpacked) {
        repack_10bit(frame, format, chroma, target);
    }
}

// R10L: the region and its surroundings unpacked to 16-bit R, G, B, masked there and packed back
// into the bits of the region's pixels only.
void mask_rgb10(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &region,
                const face_mask &mask) {
    const int margin = blur_margin(mask);
    const cv::Rect span = cv::Rect(region.x - margin, region.y - margin, region.width + 2 * margin,
                                   region.height + 2 * margin) &
                          cv::Rect(0, 0, static_cast<int>(frame.width), static_cast<int>(frame.height));
    cv::Mat samples = unpack_10bit(frame, format, span);
    const cv::Rect window = region - span.tl();
    mask_window(samples, window, plane_mask_of(mask, format, format.plane(0)));
    repack_10bit(frame, format, region, samples(window));
}

} // namespace

mask_outcome mask_face(const obs_source_frame &frame, const face_box &face, const face_mask &mask) noexcept {
    // A blur or mosaic of no positive strength has nothing to give.
    if (mask.style != mask_style::fill && !usable_strength(mask.strength)) {
        return mask_outcome::left_alone;
    }
    const pixel_format *format = find_pixel_format(frame.format);
    if (frame.data[0] == nullptr || format == nullptr || !frame_fits(frame, *format)) {
        return mask_outcome::left_alone;
    }
    const cv::Rect region =
        face_region(face, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height));
    if (region.empty()) {
        return mask_outcome::left_alone;
    }
    // The frame pass calls this outside any error handler, so nothing may leave here. With every
    // window clipped to its plane the library has nothing to refuse; what remains is a failed
    // allocation, and then the face is filled by a path that needs none.
    try {
        if (styles_failing.load(std::memory_order_relaxed)) {
            throw std::bad_alloc();
        }
        if (format->macropixels()) {
            mask_packed_422(frame, *format, region, mask);
        } else if (format->layout == pixel_layout::rgb10) {
            mask_rgb10(frame, *format, region, mask);
        } else {
            for (size_t i = 0; i < format->plane_count; ++i) {
                mask_plane(frame, *format, i, region, mask);
            }
        }
        return mask_outcome::masked;
    } catch (...) {
        fill_neutral(frame, *format, region);
        return mask_outcome::filled_instead;
    }
}

void set_mask_styles_failing(bool failing) noexcept {
    styles_failing.store(failing, std::memory_order_relaxed);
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

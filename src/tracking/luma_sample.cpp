#include "tracking/luma_sample.hpp"

#include "pixels/packed_10bit.hpp"
#include "pixels/pixel_format.hpp"

#include <algorithm>
#include <cstring>

namespace {

// 8-bit luma of pixel x of a row, for one kind of plane 0.
struct bytes_reader { // 8-bit samples, the luma of pixel x at stride * x + offset
    size_t stride;
    size_t offset;
    uint32_t operator()(const uint8_t *row, uint32_t x) const { return row[stride * x + offset]; }
};

struct words_reader { // 16-bit little-endian samples, shifted down to 8 bits
    size_t stride;
    size_t offset;
    int shift;
    uint32_t operator()(const uint8_t *row, uint32_t x) const {
        uint16_t v;
        std::memcpy(&v, row + 2 * (stride * x + offset), 2);
        return uint32_t{v} >> shift;
    }
};

uint32_t luma_of_rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (77 * r + 150 * g + 29 * b) >> 8;
}

struct rgb_reader { // 8-bit R, G, B in pixels of three bytes
    size_t r, g, b;
    uint32_t operator()(const uint8_t *row, uint32_t x) const {
        const uint8_t *p = row + 3 * size_t{x};
        return luma_of_rgb(p[r], p[g], p[b]);
    }
};

struct rgb32_reader { // 8-bit R, G, B in pixels of four bytes: one load per pixel
    int r, g, b;      // bit positions in the little-endian word
    uint32_t operator()(const uint8_t *row, uint32_t x) const {
        uint32_t w;
        std::memcpy(&w, row + 4 * size_t{x}, 4);
        return luma_of_rgb(w >> r & 0xFF, w >> g & 0xFF, w >> b & 0xFF);
    }
};

struct v210_reader { // macropixels of two pixels, Cb Y Cr Y: pixel x's luma is channel 1 or 3
    const pixel_format &format;
    uint32_t operator()(const uint8_t *row, uint32_t x) const {
        return load_10bit_sample(row, format, static_cast<int>(x / 2), x % 2 == 0 ? 1 : 3) >> 2;
    }
};

struct r10l_reader { // one word per pixel of 10-bit R, G, B
    const pixel_format &format;
    int r, g, b;
    uint32_t operator()(const uint8_t *row, uint32_t x) const {
        const int px = static_cast<int>(x);
        return luma_of_rgb(load_10bit_sample(row, format, px, r), load_10bit_sample(row, format, px, g),
                           load_10bit_sample(row, format, px, b)) >>
               2;
    }
};

// One row per cell, at its middle, and two samples of it: the rows touched are what reading a
// frame costs (memory, not arithmetic).
template <class Reader>
void sample(const obs_source_frame &frame, uint32_t step, cv::Mat &grey, const Reader &read) {
    const uint32_t near = step / 4;
    const uint32_t far = 3 * step / 4;
    const uint32_t middle = step / 2;
    for (int gy = 0; gy < grey.rows; ++gy) {
        const uint8_t *row =
            frame.data[0] + size_t{static_cast<uint32_t>(gy) * step + middle} * frame.linesize[0];
        uint8_t *out = grey.ptr<uint8_t>(gy);
        for (int gx = 0; gx < grey.cols; ++gx) {
            const uint32_t x = static_cast<uint32_t>(gx) * step;
            out[gx] = static_cast<uint8_t>(
                std::min<uint32_t>((read(row, x + near) + read(row, x + far) + 1) / 2, 255));
        }
    }
}

} // namespace

uint32_t luma_step(uint32_t width, uint32_t height, bool wide_pixels) {
    const uint32_t longer = std::max(width, height);
    return std::max<uint32_t>(1, (longer + luma_long_side - 1) / luma_long_side) + (wide_pixels ? 1 : 0);
}

bool read_luma(const obs_source_frame &frame, cv::Mat &grey, uint32_t &step) {
    const pixel_format *format = find_pixel_format(frame.format);
    if (format == nullptr || frame.width < luma_min_side || frame.height < luma_min_side ||
        !plane_fits(frame, *format, 0))
        return false;
    const plane_format &plane = format->plane(0);
    const int luma = format->channel_of(0, sample_role::luma);
    const int red = format->channel_of(0, sample_role::red);
    const int green = format->channel_of(0, sample_role::green);
    const int blue = format->channel_of(0, sample_role::blue);
    const bool readable = format->word_packed() || luma >= 0 || (red >= 0 && green >= 0 && blue >= 0);
    if (!readable)
        return false;

    // Packed 4:2:2 rows hold whole macropixels only: an odd last column is not there.
    const uint32_t width = format->layout == pixel_layout::packed_422 ? frame.width & ~1u : frame.width;
    step = luma_step(width, frame.height, format->row_bytes(0, width) >= 3 * width);
    grey.create(static_cast<int>(frame.height / step), static_cast<int>(width / step), CV_8UC1);
    if (format->layout == pixel_layout::v210) {
        sample(frame, step, grey, v210_reader{*format});
    } else if (format->layout == pixel_layout::rgb10) {
        sample(frame, step, grey, r10l_reader{*format, red, green, blue});
    } else if (luma >= 0) {
        // Packed 4:2:2 has a luma sample every two bytes, the first at the macropixel's first luma.
        const size_t stride = format->macropixels() ? 2 : plane.channels;
        const auto offset = static_cast<size_t>(luma);
        if (format->sample_bytes == 1)
            sample(frame, step, grey, bytes_reader{stride, offset});
        else
            sample(frame, step, grey,
                   words_reader{stride, offset, format->high_bits ? 8 : format->bit_depth - 8});
    } else if (plane.channels == 4) {
        sample(frame, step, grey, rgb32_reader{8 * red, 8 * green, 8 * blue});
    } else {
        sample(frame, step, grey,
               rgb_reader{static_cast<size_t>(red), static_cast<size_t>(green), static_cast<size_t>(blue)});
    }
    return true;
}

/*
 * Moves 10-bit samples between little-endian 32-bit words and 16-bit channels, for a whole
 * rectangle or one sample at a time. Reads and writes both locate a sample through place_of, so
 * they cannot disagree on the layout. Coordinates are not checked against the frame: the caller
 * keeps them inside plane 0.
 */
#include "pixels/packed_10bit.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t sample_mask = 0x3FF;

// Where a sample lives: the word of its row and the shift of its bits.
struct sample_place {
    size_t word;
    int shift;
};

// Channel c of element x. V210 runs its samples through the words three at a time, four to a
// macropixel; R10L has one word per pixel with red at the top.
sample_place place_of(const pixel_format &format, int x, int c) {
    if (format.layout == pixel_layout::v210) {
        // Element 1, channel 1 is sample 5: word 1, shift 20. Element 0 ends in word 1 too, so
        // neighbouring elements share words.
        const size_t sample = 4 * static_cast<size_t>(x) + static_cast<size_t>(c);
        return {sample / 3, 10 * static_cast<int>(sample % 3)};
    }
    // Shifts 22, 12 and 2 for channels 0 to 2; the lowest two bits belong to no sample.
    return {static_cast<size_t>(x), 22 - 10 * c};
}

uint32_t load_word(const uint8_t *row, size_t word) {
    uint8_t b[4];
    std::memcpy(b, row + 4 * word, 4);
    // Assembled byte by byte, so the result does not depend on the machine's byte order, and the
    // row needs no alignment.
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void store_word(uint8_t *row, size_t word, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(row + 4 * word, b, 4);
}

} // namespace

cv::Mat unpack_10bit(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &area) {
    cv::Mat out;
    unpack_10bit(frame, format, area, out);
    return out;
}

void unpack_10bit(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &area,
                  cv::Mat &out) {
    const int channels = format.plane(0).channels;
    // Keeps the existing buffer when size and type already match.
    out.create(area.height, area.width, CV_MAKETYPE(CV_16U, channels));
    for (int y = 0; y < area.height; ++y) {
        const uint8_t *row = frame.data[0] + static_cast<size_t>(area.y + y) * frame.linesize[0];
        uint16_t *o = out.ptr<uint16_t>(y);
        for (int x = 0; x < area.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const sample_place p = place_of(format, area.x + x, c);
                *o++ = static_cast<uint16_t>(load_word(row, p.word) >> p.shift & sample_mask);
            }
    }
}

void repack_10bit(const obs_source_frame &frame, const pixel_format &format, const cv::Rect &area,
                  const cv::Mat &samples) {
    const int channels = format.plane(0).channels;
    // Raises before the first write, so a mismatch leaves the frame untouched.
    CV_Assert(samples.type() == CV_MAKETYPE(CV_16U, channels) && samples.size() == area.size());
    for (int y = 0; y < area.height; ++y) {
        uint8_t *row = frame.data[0] + static_cast<size_t>(area.y + y) * frame.linesize[0];
        const uint16_t *in = samples.ptr<uint16_t>(y);
        for (int x = 0; x < area.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const sample_place p = place_of(format, area.x + x, c);
                // Clamped, not masked: 1030 becomes 1023, where masking would wrap it to 6.
                const uint32_t value = std::min<uint32_t>(*in++, sample_mask);
                const uint32_t word = load_word(row, p.word);
                // Only this sample's ten bits change; the word may also hold samples outside the
                // area, and its two spare bits survive.
                store_word(row, p.word, (word & ~(sample_mask << p.shift)) | value << p.shift);
            }
    }
}

// Here x counts from the start of the row, not from an area's edge.
void store_10bit_sample(uint8_t *row, const pixel_format &format, int x, int c, uint32_t value) noexcept {
    const sample_place p = place_of(format, x, c);
    const uint32_t word = load_word(row, p.word);
    store_word(row, p.word, (word & ~(sample_mask << p.shift)) | std::min(value, sample_mask) << p.shift);
}

uint32_t load_10bit_sample(const uint8_t *row, const pixel_format &format, int x, int c) noexcept {
    const sample_place p = place_of(format, x, c);
    return load_word(row, p.word) >> p.shift & sample_mask;
}

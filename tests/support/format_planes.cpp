/*
 * Works out independently, with plain OpenCV, what masking a face should do to a frame.
 * logical_planes splits the frame into images of like samples; masked_window finds the part of
 * each that the box covers, using face_rect for margin and clipping in frame pixels and
 * samples_touched to scale that to the plane. expected_blur blurs those windows in copies. For
 * packed 10-bit formats packed_bytes then puts the samples back into raw bytes, relying on
 * logical_planes giving luma first and chroma second.
 */
#include "support/format_planes.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace test_support {
namespace {

// Packed 10-bit rows read and written sample by sample: sample s of a V210 row is bits
// 10 * (s % 3) of little-endian word s / 3 (Cb Y Cr Y ... in turn); pixel x of R10L is word x with
// red, green, blue at bits 22, 12 and 2.
uint32_t word_at(const uint8_t *row, size_t w) {
    // Built byte by byte, so neither the host's byte order nor the row's alignment matters.
    return uint32_t{row[4 * w]} | uint32_t{row[4 * w + 1]} << 8 | uint32_t{row[4 * w + 2]} << 16 |
           uint32_t{row[4 * w + 3]} << 24;
}

// Gives the word index and bit shift of channel c in column x. A V210 column is a macropixel of
// four samples, so x = 1, c = 1 is sample 5: word 1, shift 20. For R10L, c = 1 (green) gives shift
// 12.
std::pair<size_t, int> bits_of(const pixel_format &format, int x, int c) {
    if (format.layout == pixel_layout::v210) {
        const size_t s = 4 * static_cast<size_t>(x) + static_cast<size_t>(c);
        return {s / 3, static_cast<int>(10 * (s % 3))};
    }
    return {static_cast<size_t>(x), 22 - 10 * c};
}

cv::Mat unpacked(const cv::Mat &bytes, const pixel_format &format, int cols) {
    const int channels = format.plane(0).channels;
    cv::Mat out(bytes.rows, cols, CV_MAKETYPE(CV_16U, channels));
    for (int y = 0; y < bytes.rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < channels; ++c) {
                // The shift binds tighter than the mask: the sample moves down to bit 0 first,
                // then its ten bits are cut out.
                const auto [w, shift] = bits_of(format, x, c);
                out.ptr<uint16_t>(y)[x * channels + c] =
                    static_cast<uint16_t>(word_at(bytes.ptr<uint8_t>(y), w) >> shift & 0x3FF);
            }
    return out;
}

cv::Mat typed(const cv::Mat &bytes, const pixel_format &format, int channels) {
    const int type = CV_MAKETYPE(format.sample_bytes == 2 ? CV_16U : CV_8U, channels);
    if (bytes.empty())
        return cv::Mat(0, 0, type);
    // The input is one byte per column, so a row of 1920 bytes holds 480 columns of two 16-bit
    // channels. The header built on bytes.data borrows the memory and assumes rows without gaps;
    // the clone is needed because callers pass a temporary.
    const int cols = bytes.cols / (channels * format.sample_bytes);
    return cv::Mat(bytes.rows, cols, type, bytes.data).clone();
}

} // namespace

std::vector<logical_plane> logical_planes(const test_frame &f, const pixel_format &format) {
    std::vector<logical_plane> out;
    const int cols = static_cast<int>(format.plane_cols(0, f.frame().width));
    if (format.layout == pixel_layout::rgb10) {
        // The two spare bits of each word are not unpacked, so no channel needs keeping here;
        // packed_bytes carries them over from the raw bytes.
        out.push_back({unpacked(f.pixels(0), format, cols), 0, 0, -1, false, cv::Scalar::all(0)});
        return out;
    }
    if (format.macropixels()) {
        const cv::Mat macro = format.layout == pixel_layout::v210 ? unpacked(f.pixels(0), format, cols)
                                                                  : typed(f.pixels(0), format, 4);
        // Collected in ascending channel order, so luma[0] is the left pixel of the pair and
        // luma[1] the right one.
        std::vector<int> luma;
        for (int c = 0; c < 4; ++c)
            if (format.plane(0).roles[static_cast<size_t>(c)] == sample_role::luma)
                luma.push_back(c);
        cv::Mat pairs(macro.rows, macro.cols, CV_MAKETYPE(macro.depth(), 2));
        cv::Mat chroma(macro.rows, macro.cols, CV_MAKETYPE(macro.depth(), 2));
        if (!macro.empty()) {
            cv::Mat targets[] = {pairs, chroma};
            // mixChannels numbers the output channels across both targets in turn: 0 and 1 belong
            // to `pairs`, 2 and 3 to `chroma`.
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
        // Viewing the two-channel pairs as one channel doubles the columns: 4 macropixels become 8
        // luma samples, one per frame pixel, hence shift 0. Chroma keeps one column per
        // macropixel, hence shift 1.
        out.push_back(
            {pairs.reshape(1, macro.rows), 0, 0, -1, false, cv::Scalar(format.neutral(sample_role::luma))});
        out.push_back({chroma, 1, 0, -1, false, cv::Scalar::all(format.neutral(sample_role::cb))});
        return out;
    }
    for (size_t i = 0; i < format.plane_count; ++i) {
        const plane_format &p = format.plane(i);
        logical_plane l{typed(f.pixels(i), format, p.channels), p.x_shift, p.y_shift, -1, false, {}};
        for (int c = 0; c < p.channels; ++c) {
            const sample_role role = p.roles[static_cast<size_t>(c)];
            l.neutral[c] = format.neutral(role);
            // The first alpha or padding channel wins; the test on kept_channel stops a later one
            // from replacing it.
            if ((role == sample_role::alpha || role == sample_role::padding) && l.kept_channel < 0)
                l.kept_channel = c;
        }
        l.alpha_plane = p.channels == 1 && p.roles[0] == sample_role::alpha;
        out.push_back(l);
    }
    return out;
}

// The margin is an eighth of the box on each side, but at least 4 pixels. With x = 10 and width =
// 80 it is 10, giving columns 0 to 99. Sums are done in 64 bits so that extreme box coordinates
// cannot overflow before clipping, and a box wholly outside the frame yields an empty rectangle.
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
    // Without this, a zero-width rectangle at x = 3 with shift 1 would come out one sample wide.
    if (r.empty())
        return {};
    const int x0 = r.x >> x_shift;
    const int y0 = r.y >> y_shift;
    // Rounds by the last pixel covered, not by the width. Pixels 3 to 6 at shift 1 fall in samples
    // 1 to 3, three samples, where halving the width of 4 would give two.
    const int x1 = ((r.x + r.width - 1) >> x_shift) + 1;
    const int y1 = ((r.y + r.height - 1) >> y_shift) + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

cv::Rect masked_window(const logical_plane &plane, const pixel_format &format, const obs_source_frame &frame,
                       const face_box &box) {
    // Packed 4:2:2 masks whole macropixels only: an odd last column is part of none.
    const int luma_width = static_cast<int>(format.macropixels() ? frame.width & ~1u : frame.width);
    const cv::Rect region = face_rect(box, luma_width, static_cast<int>(frame.height));
    // Subsampled planes drop the remainder, so the region can reach past them: in a planar frame
    // 641 wide, pixel 640 maps to sample 320, but the plane ends at 319.
    const cv::Rect window = samples_touched(region, plane.x_shift, plane.y_shift) &
                            cv::Rect(0, 0, plane.image.cols, plane.image.rows);
    // plane_count counts the host's planes, not the logical ones. A single-plane format split into
    // luma and chroma here therefore still has its small windows masked.
    if (plane.alpha_plane || (format.plane_count > 1 && (window.width < 2 || window.height < 2)))
        return {};
    return window;
}

std::vector<cv::Mat> expected_blur(const std::vector<logical_plane> &before, const pixel_format &format,
                                   const obs_source_frame &frame, const face_box &box, double strength) {
    std::vector<cv::Mat> out;
    for (const logical_plane &b : before) {
        const cv::Rect window = masked_window(b, format, frame, box);
        cv::Mat expected = b.image.clone();
        if (!window.empty()) {
            cv::Mat blurred;
            // The window is a view into the whole image, and without BORDER_ISOLATED OpenCV reads
            // the real pixels around it; replication starts only at the image's edge. Sigma
            // shrinks with subsampling: strength 10 becomes 5 at shift 1.
            cv::GaussianBlur(b.image(window), blurred, cv::Size(0, 0), strength / (1 << b.x_shift),
                             strength / (1 << b.y_shift), cv::BORDER_REPLICATE);
            blurred.copyTo(expected(window));
            // The blur ran over all channels, so the kept one is copied back from the untouched
            // input.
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

cv::Mat packed_bytes(const cv::Mat &raw, const pixel_format &format,
                     const std::vector<logical_plane> &planes) {
    cv::Mat samples = planes[0].image;
    if (format.layout == pixel_layout::v210) { // luma pairs and chroma back into Cb Y Cr Y
        const int luma = format.channel_of(0, sample_role::luma);
        samples = cv::Mat(planes[1].image.rows, planes[1].image.cols, CV_16UC4);
        // Undoes the one-channel view from logical_planes, so that each column is again a luma
        // pair beside its chroma pair.
        const cv::Mat sources[] = {planes[0].image.reshape(2, planes[0].image.rows), planes[1].image};
        const int from_to[] = {0, luma,
                               1, luma + 2,
                               2, format.channel_of(0, sample_role::cb),
                               3, format.channel_of(0, sample_role::cr)};
        cv::mixChannels(sources, 2, &samples, 1, from_to, 4);
    }
    // Starting from the raw bytes preserves whatever no sample covers, such as the top two bits of
    // a V210 word.
    cv::Mat out = raw.clone();
    const int channels = samples.channels();
    for (int y = 0; y < samples.rows; ++y)
        for (int x = 0; x < samples.cols; ++x)
            for (int c = 0; c < channels; ++c) {
                const auto [w, shift] = bits_of(format, x, c);
                uint8_t *row = out.ptr<uint8_t>(y);
                const uint32_t value = samples.ptr<uint16_t>(y)[x * channels + c];
                // Clears just this sample's ten bits before inserting. The value must not exceed
                // 0x3FF, or it would spill into the neighbouring bits; a blur of 10-bit samples
                // stays within that.
                const uint32_t word = (word_at(row, w) & ~(0x3FFu << shift)) | value << shift;
                for (int b = 0; b < 4; ++b)
                    row[4 * w + static_cast<size_t>(b)] = static_cast<uint8_t>(word >> (8 * b));
            }
    return out;
}

} // namespace test_support

/*
 * Builds test and runner frames from a picture by working plane by plane. picture_of_bgr prepares
 * the BGR and 4:2:0 forms once. write_picture then checks the frame against its format and, for
 * each plane, asks source_of for one 8-bit image per channel, crops these to the plane and merges
 * them. The merged samples are widened where the format needs it and written through a view of the
 * frame's own memory, or handed to repack_10bit for word-packed formats.
 */
#include "file_run/frame_from_picture.hpp"
#include "pixels/packed_10bit.hpp"
#include "pixels/pixel_format.hpp"
#include "pixels/plane_view.hpp"

#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <vector>

namespace {

// A 4:2:0 chroma plane at the resolution of a plane subsampled by the given shifts: samples repeated.
cv::Mat chroma_at(const cv::Mat &chroma, const plane_format &plane) {
    // Already at 4:2:0 resolution. Otherwise an unsubsampled direction is doubled: a 4x2 chroma
    // image becomes 4x4 for shifts 1 and 0.
    if (plane.x_shift == 1 && plane.y_shift == 1)
        return chroma;
    cv::Mat out;
    cv::resize(chroma, out, cv::Size(), plane.x_shift == 1 ? 1.0 : 2.0, plane.y_shift == 1 ? 1.0 : 2.0,
               cv::INTER_NEAREST);
    return out;
}

cv::Mat source_of(const frame_picture &picture, const pixel_format &format, size_t index, int channel,
                  int luma_seen) {
    const plane_format &plane = format.plane(index);
    switch (plane.roles[static_cast<size_t>(channel)]) {
    case sample_role::luma:
        if (format.macropixels()) {
            cv::Mat half;
            // Reading the row as two-channel pixels pairs neighbouring columns, so luma 10 11 12
            // 13 gives 10 12 for luma_seen 0 and 11 13 for 1.
            cv::extractChannel(picture.y.reshape(2), half, luma_seen); // even, then odd columns
            return half;
        }
        return picture.y;
    case sample_role::cb:
        return chroma_at(picture.u, plane);
    case sample_role::cr:
        return chroma_at(picture.v, plane);
    case sample_role::alpha:
        return picture.alpha.empty() ? cv::Mat(picture.y.size(), CV_8UC1, cv::Scalar(255)) : picture.alpha;
    case sample_role::blue:
    case sample_role::green:
    case sample_role::red: {
        const auto role = plane.roles[static_cast<size_t>(channel)];
        const int c = role == sample_role::blue ? 0 : role == sample_role::green ? 1 : 2;
        cv::Mat out;
        cv::extractChannel(picture.bgr, out, c);
        return out;
    }
    case sample_role::padding:
        break;
    }
    return cv::Mat(picture.y.size(), CV_8UC1, cv::Scalar(255));
}

} // namespace

frame_picture picture_of_bgr(const cv::Mat &bgr) {
    // 4:2:0 chroma halves both sides, so odd sizes are refused.
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0 && bgr.rows % 2 == 0);
    frame_picture p;
    p.bgr = bgr;
    cv::Mat packed;
    cv::cvtColor(bgr, packed, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols;
    const int h = bgr.rows;
    const size_t luma = static_cast<size_t>(w) * h;
    p.y = packed.rowRange(0, h);
    // I420 stores luma, U and V back to back: for 4x2 pixels U starts at byte 8 and V at 10. These
    // two headers do not own the buffer; it lives only as long as p.y or a copy of it.
    p.u = cv::Mat(h / 2, w / 2, CV_8UC1, packed.data + luma);
    p.v = cv::Mat(h / 2, w / 2, CV_8UC1, packed.data + luma + luma / 4);
    return p;
}

void write_picture(const obs_source_frame &frame, const frame_picture &picture) {
    const pixel_format *format = find_pixel_format(frame.format);
    if (format == nullptr || !frame_fits(frame, *format))
        throw std::invalid_argument("write_picture: frame does not fit a handled format");
    for (size_t i = 0; i < format->plane_count; ++i) {
        const plane_format &plane = format->plane(i);
        const auto cols = format->plane_cols(i, frame.width);
        const auto rows = format->plane_rows(i, frame.height);
        const cv::Rect crop(0, 0, static_cast<int>(cols), static_cast<int>(rows));
        if (crop.empty())
            continue;
        std::vector<cv::Mat> channels;
        int luma_seen = 0;
        for (int c = 0; c < plane.channels; ++c) {
            channels.push_back(source_of(picture, *format, i, c, luma_seen)(crop));
            luma_seen += plane.roles[static_cast<size_t>(c)] == sample_role::luma;
        }
        cv::Mat merged;
        cv::merge(channels, merged);
        if (format->word_packed()) {
            cv::Mat samples;
            // Scales 8 bits to the format's depth: at 10 bits the factor is 4, so 255 becomes
            // 1020.
            merged.convertTo(samples, CV_MAKETYPE(CV_16U, plane.channels), 1 << (format->bit_depth - 8));
            repack_10bit(frame, *format, crop, samples);
            continue;
        }
        const auto view = plane_view(frame.data[i], frame.linesize[i], rows, cols, format->plane_type(i));
        if (!view)
            continue;
        if (format->sample_bytes == 2) {
            // With high_bits the sample fills the word from the top, so 255 becomes 65280 whatever
            // the depth.
            const int shift = format->high_bits ? 8 : format->bit_depth - 8;
            merged.convertTo(*view, format->plane_type(i), static_cast<double>(1 << shift));
        } else {
            merged.copyTo(*view);
        }
    }
}

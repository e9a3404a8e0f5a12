// Every format goes through OpenCV's own conversion where the library has one (I420, NV12, the
// packed 4:2:2 formats, the RGB formats, grey). Planar 4:2:2 (and the 4:2:2 chroma of P216) is
// interleaved into YUY2 first; V210 is unpacked into 16-bit UYVY, R10L into 16-bit RGB.
// 4:4:4 (I444, YUVA, AYUV and the 12-bit ones) is converted here by hand: the library's only
// 4:4:4 code, COLOR_YCrCb2BGR, uses full-range JPEG coefficients, while the analysis must see the
// limited-range BT.601 picture that the 4:2:0 conversion gives; the hand conversion uses the
// library's own fixed-point constants, so a 4:4:4 frame converts exactly like the same picture in
// 4:2:0. 10-, 12- and 16-bit samples are first cut to their top 8 significant bits.
#include "pixels/frame_to_bgr.hpp"
#include "pixels/packed_10bit.hpp"
#include "pixels/pixel_format.hpp"
#include "pixels/plane_view.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// The library's BT.601 limited-range constants (Y 16..235, chroma 16..240), in 20-bit fixed point.
constexpr int bt601_shift = 20;
constexpr int bt601_cy = 1220542;
constexpr int bt601_cub = 2116026;
constexpr int bt601_cug = -409993;
constexpr int bt601_cvg = -852492;
constexpr int bt601_cvr = 1673527;

uint8_t clip8(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void yuv444_to_bgr(const cv::Mat &y, const cv::Mat &u, const cv::Mat &v, cv::Mat &bgr) {
    bgr.create(y.size(), CV_8UC3);
    constexpr int half = 1 << (bt601_shift - 1);
    // Rows in stripes on the library's threads, as its own conversions do.
    cv::parallel_for_(cv::Range(0, y.rows), [&](const cv::Range &rows) {
        for (int row = rows.start; row < rows.end; ++row) {
            const uint8_t *py = y.ptr<uint8_t>(row);
            const uint8_t *pu = u.ptr<uint8_t>(row);
            const uint8_t *pv = v.ptr<uint8_t>(row);
            uint8_t *out = bgr.ptr<uint8_t>(row);
            for (int x = 0; x < y.cols; ++x) {
                const int uu = pu[x] - 128;
                const int vv = pv[x] - 128;
                const int luma = std::max(0, py[x] - 16) * bt601_cy;
                out[3 * x] = clip8((luma + half + bt601_cub * uu) >> bt601_shift);
                out[3 * x + 1] = clip8((luma + half + bt601_cvg * vv + bt601_cug * uu) >> bt601_shift);
                out[3 * x + 2] = clip8((luma + half + bt601_cvr * vv) >> bt601_shift);
            }
        }
    });
}

// 16-bit samples to their top 8 significant bits, into `buffer`; 8-bit planes pass as they are.
cv::Mat eight_bit(const cv::Mat &plane, const pixel_format &format, cv::Mat &buffer) {
    if (format.sample_bytes == 1)
        return plane;
    const int shift = format.high_bits ? 8 : format.bit_depth - 8;
    buffer.create(plane.rows, plane.cols, CV_MAKETYPE(CV_8U, plane.channels()));
    const int samples = plane.cols * plane.channels();
    for (int row = 0; row < plane.rows; ++row) {
        const uint16_t *in = plane.ptr<uint16_t>(row);
        uint8_t *o = buffer.ptr<uint8_t>(row);
        for (int i = 0; i < samples; ++i)
            o[i] = static_cast<uint8_t>(std::min(in[i] >> shift, 255));
    }
    return buffer;
}

// Writes the BGR image into `bgr_` through the scratch buffers. The scratch members are only ever
// written as destinations, never made to point at the frame's own planes, so a later frame
// cannot write through them into an earlier one's memory.
class converter {
  public:
    converter(const obs_source_frame &frame, const pixel_format &format, cv::Mat &bgr, bgr_scratch &scratch)
        : frame_(frame), format_(format), width_(frame.width & ~((1u << format.max_x_shift()) - 1)),
          height_(frame.height & ~((1u << format.max_y_shift()) - 1)), bgr_(bgr), scratch_(scratch) {}

    bool run() const {
        if (width_ == 0 || height_ == 0)
            return false;
        if (format_.layout == pixel_layout::packed_422)
            return packed_422();
        if (format_.word_packed())
            return word_packed();
        const plane_format &first = format_.plane(0);
        if (first.channels >= 3 || format_.plane_count == 1)
            return packed();
        return planar_yuv();
    }

  private:
    // Plane i, cropped to the even part of the frame, at 8 bits.
    cv::Mat plane(size_t i) const {
        const auto view = plane_view(frame_.data[i], frame_.linesize[i], format_.plane_rows(i, height_),
                                     format_.plane_cols(i, width_), format_.plane_type(i));
        if (!view)
            throw cv::Exception(cv::Error::StsBadArg, "plane does not fit", __func__, __FILE__, __LINE__);
        return eight_bit(*view, format_, scratch_.eight_bit[i]);
    }

    bool packed_422() const {
        const auto view = plane_view(frame_.data[0], frame_.linesize[0], height_, width_, CV_8UC2);
        if (!view)
            return false;
        int code = cv::COLOR_YUV2BGR_YUY2;
        if (format_.format == VIDEO_FORMAT_YVYU)
            code = cv::COLOR_YUV2BGR_YVYU;
        else if (format_.format == VIDEO_FORMAT_UYVY)
            code = cv::COLOR_YUV2BGR_UYVY;
        cv::cvtColor(*view, bgr_, code);
        return true;
    }

    // V210 as 8-bit UYVY, R10L as 8-bit RGB.
    bool word_packed() const {
        const cv::Rect all(0, 0, static_cast<int>(format_.plane_cols(0, width_)), static_cast<int>(height_));
        unpack_10bit(frame_, format_, all, scratch_.packed);
        const cv::Mat samples = eight_bit(scratch_.packed, format_, scratch_.eight_bit[0]);
        if (format_.layout == pixel_layout::v210)
            cv::cvtColor(samples.reshape(2), bgr_, cv::COLOR_YUV2BGR_UYVY);
        else
            cv::cvtColor(samples, bgr_, cv::COLOR_RGB2BGR);
        return true;
    }

    // One plane of whole pixels: RGB, grey or AYUV.
    bool packed() const {
        const cv::Mat p = plane(0);
        switch (format_.format) {
        case VIDEO_FORMAT_RGBA:
            cv::cvtColor(p, bgr_, cv::COLOR_RGBA2BGR);
            return true;
        case VIDEO_FORMAT_BGRA:
        case VIDEO_FORMAT_BGRX:
            cv::cvtColor(p, bgr_, cv::COLOR_BGRA2BGR);
            return true;
        case VIDEO_FORMAT_BGR3:
            p.copyTo(bgr_);
            return true;
        case VIDEO_FORMAT_Y800:
            cv::cvtColor(p, bgr_, cv::COLOR_GRAY2BGR);
            return true;
        default: {
            cv::Mat *yuv = scratch_.channels;
            cv::extractChannel(p, yuv[0], format_.channel_of(0, sample_role::luma));
            cv::extractChannel(p, yuv[1], format_.channel_of(0, sample_role::cb));
            cv::extractChannel(p, yuv[2], format_.channel_of(0, sample_role::cr));
            yuv444_to_bgr(yuv[0], yuv[1], yuv[2], bgr_);
            return true;
        }
        }
    }

    bool planar_yuv() const {
        const cv::Mat y = plane(0);
        const plane_format &chroma = format_.plane(1);
        cv::Mat u;
        cv::Mat v;
        if (chroma.channels == 2) { // NV12, P010, P216, P416
            const cv::Mat cbcr = plane(1);
            if (chroma.x_shift == 1 && chroma.y_shift == 1) {
                cv::cvtColorTwoPlane(y, cbcr, bgr_, cv::COLOR_YUV2BGR_NV12);
                return true;
            }
            cv::extractChannel(cbcr, scratch_.channels[1], 0);
            cv::extractChannel(cbcr, scratch_.channels[2], 1);
            u = scratch_.channels[1];
            v = scratch_.channels[2];
        } else {
            u = plane(1);
            v = plane(2);
        }
        if (chroma.x_shift == 1 && chroma.y_shift == 1)
            i420(y, u, v);
        else if (chroma.x_shift == 1)
            i422(y, u, v);
        else
            yuv444_to_bgr(y, u, v, bgr_);
        return true;
    }

    // The library's I420 conversion wants the three planes back to back in one buffer, so the
    // planes are packed first, row by row, leaving the padding after each row behind.
    void i420(const cv::Mat &y, const cv::Mat &u, const cv::Mat &v) const {
        const int w = y.cols;
        const int h = y.rows;
        cv::Mat &packed = scratch_.packed;
        packed.create(h + h / 2, w, CV_8UC1);
        uint8_t *out = packed.data;
        y.copyTo(cv::Mat(y.size(), CV_8UC1, out));
        out += static_cast<size_t>(w) * h;
        u.copyTo(cv::Mat(u.size(), CV_8UC1, out));
        out += static_cast<size_t>(w / 2) * (h / 2);
        v.copyTo(cv::Mat(v.size(), CV_8UC1, out));
        cv::cvtColor(packed, bgr_, cv::COLOR_YUV2BGR_I420);
    }

    // Planar 4:2:2 interleaved into YUY2 macropixels (Y0 U Y1 V) for the library's conversion.
    void i422(const cv::Mat &y, const cv::Mat &u, const cv::Mat &v) const {
        cv::Mat &yuyv = scratch_.packed;
        yuyv.create(y.rows, y.cols / 2, CV_8UC4);
        const cv::Mat pairs = y.reshape(2); // Y0, Y1 of each macropixel
        const cv::Mat sources[] = {pairs, u, v};
        const int from_to[] = {0, 0, 1, 2, 2, 1, 3, 3};
        cv::mixChannels(sources, 3, &yuyv, 1, from_to, 4);
        cv::cvtColor(yuyv.reshape(2), bgr_, cv::COLOR_YUV2BGR_YUY2);
    }

    const obs_source_frame &frame_;
    const pixel_format &format_;
    uint32_t width_; // the frame cropped to whole chroma samples
    uint32_t height_;
    cv::Mat &bgr_;
    bgr_scratch &scratch_;
};

} // namespace

bool frame_to_bgr(const obs_source_frame &frame, cv::Mat &bgr, bgr_scratch &scratch) {
    const pixel_format *format = frame.data[0] == nullptr || frame.width == 0 || frame.height == 0
                                     ? nullptr
                                     : find_pixel_format(frame.format);
    if (format == nullptr || !frame_fits(frame, *format) || !converter(frame, *format, bgr, scratch).run()) {
        bgr.release();
        return false;
    }
    return true;
}

cv::Mat frame_to_bgr(const obs_source_frame &frame) {
    cv::Mat bgr;
    bgr_scratch scratch;
    frame_to_bgr(frame, bgr, scratch);
    return bgr;
}

#include "runner/frame_planes.hpp"

#include "runner/tool_error.hpp"

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace nebulix::tools {
namespace {

constexpr uint32_t line_alignment = 64;

uint32_t aligned(uint32_t bytes) {
    return (bytes + line_alignment - 1) / line_alignment * line_alignment;
}

bool is_yuv(video_format format) {
    return format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_NV12;
}

} // namespace

std::optional<video_format> parse_video_format(std::string_view name) {
    if (name == "i420")
        return VIDEO_FORMAT_I420;
    if (name == "nv12")
        return VIDEO_FORMAT_NV12;
    if (name == "rgba")
        return VIDEO_FORMAT_RGBA;
    if (name == "bgra")
        return VIDEO_FORMAT_BGRA;
    return std::nullopt;
}

const char *video_format_name(video_format format) {
    switch (format) {
    case VIDEO_FORMAT_I420:
        return "i420";
    case VIDEO_FORMAT_NV12:
        return "nv12";
    case VIDEO_FORMAT_RGBA:
        return "rgba";
    case VIDEO_FORMAT_BGRA:
        return "bgra";
    default:
        return "?";
    }
}

frame_planes::frame_planes(video_format format, int width, int height)
    : format_(format), width_(width), height_(height), frame_width_(width), frame_height_(height) {
    if (width <= 0 || height <= 0)
        throw tool_error("empty image: " + std::to_string(width) + "x" + std::to_string(height));
    if (is_yuv(format)) {
        frame_width_ += width % 2;
        frame_height_ += height % 2;
    }
    const auto w = static_cast<uint32_t>(frame_width_);
    const auto h = static_cast<uint32_t>(frame_height_);
    std::array<uint32_t, 3> row_bytes{};
    std::array<uint32_t, 3> rows{};
    switch (format) {
    case VIDEO_FORMAT_I420:
        row_bytes = {w, w / 2, w / 2};
        rows = {h, h / 2, h / 2};
        break;
    case VIDEO_FORMAT_NV12:
        row_bytes = {w, w, 0};
        rows = {h, h / 2, 0};
        break;
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
        row_bytes = {4 * w, 0, 0};
        rows = {h, 0, 0};
        break;
    default:
        throw tool_error("pixel format not handled");
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == 0)
            continue;
        const uint32_t linesize = aligned(row_bytes[i]);
        storage_[i] = std::make_unique<uint8_t[]>(size_t{linesize} * rows[i]);
        frame_.data[i] = storage_[i].get();
        frame_.linesize[i] = linesize;
    }
    frame_.width = w;
    frame_.height = h;
    frame_.format = format;
    frame_.full_range = false;
}

cv::Mat frame_planes::plane(size_t index, int rows, int cols, int type) const {
    return cv::Mat(rows, cols, type, frame_.data[index], frame_.linesize[index]);
}

void frame_planes::load(const cv::Mat &bgr) {
    if (bgr.type() != CV_8UC3 || bgr.cols != width_ || bgr.rows != height_)
        throw tool_error("frame of another size or type than the first: " + std::to_string(bgr.cols) + "x" +
                         std::to_string(bgr.rows));
    cv::Mat image = bgr;
    if (frame_width_ != width_ || frame_height_ != height_)
        cv::copyMakeBorder(bgr, image, 0, frame_height_ - height_, 0, frame_width_ - width_,
                           cv::BORDER_REPLICATE);
    const int w = frame_width_;
    const int h = frame_height_;
    switch (format_) {
    case VIDEO_FORMAT_RGBA:
        cv::cvtColor(image, plane(0, h, w, CV_8UC4), cv::COLOR_BGR2RGBA);
        break;
    case VIDEO_FORMAT_BGRA:
        cv::cvtColor(image, plane(0, h, w, CV_8UC4), cv::COLOR_BGR2BGRA);
        break;
    default: {
        // Packed I420: h rows of luma, then the U and the V plane, each (w/2) x (h/2) bytes.
        cv::Mat packed;
        cv::cvtColor(image, packed, cv::COLOR_BGR2YUV_I420);
        const size_t luma = size_t(w) * size_t(h);
        const size_t chroma = luma / 4;
        packed.rowRange(0, h).copyTo(plane(0, h, w, CV_8UC1));
        const cv::Mat u(h / 2, w / 2, CV_8UC1, packed.data + luma);
        const cv::Mat v(h / 2, w / 2, CV_8UC1, packed.data + luma + chroma);
        if (format_ == VIDEO_FORMAT_I420) {
            u.copyTo(plane(1, h / 2, w / 2, CV_8UC1));
            v.copyTo(plane(2, h / 2, w / 2, CV_8UC1));
        } else {
            cv::Mat uv = plane(1, h / 2, w / 2, CV_8UC2);
            cv::merge(std::vector<cv::Mat>{u, v}, uv);
        }
    }
    }
}

cv::Mat frame_planes::to_bgr() const {
    const int w = frame_width_;
    const int h = frame_height_;
    cv::Mat bgr;
    switch (format_) {
    case VIDEO_FORMAT_RGBA:
        cv::cvtColor(plane(0, h, w, CV_8UC4), bgr, cv::COLOR_RGBA2BGR);
        break;
    case VIDEO_FORMAT_BGRA:
        cv::cvtColor(plane(0, h, w, CV_8UC4), bgr, cv::COLOR_BGRA2BGR);
        break;
    case VIDEO_FORMAT_NV12:
        cv::cvtColorTwoPlane(plane(0, h, w, CV_8UC1), plane(1, h / 2, w / 2, CV_8UC2), bgr,
                             cv::COLOR_YUV2BGR_NV12);
        break;
    default: {
        cv::Mat packed(h + h / 2, w, CV_8UC1);
        const size_t luma = size_t(w) * size_t(h);
        const size_t chroma = luma / 4;
        plane(0, h, w, CV_8UC1).copyTo(packed.rowRange(0, h));
        plane(1, h / 2, w / 2, CV_8UC1).copyTo(cv::Mat(h / 2, w / 2, CV_8UC1, packed.data + luma));
        plane(2, h / 2, w / 2, CV_8UC1).copyTo(cv::Mat(h / 2, w / 2, CV_8UC1, packed.data + luma + chroma));
        cv::cvtColor(packed, bgr, cv::COLOR_YUV2BGR_I420);
    }
    }
    if (w != width_ || h != height_)
        return bgr(cv::Rect(0, 0, width_, height_)).clone();
    return bgr;
}

} // namespace nebulix::tools

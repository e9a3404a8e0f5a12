/*
 * Holds one video frame in memory of its own, so that a BGR picture can be handed over in a chosen
 * pixel format and read back. The constructor fixes format and size, pads the size to whole chroma
 * samples and allocates the planes that frame_ points into. load() writes a picture into those
 * planes, and to_bgr() converts whatever they hold at that moment, including changes made through
 * frame().
 */
#include "runner/frame_planes.hpp"

#include "file_run/frame_from_picture.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "pixels/pixel_format.hpp"
#include "runner/tool_error.hpp"

#include <opencv2/imgproc.hpp>

#include <string>

namespace nebulix::tools {
namespace {

constexpr uint32_t line_alignment = 64;

uint32_t aligned(uint32_t bytes) {
    // Integer division rounds up to the next multiple of 64: 1 gives 64, 64 stays 64, 65 gives
    // 128.
    return (bytes + line_alignment - 1) / line_alignment * line_alignment;
}

} // namespace

std::optional<video_format> parse_video_format(std::string_view name) {
    const pixel_format *format = find_pixel_format(name);
    if (format == nullptr)
        return std::nullopt;
    return format->format;
}

const char *video_format_name(video_format format) {
    const pixel_format *f = find_pixel_format(format);
    return f != nullptr ? f->name.data() : "?";
}

std::string video_format_names(std::string_view separator) {
    std::string names;
    for (const pixel_format &f : pixel_formats()) {
        if (!names.empty())
            names += separator;
        names += f.name;
    }
    return names;
}

frame_planes::frame_planes(video_format format, int width, int height)
    : format_(format), width_(width), height_(height), frame_width_(width), frame_height_(height) {
    // Checked before the casts to uint32_t below, where a negative side would turn into a huge
    // one.
    if (width <= 0 || height <= 0)
        throw tool_error("empty image: " + std::to_string(width) + "x" + std::to_string(height));
    const pixel_format *f = find_pixel_format(format);
    if (f == nullptr)
        throw tool_error("pixel format not handled");
    // Subsampled formats get whole chroma samples: an odd side is padded by one.
    frame_width_ += width % (1 << f->max_x_shift());
    // With a shift of 1 the remainder is taken by 2, so 1081 rows become 1082 and 1080 stay; a
    // shift of 0 adds nothing.
    frame_height_ += height % (1 << f->max_y_shift());
    const auto w = static_cast<uint32_t>(frame_width_);
    const auto h = static_cast<uint32_t>(frame_height_);
    for (size_t i = 0; i < f->plane_count; ++i) {
        const uint32_t rows = f->plane_rows(i, h);
        // V210 lines as the host lays them out: whole blocks of 48 pixels in 128 bytes.
        const uint32_t linesize =
            f->layout == pixel_layout::v210 ? (w + 47) / 48 * 128 : aligned(f->row_bytes(i, w));
        storage_[i] = std::make_unique<uint8_t[]>(size_t{linesize} * rows);
        // frame_ only borrows the planes: storage_ owns them, so the frame must not be used after
        // this object is gone.
        frame_.data[i] = storage_[i].get();
        frame_.linesize[i] = linesize;
    }
    frame_.width = w;
    frame_.height = h;
    frame_.format = format;
    frame_.full_range = false;
}

void frame_planes::load(const cv::Mat &bgr) {
    if (bgr.type() != CV_8UC3 || bgr.cols != width_ || bgr.rows != height_)
        throw tool_error("frame of another size or type than the first: " + std::to_string(bgr.cols) + "x" +
                         std::to_string(bgr.rows));
    // The picture is made at even size; the frame takes as much of it as it has.
    cv::Mat image = bgr;
    if (width_ % 2 != 0 || height_ % 2 != 0)
        cv::copyMakeBorder(bgr, image, 0, height_ % 2, 0, width_ % 2, cv::BORDER_REPLICATE);
    write_picture(frame_, picture_of_bgr(image));
}

cv::Mat frame_planes::to_bgr() const {
    const cv::Mat bgr = frame_to_bgr(frame_);
    // clone() gives the crop pixels of its own instead of a view into the padded picture.
    if (bgr.cols != width_ || bgr.rows != height_)
        return bgr(cv::Rect(0, 0, width_, height_)).clone();
    return bgr;
}

} // namespace nebulix::tools

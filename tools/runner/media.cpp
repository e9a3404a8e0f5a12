/*
 * Reads a video or a still image as a sequence of 8-bit BGR frames and writes such frames out
 * again through OpenCV. media_input decides in its constructor which of the two it has, and next()
 * then follows that choice until it returns nullopt. media_output checks the target or opens the
 * writer on construction, so a bad path shows up before the first write; close() ends a video.
 */
#include "runner/media.hpp"

#include "runner/quiet_stderr.hpp"
#include "runner/tool_error.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <system_error>

namespace nebulix::tools {
namespace fs = std::filesystem;

namespace {

std::string lower_extension(const fs::path &path) {
    std::string ext = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for a negative char, as in a
    // non-ASCII file name.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Three 8-bit channels, whatever the file held (grey, with alpha, 16-bit).
cv::Mat to_bgr8(const cv::Mat &image) {
    cv::Mat bgr = image;
    // Dividing by 257 maps the full 16-bit range onto 8 bits: 65535 becomes 255 and 257 becomes 1.
    if (bgr.depth() != CV_8U)
        bgr.convertTo(bgr, CV_8U, bgr.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    if (bgr.channels() == 1)
        cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
    else if (bgr.channels() == 4)
        cv::cvtColor(bgr, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// The codec of an output video, by its file type.
int video_fourcc(const fs::path &path) {
    const std::string ext = lower_extension(path);
    if (ext == ".avi")
        return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov" || ext == ".mkv")
        return cv::VideoWriter::fourcc('a', 'v', 'c', '1');
    throw tool_error("cannot write a video of type '" + ext + "': use .mp4, .mkv, .mov or .avi (" +
                     path.string() + ")");
}

void check_folder_writable(const fs::path &path) {
    // A bare name such as "out.mp4" has no parent path and is checked against the current folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw tool_error("cannot write " + path.string() + ": folder " + folder.string() + " does not exist");
    if (access(folder.c_str(), W_OK) != 0)
        throw tool_error("cannot write " + path.string() + ": folder " + folder.string() +
                         " is not writable");
}

} // namespace

media_input::media_input(const fs::path &path) {
    std::error_code error;
    if (!fs::exists(path, error))
        throw tool_error("input file not found: " + path.string());
    if (fs::is_directory(path, error))
        throw tool_error("input is a folder, not a file: " + path.string());
    if (access(path.c_str(), R_OK) != 0)
        throw tool_error("input file is not readable: " + path.string());

    // Still images are tried first, so that they take the one-frame path instead of being opened
    // as a video.
    if (cv::haveImageReader(path.string())) {
        {
            const quiet_stderr quiet;
            image_ = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
        }
        if (image_.empty())
            throw tool_error("cannot decode the image " + path.string());
        image_ = to_bgr8(image_);
        is_image_ = true;
        count_ = 1;
        return;
    }
    if (!capture_.open(path.string(), cv::CAP_FFMPEG))
        throw tool_error("cannot read " + path.string() + ": not a video or image file that can be decoded");
    const double fps = capture_.get(cv::CAP_PROP_FPS);
    // A rate that is NaN, zero or outside 1..1000 is ignored, and fps_ keeps its 30.
    if (std::isfinite(fps) && fps >= 1.0 && fps <= 1000.0)
        fps_ = fps;
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    if (std::isfinite(count) && count > 0)
        count_ = std::llround(count);
}

std::optional<cv::Mat> media_input::next() {
    if (is_image_) {
        if (image_.empty())
            return std::nullopt;
        // The image is handed out once: image_ is empty afterwards, so the second call returns
        // nullopt.
        cv::Mat frame = std::move(image_);
        image_.release();
        return frame;
    }
    cv::Mat frame;
    if (!capture_.read(frame) || frame.empty())
        return std::nullopt;
    return to_bgr8(frame);
}

fs::path default_output_path(const fs::path &input, bool is_image) {
    const std::string ext = is_image ? ".png" : ".mp4";
    // "clips/a.mov" becomes "clips/a-blurred.mp4"; the input's own extension is dropped.
    return input.parent_path() / (input.stem().string() + "-blurred" + ext);
}

media_output::media_output(const fs::path &path, bool is_image, cv::Size size, double fps)
    : path_(path), is_image_(is_image) {
    check_folder_writable(path);
    if (is_image_) {
        if (!cv::haveImageWriter(path.string()))
            throw tool_error("cannot write an image of type '" + lower_extension(path) +
                             "': use .png, .jpg or .bmp (" + path.string() + ")");
        return;
    }
    // The size is fixed here, so the frames passed to write() must have it too.
    if (!writer_.open(path.string(), cv::CAP_FFMPEG, video_fourcc(path), fps, size))
        throw tool_error("cannot write the video " + path.string());
}

void media_output::write(const cv::Mat &bgr) {
    if (!is_image_) {
        writer_.write(bgr);
        return;
    }
    // imwrite can fail in two ways, by throwing or by returning false; both end as a tool_error
    // naming the path.
    bool written = false;
    try {
        written = cv::imwrite(path_.string(), bgr);
    } catch (const cv::Exception &e) {
        throw tool_error("cannot write the image " + path_.string() + ": " + e.err);
    }
    if (!written)
        throw tool_error("cannot write the image " + path_.string());
}

void media_output::close() {
    // Releasing the writer finishes the video file. An image output never opens the writer, so
    // nothing happens for it, nor on a second call.
    if (writer_.isOpened())
        writer_.release();
}

} // namespace nebulix::tools

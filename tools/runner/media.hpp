// Reading the input file frame by frame and writing the output file, with OpenCV.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <optional>

namespace nebulix::tools {

// A video file, or an image file as a video of one frame. Throws tool_error when the file is
// missing or cannot be decoded.
class media_input {
  public:
    explicit media_input(const std::filesystem::path &path);

    bool is_image() const { return is_image_; }
    double fps() const { return fps_; }              // from the file; 30 when it has none
    long long frame_count() const { return count_; } // as the file reports it; 0 when unknown
    // The next frame as 8-bit BGR, or nullopt at the end.
    std::optional<cv::Mat> next();

  private:
    bool is_image_ = false;
    double fps_ = 30.0;
    long long count_ = 0;
    cv::Mat image_;
    cv::VideoCapture capture_;
};

// The output path used when none is given: <stem>-blurred<ext> next to the input, .png for an
// image and .mp4 for a video.
std::filesystem::path default_output_path(const std::filesystem::path &input, bool is_image);

// A video file of fixed size and rate, or one image. Throws tool_error when it cannot be written.
class media_output {
  public:
    media_output(const std::filesystem::path &path, bool is_image, cv::Size size, double fps);

    void write(const cv::Mat &bgr);
    void close();

  private:
    std::filesystem::path path_;
    bool is_image_;
    cv::VideoWriter writer_;
};

} // namespace nebulix::tools

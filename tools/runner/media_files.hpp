// Which files are media and where their results go; reading and writing images with OpenCV.
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>

namespace nebulix::tools {

enum class media_kind { image, video, other };

// By the file's type: PNG, JPEG and other still images OpenCV reads; the usual video containers.
media_kind kind_of(const std::filesystem::path &path);

// Throws tool_error when the input is missing, a folder or not readable.
void check_input_file(const std::filesystem::path &path);
// Throws tool_error when the output's folder is missing or not writable, or the output is the
// input itself.
void check_output_file(const std::filesystem::path &output, const std::filesystem::path &input);

// The output path used when none is given: <stem>-blurred next to the input; .png for an image;
// for a video its own type when that is .mp4, .m4v, .mov or .mkv, else .mkv (which holds every
// stream), and .mkv with lossless.
std::filesystem::path default_output_path(const std::filesystem::path &input, bool is_image, bool lossless);
// A folder's output: the same name and type, at the same place below the output folder; a
// lossless video becomes .mkv.
std::filesystem::path mirrored_path(const std::filesystem::path &file, const std::filesystem::path &root,
                                    const std::filesystem::path &output_root, bool lossless);

// The image as 8-bit BGR, whatever the file held (grey, alpha, 16-bit). Throws tool_error when it
// cannot be decoded.
cv::Mat read_image(const std::filesystem::path &path);
// Throws tool_error for an image type OpenCV cannot write.
void check_image_type(const std::filesystem::path &path);
void write_image(const std::filesystem::path &path, const cv::Mat &bgr);

} // namespace nebulix::tools

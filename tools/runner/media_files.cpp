/*
 * Sorts files into images, videos and others by extension, derives output paths, and reads and
 * writes still images. The extension tables decide both what a folder run picks up and which
 * container a result gets. The check functions throw tool_error with the path in the message, and
 * file system errors are taken through error codes so that callers see one kind of exception.
 */
#include "runner/media_files.hpp"

#include "runner/quiet_stderr.hpp"
#include "runner/tool_error.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>

namespace nebulix::tools {
namespace fs = std::filesystem;

namespace {

// Includes the dot: "Clip.MP4" gives ".mp4", and a name without an extension gives an empty
// string.
std::string lower_extension(const fs::path &path) {
    std::string ext = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

constexpr std::array<std::string_view, 9> image_types{".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                                      ".tiff", ".webp", ".ppm",  ".pgm"};
constexpr std::array<std::string_view, 14> video_types{".mp4",  ".m4v", ".mov", ".mkv",  ".webm",
                                                       ".avi",  ".ts",  ".mts", ".m2ts", ".mpg",
                                                       ".mpeg", ".wmv", ".flv", ".3gp"};
// Video types the output keeps; the rest become .mkv, which holds any stream.
constexpr std::array<std::string_view, 4> kept_video_types{".mp4", ".m4v", ".mov", ".mkv"};

// An exact comparison, so ext must come from lower_extension() and the lists must stay in lower
// case.
bool among(std::string_view ext, auto list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Three 8-bit channels, whatever the file held (grey, with alpha, 16-bit).
cv::Mat to_bgr8(const cv::Mat &image) {
    // Shares the pixels with image; the conversions below change the type and so allocate a new
    // buffer, which leaves the caller's pixels alone.
    cv::Mat bgr = image;
    // 16-bit values are divided by 257, as 65535 / 257 = 255 maps full white to full white.
    if (bgr.depth() != CV_8U)
        bgr.convertTo(bgr, CV_8U, bgr.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    if (bgr.channels() == 1)
        cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
    else if (bgr.channels() == 4)
        cv::cvtColor(bgr, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

} // namespace

// Goes by the name alone and never opens the file, so a damaged video is still a video here and
// fails later.
media_kind kind_of(const fs::path &path) {
    const std::string ext = lower_extension(path);
    if (among(ext, image_types))
        return media_kind::image;
    if (among(ext, video_types))
        return media_kind::video;
    return media_kind::other;
}

void check_input_file(const fs::path &path) {
    std::error_code error;
    if (!fs::exists(path, error))
        throw tool_error("input file not found: " + path.string());
    if (fs::is_directory(path, error))
        throw tool_error("input is a folder, not a file: " + path.string());
    if (access(path.c_str(), R_OK) != 0)
        throw tool_error("input file is not readable: " + path.string());
}

// Does not create anything: a missing folder is an error, so run_folder makes the folders first.
void check_output_file(const fs::path &output, const fs::path &input) {
    std::error_code error;
    // equivalent() compares the files themselves, so it also catches a link or a different
    // spelling of the input path. The exists() test covers the normal case of an output not made
    // yet.
    if (fs::exists(output, error) && fs::equivalent(input, output, error))
        throw tool_error("the output would overwrite the input: " + output.string());
    if (fs::is_directory(output, error))
        throw tool_error("cannot write " + output.string() + ": it is a folder");
    // A bare name such as "out.mp4" has no parent path and is meant for the current folder.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error))
        throw tool_error("cannot write " + output.string() + ": folder " + folder.string() +
                         " does not exist");
    // Replacing an existing file needs that file to be writable as well as its folder.
    if (access(folder.c_str(), W_OK) != 0 || (fs::exists(output, error) && access(output.c_str(), W_OK) != 0))
        throw tool_error("cannot write " + output.string() + ": " +
                         (fs::exists(output, error) ? "the file" : "folder " + folder.string()) +
                         " is not writable");
}

fs::path default_output_path(const fs::path &input, bool is_image, bool lossless) {
    std::string ext = ".png";
    if (!is_image) {
        ext = lower_extension(input);
        // "talk.avi" becomes "talk-blurred.mkv" and "talk.MOV" becomes "talk-blurred.mov"; with
        // lossless, both get .mkv.
        if (lossless || !among(ext, kept_video_types))
            ext = ".mkv";
    }
    return input.parent_path() / (input.stem().string() + "-blurred" + ext);
}

fs::path mirrored_path(const fs::path &file, const fs::path &root, const fs::path &output_root,
                       bool lossless) {
    // With root "in" and output root "out", "in/a/talk.avi" becomes "out/a/talk.mkv". A kept type
    // retains its exact spelling, so "talk.MP4" is unchanged.
    fs::path out = output_root / file.lexically_relative(root);
    if (kind_of(file) == media_kind::video && (lossless || !among(lower_extension(file), kept_video_types)))
        out.replace_extension(".mkv");
    return out;
}

cv::Mat read_image(const fs::path &path) {
    cv::Mat image;
    // Without a matching decoder the image stays empty and falls into the error below.
    if (cv::haveImageReader(path.string())) {
        // Lives only for this block, so stderr is back before anything is thrown.
        const quiet_stderr quiet;
        image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    }
    if (image.empty())
        throw tool_error("cannot decode the image " + path.string());
    return to_bgr8(image);
}

void check_image_type(const fs::path &path) {
    if (!cv::haveImageWriter(path.string()))
        throw tool_error("cannot write an image of type '" + lower_extension(path) +
                         "': use .png, .jpg or .bmp (" + path.string() + ")");
}

void write_image(const fs::path &path, const cv::Mat &bgr) {
    bool written = false;
    try {
        // imwrite can fail by returning false or by throwing; both ways end in a tool_error.
        written = cv::imwrite(path.string(), bgr);
    } catch (const cv::Exception &e) {
        throw tool_error("cannot write the image " + path.string() + ": " + e.err);
    }
    if (!written)
        throw tool_error("cannot write the image " + path.string());
}

} // namespace nebulix::tools

/*
 * Builds the inputs of the benchmarks and reads the process figures reported with them. A picture
 * is composed from a pattern and the photographs found on disk, loaded into a frame's planes and
 * kept so that the frame can be reset. The filter instance goes through the plugin's own create,
 * update and destroy calls, and settings reach it in a fresh settings object each time. Memory and
 * page-fault figures come from the kernel and cover the whole process.
 */
#include "bench_support.hpp"

#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "settings/settings_table.hpp"

#include <media-io/video-io.h>
#include <obs.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace nebulix::bench {
namespace fs = std::filesystem;

namespace {

// The order is the order from left to right in the picture; a path that is not there is passed
// over.
const char *const photographs[] = {
    "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
    "/usr/share/doc/opencv-doc/examples/data/messi5.jpg",
};

} // namespace

owned_frame::owned_frame(video_format format, int width, int height) : planes_(format, width, height) {
    // One second in nanoseconds. It stays fixed, so callers can set analysis times relative to it.
    planes_.frame().timestamp = 1'000'000'000;
}

void owned_frame::load(const cv::Mat &bgr) {
    // A deep copy, so that later changes to the caller's image cannot alter what restore() writes
    // back.
    picture_ = bgr.clone();
    planes_.load(picture_);
}

void owned_frame::restore() {
    // Before the first load() there is nothing to put back, and the planes stay as they are.
    if (!picture_.empty())
        planes_.load(picture_);
}

const char *format_name(video_format format) {
    return get_video_format_name(format);
}

std::string picture_source() {
    std::string names;
    for (const char *path : photographs) {
        std::error_code error;
        if (fs::is_regular_file(path, error)) {
            names += names.empty() ? "" : " + ";
            names += path;
        }
    }
    return names.empty() ? "synthetic pattern (no photograph found)" : names + " on a synthetic pattern";
}

cv::Mat test_picture(int width, int height) {
    // A smooth pattern with some noise, so that no region is flat.
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto *row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x)
            row[x] = cv::Vec3b(static_cast<uint8_t>((x * 255) / std::max(width - 1, 1)),
                               static_cast<uint8_t>((y * 255) / std::max(height - 1, 1)),
                               static_cast<uint8_t>(((x + y) / 4) & 0xff));
    }
    cv::Mat noise(height, width, CV_8UC3);
    // The fixed seed gives the same noise on every run, which keeps timings comparable.
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
    // The noise is 0 to 23, as the upper bound is exclusive, and the addition saturates at 255
    // instead of wrapping.
    picture += noise;

    // Photographs side by side, each as high as the frame, from the left.
    int x = width / 16;
    for (const char *path : photographs) {
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            continue;
        const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
        if (photo.empty())
            continue;
        const double scale = static_cast<double>(height) / photo.rows;
        // Cropped at the right edge. At 1920x1080 a 512x512 photograph becomes 1080 wide at x =
        // 120; the next starts at 1260 and has 660 columns left.
        const int scaled_width = std::min(static_cast<int>(photo.cols * scale), width - x);
        if (scaled_width <= 0)
            break;
        cv::Mat scaled;
        // Resized to its full width first and cut afterwards, so a cropped photograph keeps its
        // proportions.
        cv::resize(photo, scaled, cv::Size(static_cast<int>(photo.cols * scale), height), 0, 0,
                   cv::INTER_AREA);
        scaled(cv::Rect(0, 0, scaled_width, height)).copyTo(picture(cv::Rect(x, 0, scaled_width, height)));
        x += scaled_width + width / 32;
    }
    return picture;
}

face_list held_faces(int frame_width, int frame_height, int count) {
    face_list faces;
    const int columns = count <= 1 ? 1 : (count <= 3 ? 3 : 5);
    // Rounded up: 10 faces in 5 columns take 2 rows. A count of 0 gives 0 rows, but then the loop
    // that divides by rows does not run.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i) {
        // Widths 8 % to 15 % of the frame width, in steps over the faces.
        const double share = count == 1 ? 0.12 : 0.08 + 0.07 * i / (count - 1);
        const int width = static_cast<int>(frame_width * share);
        // The cap leaves the face 8 pixels shorter than its row. A single face at 1920x1080 is
        // 230x287 and lands at (845, 396).
        const int height = std::min(width * 5 / 4, frame_height / rows - 8);
        const int cell_width = frame_width / columns;
        const int cell_height = frame_height / rows;
        const int column = i % columns;
        const int row = i / columns;
        const int x = std::clamp(column * cell_width + (cell_width - width) / 2, 0, frame_width - width);
        const int y = std::clamp(row * cell_height + (cell_height - height) / 2, 0, frame_height - height);
        faces.push_back({x, y, width, height, 0.9f});
    }
    return faces;
}

fs::path default_model_path() {
    // An empty variable counts as unset.
    if (const char *path = std::getenv("NEBULIX_BENCH_MODEL"); path && *path)
        return path;
    return fs::path(NEBULIX_SOURCE_DIR) / ".deps" / "models" / "yolo26n-face.onnx";
}

namespace {

void quiet_handler(int level, const char *format, va_list args, void * /*param*/) {
    // libobs levels grow as severity falls, so a larger number is a less serious line.
    if (level > LOG_ERROR)
        return;
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

} // namespace

void quiet_host_log() {
    base_set_log_handler(quiet_handler, nullptr);
}

void instance_deleter::operator()(filter_instance *instance) const {
    filter_destroy(instance);
}

instance_ptr create_instance(const fs::path &model) {
    instance_ptr instance(create_filter(nullptr, nullptr, model_places{{model}, std::nullopt}));
    if (!instance)
        throw std::runtime_error("filter_create returned no instance");
    // An instance can exist without a session, so the status text supplies the reason. The pointer
    // already owns the instance, and the throw destroys it.
    if (!instance->session)
        throw std::runtime_error("the model did not load: " + instance->status_text.load());
    return instance;
}

void apply_settings(filter_instance &instance, double blur_strength, bool debug) {
    obs_data_t *settings = obs_data_create();
    // Defaults go in first and explicit values win over them. Nothing carries over from an earlier
    // call's settings object, so a strength set by apply_settings() is not in the one built by
    // set_analysis_mode().
    filter_defaults(settings);
    obs_data_set_double(settings, setting::blur_strength, blur_strength);
    obs_data_set_bool(settings, setting::debug, debug);
    filter_update(&instance, settings);
    obs_data_release(settings);
}

void set_analysis_mode(filter_instance &instance, int mode) {
    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    obs_data_set_int(settings, setting::analysis_mode, mode);
    filter_update(&instance, settings);
    obs_data_release(settings);
}

resident_memory read_resident_memory() {
    resident_memory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 6 characters long; strtol skips the blanks after it and stops at the unit.
        // A missing line leaves its field at 0.
        if (line.rfind("VmHWM:", 0) == 0)
            memory.peak_kib = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("VmRSS:", 0) == 0)
            memory.current_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return memory;
}

long minor_page_faults() {
    // Zeroed, so a failed call reads as 0. The count only grows, so callers take the difference of
    // two readings.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace nebulix::bench

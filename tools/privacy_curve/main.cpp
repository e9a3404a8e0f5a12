// nebulix-privacy-curve: how well a fixed blur strength hides faces of growing size.
//
// For photographs that Debian ships (scikit-image's astronaut, OpenCV's messi5), the face is
// scaled to widths of 50 to 500 pixels, the frame is run through the filter's own callbacks in
// I420 at each blur strength, and OpenCV's Haar cascade, a detector independent of the filter's
// model, looks for the face again. Prints one table per photograph.
#include "filter_callbacks.hpp"
#include "privacy_curve/face_probe.hpp"
#include "runner/filter_host.hpp"
#include "runner/frame_planes.hpp"
#include "runner/host_log.hpp"
#include "runner/model_root.hpp"
#include "runner/quiet_stderr.hpp"
#include "runner/tool_error.hpp"
#include "settings_table.hpp"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace nebulix::tools;

constexpr std::array face_widths{50, 100, 150, 200, 300, 400, 500};
constexpr std::array strengths{3, 10, 20, 40, 81};

struct photograph {
    const char *name;
    fs::path path;
};

const std::array photographs{
    photograph{"astronaut.png", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"},
    photograph{"messi5.jpg", "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"},
};

enum class outcome { hidden, found, not_blurred, not_detectable };

struct scene {
    cv::Mat frame;
    cv::Rect face;
};

// The photograph scaled so that its face is `width` pixels wide, cut to a window around the face
// (at least three face widths, at most 1280 x 720 unless the face needs more), even-sized.
scene make_scene(const cv::Mat &photo, const cv::Rect &face, int width) {
    const double scale = static_cast<double>(width) / face.width;
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
    const cv::Rect scaled_face(cvRound(face.x * scale), cvRound(face.y * scale), cvRound(face.width * scale),
                               cvRound(face.height * scale));
    const int cols = std::min(scaled.cols, std::max(3 * width, 1280)) & ~1;
    const int rows = std::min(scaled.rows, std::max(3 * width, 720)) & ~1;
    const int left = std::clamp(scaled_face.x + scaled_face.width / 2 - cols / 2, 0, scaled.cols - cols);
    const int top = std::clamp(scaled_face.y + scaled_face.height / 2 - rows / 2, 0, scaled.rows - rows);
    const cv::Rect window(left, top, cols, rows);
    return {scaled(window).clone(), scaled_face - window.tl()};
}

// Share of the face's pixels that the filter changed.
double changed_share(const cv::Mat &before, const cv::Mat &after, const cv::Rect &face) {
    cv::Mat difference;
    cv::absdiff(before(face), after(face), difference);
    cv::Mat grey;
    cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
    return static_cast<double>(cv::countNonZero(grey)) / face.area();
}

outcome probe(filter_host &filter, obs_data_t *settings, face_probe &haar, const scene &s, int strength) {
    const int min_width = s.face.width / 2;
    frame_planes planes(VIDEO_FORMAT_I420, s.frame.cols, s.frame.rows);
    planes.load(s.frame);
    const cv::Mat before = planes.to_bgr(); // what the filter is given, after the trip through I420
    if (!finds(haar.faces(before, min_width), s.face))
        return outcome::not_detectable;

    obs_data_set_double(settings, setting::blur_strength, strength);
    filter.update(settings); // also makes the next frame an analysis
    planes.frame().timestamp = 0;
    filter.process(planes.frame());
    const cv::Mat after = planes.to_bgr();
    if (changed_share(before, after, s.face) < 0.5)
        return outcome::not_blurred;
    return finds(haar.faces(after, min_width), s.face) ? outcome::found : outcome::hidden;
}

const char *cell_text(outcome o) {
    switch (o) {
    case outcome::hidden:
        return "-";
    case outcome::found:
        return "FOUND";
    case outcome::not_blurred:
        return "no blur";
    default:
        return "n/a";
    }
}

void print_table(const photograph &photo, filter_host &filter, obs_data_t *settings, face_probe &haar) {
    cv::Mat image;
    {
        const quiet_stderr quiet;
        image = cv::imread(photo.path.string(), cv::IMREAD_COLOR);
    }
    if (image.empty())
        throw tool_error("cannot read the photograph " + photo.path.string());
    const cv::Rect face = haar.reference_face(image);
    if (face.empty())
        throw tool_error("the Haar cascade finds no face in " + photo.path.string());

    std::printf("\n%s (face %d px wide in the photograph)\n", photo.name, face.width);
    std::printf("  face width |");
    for (int strength : strengths)
        std::printf(" %-10s", ("blur " + std::to_string(strength)).c_str());
    std::printf("\n  -----------+%s\n", std::string(11 * strengths.size(), '-').c_str());
    for (int width : face_widths) {
        const scene s = make_scene(image, face, width);
        std::printf("  %7d px |", width);
        for (int strength : strengths) {
            const outcome o = probe(filter, settings, haar, s, strength);
            // Brackets: the strength reaches a fifth of the face width, where the tests demand "-".
            const bool covered = strength * 5 >= width;
            std::string text = covered ? "[" + std::string(cell_text(o)) + "]" : cell_text(o);
            std::printf(" %-10s", text.c_str());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

struct curve_options {
    fs::path model;
    fs::path cascade = default_cascade;
};

curve_options parse(std::span<const char *const> args) {
    curve_options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if ((arg == "--model" || arg == "--cascade") && i + 1 < args.size())
            (arg == "--model" ? options.model : options.cascade) = args[++i];
        else
            throw usage_error("usage: nebulix-privacy-curve [--model FILE] [--cascade FILE]");
    }
    if (options.model.empty())
        options.model = default_model_path();
    if (options.model.empty())
        throw tool_error("the default model .deps/models/yolo26n-face.onnx was not found: run scripts/setup");
    return options;
}

} // namespace

int main(int argc, char **argv) {
    try {
        const curve_options options = parse(std::span<const char *const>(argv + 1, argv + argc));
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        capture_host_log(false);
        face_probe haar(options.cascade);
        const model_root root(options.model);
        const settings_ptr settings = default_settings();
        filter_host filter(settings.get());
        if (!filter.model_loaded())
            throw tool_error("the model could not be loaded: " + filter.status_text());

        std::printf(
            "Privacy curve: is the face still found by OpenCV's Haar cascade (an independent detector)\n"
            "after the filter, by face width and blur strength (sigma, px)? Frames in I420, other\n"
            "settings at their defaults.\n"
            "  -       not found again        FOUND    found again: the blur does not hide it\n"
            "  no blur the model left the face unblurred\n"
            "  n/a     not found even before the filter\n"
            "  [ ]     strength >= width / 5, the range the tests hold to \"-\"\n");
        for (const photograph &photo : photographs)
            print_table(photo, filter, settings.get(), haar);
        return 0;
    } catch (const usage_error &e) {
        std::fprintf(stderr, "nebulix-privacy-curve: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix-privacy-curve: error: %s\n", e.what());
        return 1;
    }
}

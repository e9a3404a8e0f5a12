// nebulix-privacy-curve: how well each masking style and strength hides faces of growing size.
//
// For photographs that Debian ships (scikit-image's astronaut, OpenCV's messi5), the face is
// scaled to widths of 50 to 500 pixels, the frame is run through the filter's own callbacks in
// I420 for each style at fixed strengths and at strengths relative to the face, and two judges
// independent of the filter's model look for the face again: OpenCV's Haar cascade and the MTCNN
// networks. Prints one table per photograph.
#include "plugin/filter_callbacks.hpp"
#include "privacy_curve/face_probe.hpp"
#include "privacy_curve/mtcnn_judge.hpp"
#include "runner/filter_host.hpp"
#include "runner/frame_planes.hpp"
#include "runner/host_log.hpp"
#include "runner/model_path.hpp"
#include "runner/quiet_stderr.hpp"
#include "runner/tool_error.hpp"
#include "settings/settings_table.hpp"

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

// One column: a style at a fixed strength (relative 0), or at a share of the face's width with the
// default strength as the floor.
struct mask_setting {
    int style; // 0 blur, 1 mosaic, 2 fill
    int strength;
    int relative;
};

std::vector<mask_setting> columns() {
    std::vector<mask_setting> all;
    for (const int style : {0, 1}) {
        for (const int strength : {3, 10, 20, 40, 81})
            all.push_back({style, strength, 0});
        for (const int relative : {10, 20, 30})
            all.push_back({style, 10, relative});
    }
    // A fill has no strength: one column stands for all.
    all.push_back({2, 10, 0});
    all.push_back({2, 10, 20});
    return all;
}

std::string heading(const mask_setting &m) {
    static const char *const styles[] = {"blur", "mos", "fill"};
    return std::string(styles[m.style]) + " " +
           (m.relative > 0 ? std::to_string(m.relative) + "%" : std::to_string(m.strength));
}

struct photograph {
    const char *name;
    fs::path path;
};

const std::array photographs{
    photograph{"astronaut.png", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"},
    photograph{"messi5.jpg", "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"},
};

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

struct judges {
    face_probe haar;
    mtcnn_judge mtcnn;
};

// Initials of the judges that find the face: H the Haar cascade, M MTCNN; "-" for none.
std::string verdict(judges &j, const cv::Mat &bgr, const cv::Rect &face) {
    const int min_width = face.width / 2;
    const bool haar = finds(j.haar.faces(bgr, min_width), face);
    const bool mtcnn = finds(j.mtcnn.faces(bgr, min_width), face);
    if (!haar && !mtcnn)
        return "-";
    return std::string(haar ? "H" : "") + (mtcnn ? "M" : "");
}

// The cell of one masked face: the verdict, or "no mask" when the filter left it alone.
std::string probe(filter_host &filter, obs_data_t *settings, judges &j, const scene &s,
                  const mask_setting &m) {
    frame_planes planes(VIDEO_FORMAT_I420, s.frame.cols, s.frame.rows);
    planes.load(s.frame);
    const cv::Mat before = planes.to_bgr(); // what the filter is given, after the trip through I420

    obs_data_set_double(settings, setting::blur_strength, m.strength);
    obs_data_set_int(settings, setting::mask_style, m.style);
    obs_data_set_int(settings, setting::relative_strength, m.relative);
    filter.update(settings); // also makes the next frame an analysis
    planes.frame().timestamp = 0;
    filter.process(planes.frame());
    const cv::Mat after = planes.to_bgr();
    if (changed_share(before, after, s.face) < 0.5)
        return "no mask";
    return verdict(j, after, s.face);
}

void print_table(const photograph &photo, filter_host &filter, obs_data_t *settings, judges &j) {
    cv::Mat image;
    {
        const quiet_stderr quiet;
        image = cv::imread(photo.path.string(), cv::IMREAD_COLOR);
    }
    if (image.empty())
        throw tool_error("cannot read the photograph " + photo.path.string());
    const cv::Rect face = j.haar.reference_face(image);
    if (face.empty())
        throw tool_error("the Haar cascade finds no face in " + photo.path.string());

    const std::vector<mask_setting> all = columns();
    std::printf("\n%s (face %d px wide in the photograph)\n", photo.name, face.width);
    std::printf("  face width unmasked |");
    for (const mask_setting &m : all)
        std::printf(" %-9s", heading(m).c_str());
    std::printf("\n  --------------------+%s\n", std::string(10 * all.size(), '-').c_str());
    for (const int width : face_widths) {
        const scene s = make_scene(image, face, width);
        frame_planes planes(VIDEO_FORMAT_I420, s.frame.cols, s.frame.rows);
        planes.load(s.frame);
        std::printf("  %7d px  %-8s |", width, verdict(j, planes.to_bgr(), s.face).c_str());
        for (const mask_setting &m : all) {
            // Brackets: the range the tests hold to "-": a blur of at least a fifth of the face's
            // width (the Haar cascade only), 30 % and more in every style, or a fill.
            const bool covered = m.style == 2 || m.relative >= 30 ||
                                 (m.style == 0 && m.relative == 0 && m.strength * 5 >= width);
            const std::string cell = probe(filter, settings, j, s, m);
            std::printf(" %-9s", (covered ? "[" + cell + "]" : cell).c_str());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

struct curve_options {
    fs::path model;
    fs::path cascade = default_cascade;
    fs::path judge = fs::path(NEBULIX_SOURCE_DIR) / default_judge_dir;
};

curve_options parse(std::span<const char *const> args) {
    curve_options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--model" && i + 1 < args.size())
            options.model = args[++i];
        else if (arg == "--cascade" && i + 1 < args.size())
            options.cascade = args[++i];
        else if (arg == "--judge" && i + 1 < args.size())
            options.judge = args[++i];
        else
            throw usage_error("usage: nebulix-privacy-curve [--model FILE] [--cascade FILE] [--judge DIR]");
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
        judges j{face_probe(options.cascade), mtcnn_judge(options.judge)};
        const settings_ptr settings = default_settings();
        filter_host filter(settings.get(), checked_model(options.model));
        if (!filter.model_loaded())
            throw tool_error("the model could not be loaded: " + filter.status_text());

        std::printf(
            "Privacy curve: is the masked face still found by a detector independent of the filter's\n"
            "model? Judges: H = OpenCV's Haar cascade, M = MTCNN (weights of facenet-pytorch 2.6.0).\n"
            "Frames in I420, other settings at their defaults. Columns: the style (blur, mos = mosaic,\n"
            "fill) at a fixed strength (sigma or cell size, px) or at a share of the face's width.\n"
            "  -         found by neither judge      H, M, HM  found again by that judge\n"
            "  no mask   the model left the face unmasked\n"
            "  unmasked  which judges find the face before the filter\n"
            "  [ ]       the range the tests hold to \"-\" (a blur of sigma >= width / 5: the Haar cascade\n"
            "            only; 30 %% in every style and a fill: both judges)\n");
        for (const photograph &photo : photographs)
            print_table(photo, filter, settings.get(), j);
        return 0;
    } catch (const usage_error &e) {
        std::fprintf(stderr, "nebulix-privacy-curve: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix-privacy-curve: error: %s\n", e.what());
        return 1;
    }
}

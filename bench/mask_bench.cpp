// The mask step alone: one 500 px face in a 1080p frame, each style at a relative strength of
// 20 % (sigma or cell size 100), next to OpenCV's Gaussian at the same sigma on the same windows
// (what the blur would cost if it stayed exact) and to the exact blur at the slider's top, 81.
// And the whole frame pass without analysis at 1080p I420 with three held faces of 300 px at a
// relative strength of 20 %, per style.
#include "bench_registry.hpp"

#include "masking/face_strength.hpp"
#include "masking/mask_face.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "settings/settings_table.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <string>

namespace nebulix::bench {
namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
const face_box large_face{700, 200, 500, 625, 0.9f};
constexpr int relative_percent = 20;
constexpr double set_strength = 10.0;

// The face region as the mask sees it: the box widened by an eighth of its sides, clipped.
cv::Rect face_region(const face_box &f) {
    const int dx = std::max(f.width / 8, 4);
    const int dy = std::max(f.height / 8, 4);
    return cv::Rect(f.x - dx, f.y - dy, f.width + 2 * dx, f.height + 2 * dy) &
           cv::Rect(0, 0, frame_width, frame_height);
}

// OpenCV's Gaussian over the face's windows of every plane, as the exact blur does up to 81.
void gaussian_on_planes(obs_source_frame &frame, double sigma) {
    const cv::Rect region = face_region(large_face);
    const auto blur = [](cv::Mat plane, const cv::Rect &window, double s) {
        cv::Mat part = plane(window);
        cv::GaussianBlur(part, part, cv::Size(0, 0), s, s, cv::BORDER_REPLICATE);
    };
    if (frame.format == VIDEO_FORMAT_I420) {
        blur(cv::Mat(frame_height, frame_width, CV_8UC1, frame.data[0], frame.linesize[0]), region, sigma);
        const cv::Rect chroma(region.x / 2, region.y / 2, (region.width + 1) / 2, (region.height + 1) / 2);
        for (int p = 1; p <= 2; ++p)
            blur(cv::Mat(frame_height / 2, frame_width / 2, CV_8UC1, frame.data[p], frame.linesize[p]),
                 chroma, sigma / 2);
    } else {
        blur(cv::Mat(frame_height, frame_width, CV_8UC4, frame.data[0], frame.linesize[0]), region, sigma);
    }
}

void run_mask_step(benchmark::State &state, video_format format,
                   const std::function<void(obs_source_frame &)> &step) {
    owned_frame owned(format, frame_width, frame_height);
    owned.load(test_picture(frame_width, frame_height));
    for (auto _ : state) {
        step(owned.frame());
        benchmark::ClobberMemory();
    }
}

void run_frame_pass(benchmark::State &state, int style) {
    filter_instance &instance = shared_instance();
    owned_frame owned(VIDEO_FORMAT_I420, frame_width, frame_height);
    owned.load(test_picture(frame_width, frame_height));
    obs_source_frame &frame = owned.frame();

    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    obs_data_set_int(settings, setting::mask_style, style);
    obs_data_set_int(settings, setting::relative_strength, relative_percent);
    filter_update(&instance, settings);
    obs_data_release(settings);
    // Three faces of 300 x 375 px side by side, held: the next analysis is due one nanosecond after
    // this frame (further ahead than one period would read as a clock reset), and the hold time
    // counts from this frame.
    instance.faces = {{200, 300, 300, 375, 0.9f}, {800, 300, 300, 375, 0.9f}, {1400, 300, 300, 375, 0.9f}};
    const uint64_t not_due = frame.timestamp + 1;
    instance.next_analysis_ts.store(not_due);
    instance.last_detection_ts = frame.timestamp;

    for (auto _ : state) {
        obs_source_frame *out = filter_video(&instance, &frame);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    if (instance.faces.size() != 3)
        state.SkipWithError("held faces were dropped during the run");
    if (instance.next_analysis_ts.load() != not_due)
        state.SkipWithError("the frame pass analysed a frame that was not due");
}

} // namespace

void register_mask_benchmarks(const run_options &options) {
    const face_mask blur = face_mask_for(large_face, mask_style::blur, set_strength, relative_percent);
    const face_mask mosaic = face_mask_for(large_face, mask_style::mosaic, set_strength, relative_percent);
    const face_mask fill = face_mask_for(large_face, mask_style::fill, set_strength, relative_percent);
    struct step_case {
        const char *name;
        std::function<void(obs_source_frame &)> step;
    };
    const step_case steps[] = {
        {"blur_relative20_sigma100", [blur](obs_source_frame &f) { mask_face(f, large_face, blur); }},
        {"gaussian_sigma100", [](obs_source_frame &f) { gaussian_on_planes(f, 100.0); }},
        {"blur_sigma81_exact", [](obs_source_frame &f) { blur_face(f, large_face, 81.0); }},
        {"mosaic_relative20_cell100", [mosaic](obs_source_frame &f) { mask_face(f, large_face, mosaic); }},
        {"fill", [fill](obs_source_frame &f) { mask_face(f, large_face, fill); }},
    };
    for (const video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_BGRA})
        for (const step_case &c : steps) {
            const std::string name =
                std::string("mask/1920x1080/") + format_name(format) + "/face:500/" + c.name;
            const auto step = c.step;
            configure(benchmark::RegisterBenchmark(
                          name.c_str(),
                          [format, step](benchmark::State &state) { run_mask_step(state, format, step); }),
                      options.frame_min_time, options.repetitions);
        }

    static const char *const style_names[] = {"blur", "mosaic", "fill"};
    for (const int style : {0, 1, 2}) {
        const std::string name =
            std::string("mask/1920x1080/I420/faces:3x300/relative:20/") + style_names[style];
        configure(benchmark::RegisterBenchmark(
                      name.c_str(), [style](benchmark::State &state) { run_frame_pass(state, style); }),
                  options.frame_min_time, options.repetitions);
    }
}

} // namespace nebulix::bench

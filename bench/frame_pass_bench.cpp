// The frame pass on frames that are not analysed: held faces are blurred (and, with debug on, the
// overlay drawn) on every frame between two analyses. This is what the host's video thread pays on
// most frames.
#include "bench_registry.hpp"

#include "pixels/frame_to_bgr.hpp"
#include "pixels/pixel_format.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace nebulix::bench {
namespace {

struct frame_case {
    int width;
    int height;
    video_format format;
    int faces;
    double strength;
    bool debug;
};

owned_frame &cached_frame(video_format format, int width, int height) {
    static std::map<std::tuple<int, int, int>, std::unique_ptr<owned_frame>> frames;
    auto &slot = frames[{static_cast<int>(format), width, height}];
    if (!slot) {
        slot = std::make_unique<owned_frame>(format, width, height);
        slot->load(test_picture(width, height));
    }
    return *slot;
}

void run_frame_pass(benchmark::State &state, const frame_case &c) {
    filter_instance &instance = shared_instance();
    owned_frame &owned = cached_frame(c.format, c.width, c.height);
    obs_source_frame &frame = owned.frame();

    apply_settings(instance, c.strength, c.debug);
    // Not due: the next analysis is one nanosecond after this frame (a mark more than a period
    // ahead would read as a clock reset and analyse). Held: the last analysis was at this
    // timestamp, so the hold time never runs out.
    instance.faces = held_faces(c.width, c.height, c.faces);
    const uint64_t not_due = frame.timestamp + 1;
    instance.next_analysis_ts.store(not_due);
    instance.last_detection_ts = frame.timestamp;

    const fault_counter faults;
    for (auto _ : state) {
        obs_source_frame *out = filter_video(&instance, &frame);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    faults.report(state);

    if (instance.faces.size() != static_cast<size_t>(c.faces))
        state.SkipWithError("held faces were dropped during the run");
    if (instance.next_analysis_ts.load() != not_due)
        state.SkipWithError("the frame pass analysed a frame that was not due");
    const double pixels = static_cast<double>(c.width) * c.height;
    state.counters["megapixels_per_s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The conversion to the analysis image alone, on a frame of the format.
void run_conversion(benchmark::State &state, video_format format, int width, int height) {
    owned_frame &owned = cached_frame(format, width, height);
    const fault_counter faults;
    for (auto _ : state) {
        cv::Mat bgr = frame_to_bgr(owned.frame());
        benchmark::DoNotOptimize(bgr.data);
    }
    faults.report(state);
    state.counters["megapixels_per_s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

void register_frame_pass_benchmarks(const run_options &options) {
    struct resolution {
        int width;
        int height;
    };
    const resolution resolutions[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    const video_format formats[] = {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_BGRA,
                                    VIDEO_FORMAT_RGBA};
    const int face_counts[] = {1, 3, 10};
    const double strengths[] = {3.0, 10.0, 81.0};

    // The empty pass: nothing held, nothing drawn.
    {
        const frame_case c{1920, 1080, VIDEO_FORMAT_I420, 0, 10.0, false};
        configure(benchmark::RegisterBenchmark("frame/1920x1080/I420/faces:0/sigma:10/debug:0",
                                               [c](benchmark::State &state) { run_frame_pass(state, c); }),
                  options.frame_min_time, options.repetitions);
    }

    // The formats cameras and 10-bit media deliver, next to I420: 1080p, 3 faces, default strength.
    for (const video_format format : {VIDEO_FORMAT_YUY2, VIDEO_FORMAT_I422, VIDEO_FORMAT_P010}) {
        const frame_case c{1920, 1080, format, 3, 10.0, false};
        const std::string name =
            std::string("frame/1920x1080/") + format_name(format) + "/faces:3/sigma:10/debug:0";
        configure(benchmark::RegisterBenchmark(name.c_str(),
                                               [c](benchmark::State &state) { run_frame_pass(state, c); }),
                  options.frame_min_time, options.repetitions);
    }
    // Conversion to the analysis image, every format at 1080p.
    for (const pixel_format &f : pixel_formats()) {
        const video_format format = f.format;
        const std::string name = std::string("convert/1920x1080/") + format_name(format);
        configure(benchmark::RegisterBenchmark(
                      name.c_str(),
                      [format](benchmark::State &state) { run_conversion(state, format, 1920, 1080); }),
                  options.frame_min_time, options.repetitions);
    }

    for (const bool debug : {false, true})
        for (const resolution &r : resolutions)
            for (const video_format format : formats)
                for (const int faces : face_counts)
                    for (const double strength : strengths) {
                        const frame_case c{r.width, r.height, format, faces, strength, debug};
                        const std::string name = "frame/" + std::to_string(r.width) + "x" +
                                                 std::to_string(r.height) + "/" + format_name(format) +
                                                 "/faces:" + std::to_string(faces) +
                                                 "/sigma:" + std::to_string(static_cast<int>(strength)) +
                                                 "/debug:" + (debug ? "1" : "0");
                        // The costliest cases (4K at sigma 81) take the fewest repetitions.
                        const bool heavy = r.width >= 3840 && strength >= 81.0;
                        configure(
                            benchmark::RegisterBenchmark(
                                name.c_str(), [c](benchmark::State &state) { run_frame_pass(state, c); }),
                            options.frame_min_time, heavy ? options.heavy_repetitions : options.repetitions);
                    }
}

} // namespace nebulix::bench

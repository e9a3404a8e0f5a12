// The face tracker's cost per frame: processor time of the frame thread and heap allocations, for
// faces moving over the bench picture at 30 fps with 20 analyses a second correcting the tracks,
// either on the frame analysed (correct) or three frames later (keep_for_analysis, correct_late).
//
//   --frames=N   frames counted per case after the warm-up (default 300)
//   --warmup=N   frames before counting (default 60)
//   --json=PATH  the results as JSON (report.py reads them as tracker.json)
#include "alloc_counter.hpp"
#include "bench_support.hpp"

#include "tracking/face_tracker.hpp"
#include "tracking/luma_sample.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nebulix::bench;

constexpr uint64_t frame_ns = 33'333'333;
constexpr int distinct_frames = 16; // played forth and back, so that the motion never jumps

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

cv::Mat face_texture() {
    const cv::Mat photo =
        cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    if (!photo.empty())
        return photo(cv::Rect(150, 25, 150, 180)).clone();
    cv::Mat noise(180, 150, CV_8UC3);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    return noise;
}

// The faces of frame k of the sequence: each on a circle of 2 % of the frame width about its
// place, and 5 % larger or smaller.
face_list faces_at(const face_list &home, int width, int k) {
    face_list out;
    const double phase = 2 * std::numbers::pi * k / distinct_frames;
    for (size_t j = 0; j < home.size(); ++j) {
        const face_box &h = home[j];
        const double r = 0.02 * width;
        const double scale = 1 + 0.05 * std::sin(phase);
        const double cx = h.x + h.width / 2.0 + r * std::cos(phase + static_cast<double>(j));
        const double cy = h.y + h.height / 2.0 + r * std::sin(phase + static_cast<double>(j));
        const int w = static_cast<int>(h.width * scale);
        const int hh = static_cast<int>(h.height * scale);
        out.push_back({static_cast<int>(cx - w / 2.0), static_cast<int>(cy - hh / 2.0), w, hh, 0.9f});
    }
    return out;
}

constexpr int late_frames = 3; // how much later a late analysis arrives

struct case_result {
    bool late = false;
    int width = 0;
    int height = 0;
    std::string format;
    int faces = 0;
    int frames = 0;
    int analyses = 0;
    double mean_ms = 0; // follow + (correct when due) + boxes, per frame
    double p95_ms = 0;
    double max_ms = 0;
    double follow_ms = 0;  // follow alone, per frame
    double correct_ms = 0; // correct (or keep_for_analysis and correct_late) alone, per analysis
    double luma_ms = 0;    // reading the grey picture alone, per frame
    double tracks = 0;     // mean tracks per frame
    nebulix::bench::alloc::counts counts;
};

case_result run_case(video_format format, int width, int height, int faces, bool late, int warmup,
                     int frames) {
    const cv::Mat picture = test_picture(width, height);
    const cv::Mat texture = face_texture();
    const face_list home = held_faces(width, height, faces);
    std::vector<std::unique_ptr<owned_frame>> sequence;
    std::vector<face_list> truth;
    for (int k = 0; k < distinct_frames; ++k) {
        cv::Mat scene = picture.clone();
        truth.push_back(faces_at(home, width, k));
        for (const face_box &b : truth.back()) {
            const cv::Rect r = cv::Rect(b.x, b.y, b.width, b.height) & cv::Rect(0, 0, width, height);
            cv::Mat patch;
            cv::resize(texture, patch, cv::Size(b.width, b.height), 0, 0, cv::INTER_AREA);
            patch(cv::Rect(r.x - b.x, r.y - b.y, r.width, r.height)).copyTo(scene(r));
        }
        sequence.push_back(std::make_unique<owned_frame>(format, width, height));
        sequence.back()->load(scene);
    }

    face_tracker tracker;
    face_list out;
    out.reserve(64);
    const tracker_settings settings{0.5f, tracking_low_threshold(0.5f), 500'000'000};
    std::vector<double> per_frame;
    per_frame.reserve(static_cast<size_t>(frames));
    case_result result;
    result.late = late;
    result.width = width;
    result.height = height;
    result.format = format_name(format);
    result.faces = faces;
    result.frames = frames;
    double follow_total = 0;
    double correct_total = 0;
    size_t tracks_total = 0;
    nebulix::bench::alloc::counts before;
    struct pending {
        int due;
        uint64_t timestamp;
        int k;
    };
    std::vector<pending> waiting;
    waiting.reserve(8);
    for (int i = 0; i < warmup + frames; ++i) {
        const int period = 2 * (distinct_frames - 1);
        const int p = i % period;
        const int k = p < distinct_frames ? p : period - p;
        obs_source_frame &f = sequence[static_cast<size_t>(k)]->frame();
        f.timestamp = static_cast<uint64_t>(i) * frame_ns;
        const bool counting = i >= warmup;
        const bool analysis = i == 0 || (i * 2) / 3 != ((i - 1) * 2) / 3; // 20 a second at 30 fps
        if (i == warmup)
            before = nebulix::bench::alloc::this_thread();
        nebulix::bench::alloc::count_this_thread(counting);
        const double t0 = thread_ms();
        tracker.follow(f);
        const double t1 = thread_ms();
        bool corrected = false;
        if (!late && analysis) {
            tracker.correct(truth[static_cast<size_t>(k)], settings);
            corrected = true;
        }
        if (late) {
            if (!waiting.empty() && waiting.front().due == i) {
                tracker.correct_late(truth[static_cast<size_t>(waiting.front().k)], waiting.front().timestamp,
                                     settings);
                waiting.erase(waiting.begin());
                corrected = true;
            }
            if (analysis && waiting.empty()) { // one analysis at a time, as the worker runs them
                tracker.keep_for_analysis(f.timestamp);
                waiting.push_back({i + late_frames, f.timestamp, k});
            }
        }
        const double t2 = thread_ms();
        tracker.boxes(out);
        const double t3 = thread_ms();
        nebulix::bench::alloc::count_this_thread(false);
        if (!counting)
            continue;
        per_frame.push_back(t3 - t0);
        follow_total += t1 - t0;
        if (corrected) {
            correct_total += t2 - t1;
            ++result.analyses;
        }
        tracks_total += tracker.track_count();
    }
    result.counts = nebulix::bench::alloc::this_thread() - before;

    cv::Mat grey;
    uint32_t step = 0;
    const int reads = 50;
    const double r0 = thread_ms();
    for (int i = 0; i < reads; ++i)
        read_luma(sequence[static_cast<size_t>(i % distinct_frames)]->frame(), grey, step);
    result.luma_ms = (thread_ms() - r0) / reads;

    double sum = 0;
    for (double v : per_frame)
        sum += v;
    result.mean_ms = sum / frames;
    std::sort(per_frame.begin(), per_frame.end());
    result.p95_ms = per_frame[static_cast<size_t>(0.95 * (frames - 1))];
    result.max_ms = per_frame.back();
    result.follow_ms = follow_total / frames;
    result.correct_ms = result.analyses > 0 ? correct_total / result.analyses : 0;
    result.tracks = static_cast<double>(tracks_total) / frames;
    return result;
}

std::string json_of(const std::vector<case_result> &results, int warmup) {
    std::string out =
        "{\"fps\": 30, \"analyses_per_second\": 20, \"warmup_frames\": " + std::to_string(warmup) +
        ", \"counter_active\": " + (nebulix::bench::alloc::active() ? "true" : "false") + ", \"runs\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const case_result &r = results[i];
        out += std::string(i ? ", " : "") + "{\"late\": " + (r.late ? "true" : "false") +
               ", \"late_frames\": " + std::to_string(late_frames) +
               ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) +
               ", \"format\": \"" + r.format + "\", \"faces\": " + std::to_string(r.faces) +
               ", \"frames\": " + std::to_string(r.frames) + ", \"analyses\": " + std::to_string(r.analyses) +
               ", \"mean_ms\": " + std::to_string(r.mean_ms) + ", \"p95_ms\": " + std::to_string(r.p95_ms) +
               ", \"max_ms\": " + std::to_string(r.max_ms) +
               ", \"follow_ms\": " + std::to_string(r.follow_ms) +
               ", \"correct_ms\": " + std::to_string(r.correct_ms) +
               ", \"luma_ms\": " + std::to_string(r.luma_ms) + ", \"tracks\": " + std::to_string(r.tracks) +
               ", \"allocations\": " + std::to_string(r.counts.calls) +
               ", \"bytes\": " + std::to_string(r.counts.bytes) + "}";
    }
    return out + "]}\n";
}

} // namespace

int main(int argc, char **argv) {
    int frames = 300;
    int warmup = 60;
    std::string json;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view prefix) -> const char * {
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char *v = value("--frames="))
            frames = std::max(20, std::atoi(v));
        else if (const char *v2 = value("--warmup="))
            warmup = std::max(1, std::atoi(v2));
        else if (const char *v3 = value("--json="))
            json = v3;
        else {
            std::fprintf(stderr, "nebulix_tracker_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    nebulix::bench::alloc::count_this_thread(false);
    try {
        std::vector<case_result> results;
        for (const auto &[width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}})
            for (const auto &[format, late] :
                 {std::pair{VIDEO_FORMAT_NV12, false}, std::pair{VIDEO_FORMAT_BGRA, false},
                  std::pair{VIDEO_FORMAT_I420, false}, std::pair{VIDEO_FORMAT_NV12, true}})
                for (const int faces : {1, 5, 10}) {
                    results.push_back(run_case(format, width, height, faces, late, warmup, frames));
                    const case_result &r = results.back();
                    std::printf(
                        "%dx%d %-5s %-7s %2d faces: %.3f ms per frame (p95 %.3f, max %.3f; follow %.3f, "
                        "luma read %.3f, correct %.3f per analysis), %.1f tracks, %.2f allocations "
                        "per frame\n",
                        r.width, r.height, r.format.c_str(), r.late ? "late" : "correct", r.faces, r.mean_ms,
                        r.p95_ms, r.max_ms, r.follow_ms, r.luma_ms, r.correct_ms, r.tracks,
                        static_cast<double>(r.counts.calls) / r.frames);
                    std::fflush(stdout);
                }
        if (!json.empty())
            std::ofstream(json) << json_of(results, warmup);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix_tracker_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

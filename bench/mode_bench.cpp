// The three analysis modes side by side in one run: the time the host's frame thread spends inside
// filter_video on every frame (due frames included), 1920x1080 I420 at 30 fps in real time, the
// default model and settings (blur strength 10), and what the lookahead mode keeps.
//
// Frames are paced as a live source delivers them (one every 33.3 ms, or at once when a call took
// longer), so the worker of modes 1 and 2 competes with the frame thread for the cores as in the
// host. Usage: nebulix_mode_bench [--model=PATH] [--frames=N] [--json=PATH]
#include "bench_support.hpp"

#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "plugin/filter_observer.hpp"
#include "scheduling/threaded_passes.hpp"
#include "settings/settings_table.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace nebulix::bench;
using clock_type = std::chrono::steady_clock;

constexpr int width = 1920;
constexpr int height = 1080;
// Serves both as the wall clock pace and as the timestamp step. It is cut to whole nanoseconds, so
// frame 30 carries 999'999'990 rather than a full second.
constexpr uint64_t frame_ns = 33'333'333ULL;

// The figures of one run_mode call. estimated, the two peak_held fields and priority_lowered keep
// their defaults when the instance has no threaded part.
struct mode_result {
    int mode = 0;
    // One wall time per filter_video call, in call order, whether or not the call returned a
    // frame.
    std::vector<double> ms;
    uint64_t analyses = 0;
    uint64_t estimated = 0;
    size_t peak_held = 0;
    size_t peak_held_bytes = 0;
    uint64_t faces_masked = 0; // summed over the frames handed on
    // Counts the frames returned by filter_video and those drained after the loop, but not those
    // in given_back.
    size_t handed_on = 0;
    size_t given_back = 0; // kept longer than the longest delay
    bool priority_lowered = false;
};

// Nearest-rank percentile, without interpolation; values is a copy, so the caller's order stays.
// With 300 values, p = 50 gives rank 150 and reads index 149, p = 99 gives rank 297, and p = 100
// gives the maximum.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // The lower bound of 1 keeps rank - 1 from wrapping around at p = 0.
    const size_t rank =
        static_cast<size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

// Every mode gets a fresh instance, so counters and held faces do not carry over from the mode
// before. A frame moves from unused to lent when it goes into the filter, and back to unused
// through hand_on or the give-back callback.
mode_result run_mode(const std::filesystem::path &model, int mode, int frame_count) {
    instance_ptr instance = create_instance(model);
    set_analysis_mode(*instance, mode);

    const cv::Mat picture = test_picture(width, height);
    // pool owns the frames; unused and lent only point at them. The unique_ptr keeps each frame at
    // its address when the vector grows, which both the raw pointers and the keys of lent depend
    // on.
    std::vector<std::unique_ptr<owned_frame>> pool;
    std::vector<owned_frame *> unused;
    // The filter may return an earlier frame than the one just passed in, so the owner is looked
    // up by the address that comes out.
    std::map<const obs_source_frame *, owned_frame *> lent;

    mode_result result;
    result.mode = mode;
    // A null out means that the call released no frame. faces_masked is added up per frame, so it
    // has to be read here, before the next filter_video call.
    const auto hand_on = [&](obs_source_frame *out) {
        if (!out)
            return;
        ++result.handed_on;
        result.faces_masked += observe_filter(*instance).faces_masked;
        // at() throws for a frame that was not lent, which ends the run through the catch in main
        // instead of recycling the wrong buffer.
        owned_frame *f = lent.at(out);
        lent.erase(out);
        f->restore(); // outside the timing: the next use starts from the unblurred picture
        unused.push_back(f);
    };

    // Set before the first frame goes in, so that no give-back is missed. The callback changes
    // lent, unused and result without a lock and so relies on being called from the thread that
    // runs this loop.
    if (mode != 0) // frames kept too long come back here, to be used again
        threaded_passes_of(*instance).set_give_back([&](obs_source_frame *out) {
            ++result.given_back;
            owned_frame *f = lent.at(out);
            lent.erase(out);
            f->restore();
            unused.push_back(f);
        });

    auto next_due = clock_type::now();
    for (int i = 0; i < frame_count; ++i) {
        std::this_thread::sleep_until(next_due);
        // Lost time is dropped, not caught up in a burst. If frame 0 takes 100 ms, frame 1 starts
        // at once and the due time becomes max(66.7, 100) = 100 ms, not 66.7.
        next_due = std::max(next_due + std::chrono::nanoseconds(frame_ns), clock_type::now());
        // A frame is added only while all earlier ones are still lent, so the pool grows to the
        // most frames in use at one time. Allocation and loading stay outside the timed call.
        if (unused.empty()) {
            pool.push_back(std::make_unique<owned_frame>(VIDEO_FORMAT_I420, width, height));
            pool.back()->load(picture);
            unused.push_back(pool.back().get());
        }
        owned_frame *f = unused.back();
        unused.pop_back();
        // Media time advances by exactly one period even when the loop runs late, so the spacing
        // the filter sees does not depend on the speed of the machine.
        f->frame().timestamp = static_cast<uint64_t>(i) * frame_ns;
        // Entered before the call, because filter_video may return this very frame and hand_on
        // then looks it up.
        lent[&f->frame()] = f;

        const auto start = clock_type::now();
        obs_source_frame *out = filter_video(instance.get(), &f->frame());
        const auto stop = clock_type::now();
        result.ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        hand_on(out);
    }
    if (instance->threaded) {
        // Read before the drain below, so the figures describe the paced run alone.
        const threaded_passes::figures figures = instance->threaded->read_figures();
        result.estimated = figures.estimated;
        result.peak_held = figures.peak_held;
        result.peak_held_bytes = figures.peak_held_bytes;
        result.priority_lowered = figures.worker_priority_lowered;
        // Frames still held at the end are taken out until drain() returns null, while the pool
        // that owns their memory is alive. They count as handed on but add no timing.
        while (obs_source_frame *out = instance->threaded->drain())
            hand_on(out);
    }
    result.analyses = observe_filter(*instance).analyses_run;
    return result;
}

void write_json(const std::string &path, const std::vector<mode_result> &results, int frames) {
    std::ofstream out(path);
    out << "{\"frames\": " << frames << ", \"width\": " << width << ", \"height\": " << height
        << ", \"format\": \"I420\", \"fps\": 30, \"modes\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const mode_result &r = results[i];
        double mean = 0;
        for (double v : r.ms)
            mean += v;
        // The lower bound of 1 avoids a division by zero when no frame was timed; the mean is then
        // 0.
        mean /= std::max<size_t>(r.ms.size(), 1);
        out << (i ? ", " : "") << "{\"mode\": " << r.mode << ", \"median_ms\": " << percentile(r.ms, 50)
            << ", \"p99_ms\": " << percentile(r.ms, 99) << ", \"max_ms\": " << percentile(r.ms, 100)
            << ", \"mean_ms\": " << mean << ", \"analyses\": " << r.analyses
            << ", \"estimated\": " << r.estimated << ", \"peak_held\": " << r.peak_held
            << ", \"peak_held_bytes\": " << r.peak_held_bytes << ", \"faces_masked\": " << r.faces_masked
            << ", \"handed_on\": " << r.handed_on << ", \"given_back\": " << r.given_back
            << ", \"worker_priority_lowered\": " << (r.priority_lowered ? "true" : "false") << "}";
    }
    out << "]}\n";
}

} // namespace

// The modes run one after the other, and the JSON is written only once all three are done, so an
// exception in any of them leaves no new file. Exit codes are 2 for an unknown option and 1 for an
// exception.
int main(int argc, char **argv) {
    std::filesystem::path model = default_model_path();
    int frames = 300;
    std::string json = "mode_bench.json";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The numbers 8, 9 and 7 in these branches are the lengths of the option prefixes and must
        // change with them.
        if (arg.rfind("--model=", 0) == 0)
            model = std::string(arg.substr(8));
        else if (arg.rfind("--frames=", 0) == 0)
            frames = std::atoi(argv[i] + 9);
        else if (arg.rfind("--json=", 0) == 0)
            json = std::string(arg.substr(7));
        else {
            std::fprintf(stderr, "nebulix_mode_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    quiet_host_log();
    try {
        std::vector<mode_result> results;
        for (int mode : {0, 1, 2}) {
            results.push_back(run_mode(model, mode, frames));
            const mode_result &r = results.back();
            std::printf("mode %d: median %.2f ms, p99 %.2f ms, max %.2f ms, analyses %llu, estimated %llu, "
                        "peak held %zu (%.1f MiB), faces masked %llu over %zu frames\n",
                        r.mode, percentile(r.ms, 50), percentile(r.ms, 99), percentile(r.ms, 100),
                        static_cast<unsigned long long>(r.analyses),
                        static_cast<unsigned long long>(r.estimated), r.peak_held,
                        static_cast<double>(r.peak_held_bytes) / (1024.0 * 1024.0),
                        static_cast<unsigned long long>(r.faces_masked), r.handed_on);
        }
        write_json(json, results, frames);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix_mode_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

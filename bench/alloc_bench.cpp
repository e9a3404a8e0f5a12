// Heap allocations per frame in steady state, in each analysis mode, split by thread.
//
// Every call to malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc (and so every
// operator new) in the process is counted by the thread that makes it (alloc_counter.cpp, linked
// into this program only). Each run makes a filter instance with the default model and settings
// but the analysis mode, and feeds it I420 frames of the bench picture (the photographs with their
// faces) at 30 fps in real time, as mode_bench does; after a warm-up (--warmup-frames, 3 s of
// frames by default) the allocations of --frames frames are counted:
//   frame   the host's frame thread, inside filter_video only (the bench's own work between the
//           calls is not counted)
//   worker  the analysis worker of modes 1 and 2 ("nebulix-analyse")
//   mask    the mask thread of mode 1 ("nebulix-mask")
//   other   every other thread of the process (OpenCV's and ONNX Runtime's own pools)
// The sync mode analyses on the frame thread, so its analyses count there.
//
// Usage: nebulix_alloc_bench [--model=PATH] [--sizes=1280x720,1920x1080] [--modes=0,1,2]
//                            [--warmup-frames=N] [--frames=N] [--step-calls=N] [--json=PATH]
//                            [--trace-frame-thread]
// Then the steps one by one on the bench's own thread (--step-calls calls each, a quarter of that
// for the Run): the conversion and scaling, the Run with decoding, ONNX Runtime's Run alone on the
// same bound tensors, and the masking of the faces found. --trace-frame-thread prints the call
// stack of every allocation counted inside filter_video.
#include "alloc_counter.hpp"
#include "bench_support.hpp"

#include "detector/analyse_frame.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "scheduling/frame_plan.hpp"
#include "scheduling/threaded_passes.hpp"
#include "settings/settings_table.hpp"

#include <sys/types.h>
#include <unistd.h>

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
namespace alloc = nebulix::bench::alloc;

constexpr uint64_t frame_ns = 33'333'333ULL;
constexpr size_t pool_size = 24; // more than the lookahead mode keeps at its default longest delay

const char *const thread_kinds[] = {"frame", "worker", "mask", "other"};

struct run_result {
    int mode = 0;
    int width = 0;
    int height = 0;
    int frames = 0;
    uint64_t analyses = 0;     // finished in the counted frames
    uint64_t faces_masked = 0; // summed over the frames handed on in the counted frames
    uint64_t handed_on = 0;
    long page_faults = 0;
    double seconds = 0;
    std::map<std::string, alloc::counts> threads; // by kind
};

std::string kind_of(int tid, const std::string &name) {
    if (tid == static_cast<int>(getpid()))
        return "frame";
    if (name == "nebulix-analyse")
        return "worker";
    if (name == "nebulix-mask")
        return "mask";
    return "other";
}

uint64_t analyses_of(filter_instance &instance, int mode) {
    if (mode != 0 && instance.threaded)
        return instance.threaded->read_figures().analyses;
    return instance.analyses_run.load();
}

bool trace_frame_thread = false;

// One run of the filter in one mode; the frame thread's own allocations are counted inside
// filter_video only (the caller leaves the thread uncounted otherwise).
run_result run(const std::filesystem::path &model, int mode, int width, int height, int warmup, int frames) {
    instance_ptr instance = create_instance(model);
    set_analysis_mode(*instance, mode);

    const cv::Mat picture = test_picture(width, height);
    std::vector<std::unique_ptr<owned_frame>> pool;
    std::vector<owned_frame *> unused;
    std::vector<owned_frame *> given_back; // by the filter, to be restored after the call
    for (size_t i = 0; i < pool_size; ++i) {
        pool.push_back(std::make_unique<owned_frame>(VIDEO_FORMAT_I420, width, height));
        pool.back()->load(picture);
        unused.push_back(pool.back().get());
    }
    unused.reserve(4 * pool_size);
    given_back.reserve(4 * pool_size);
    const auto owner_of = [&](const obs_source_frame *f) -> owned_frame * {
        for (const auto &p : pool)
            if (&p->frame() == f)
                return p.get();
        return nullptr;
    };
    if (mode != 0) // called inside filter_video: only notes the frame, allocates nothing
        threaded_passes_of(*instance).set_give_back([&](obs_source_frame *out) {
            if (owned_frame *f = owner_of(out))
                given_back.push_back(f);
        });

    run_result result;
    result.mode = mode;
    result.width = width;
    result.height = height;
    result.frames = frames;
    bool counting = false;
    alloc::counts frame_thread;
    const auto hand_on = [&](obs_source_frame *out) {
        if (!out)
            return;
        if (counting) {
            ++result.handed_on;
            result.faces_masked += instance->faces_masked.load();
        }
        if (owned_frame *f = owner_of(out)) {
            f->restore(); // the next use starts from the unmasked picture
            unused.push_back(f);
        }
    };

    std::vector<alloc::thread_counts> start_counts;
    std::vector<alloc::thread_counts> end_counts;
    start_counts.reserve(2048);
    end_counts.reserve(2048);
    uint64_t start_analyses = 0;
    long start_faults = 0;
    clock_type::time_point start_time;

    auto next_due = clock_type::now();
    for (int i = 0; i < warmup + frames; ++i) {
        if (i == warmup) {
            start_analyses = analyses_of(*instance, mode);
            start_faults = minor_page_faults();
            start_time = clock_type::now();
            alloc::new_window();
            alloc::all_threads(start_counts);
            counting = true;
        }
        std::this_thread::sleep_until(next_due);
        next_due = std::max(next_due + std::chrono::nanoseconds(frame_ns), clock_type::now());
        if (unused.empty()) { // outside the count: the bench's own frames
            pool.push_back(std::make_unique<owned_frame>(VIDEO_FORMAT_I420, width, height));
            pool.back()->load(picture);
            unused.push_back(pool.back().get());
        }
        owned_frame *f = unused.back();
        unused.pop_back();
        f->frame().timestamp = static_cast<uint64_t>(i) * frame_ns;

        const alloc::counts before = alloc::this_thread();
        alloc::count_this_thread(counting);
        alloc::trace_this_thread(counting && trace_frame_thread);
        obs_source_frame *out = filter_video(instance.get(), &f->frame());
        alloc::trace_this_thread(false);
        alloc::count_this_thread(false);
        const alloc::counts after = alloc::this_thread();
        if (counting)
            frame_thread += after - before;
        hand_on(out);
        for (owned_frame *g : given_back) {
            g->restore();
            unused.push_back(g);
        }
        given_back.clear();
    }
    alloc::all_threads(end_counts);
    result.seconds = std::chrono::duration<double>(clock_type::now() - start_time).count();
    result.page_faults = minor_page_faults() - start_faults;
    result.analyses = analyses_of(*instance, mode) - start_analyses;

    for (const char *kind : thread_kinds)
        result.threads[kind] = {};
    result.threads["frame"] = frame_thread;
    for (const alloc::thread_counts &end : end_counts) {
        const std::string kind = kind_of(end.tid, alloc::thread_name(end.tid));
        if (kind == "frame")
            continue; // counted inside filter_video above
        alloc::counts start;
        for (const alloc::thread_counts &s : start_counts)
            if (s.tid == end.tid)
                start = s.totals;
        result.threads[kind] += end.totals - start;
    }

    if (instance->threaded) {
        while (obs_source_frame *out = instance->threaded->drain())
            hand_on(out);
    }
    return result;
}

// The steps of one analysis and of one frame's masking, each called on its own on this thread, so
// that what remains per frame can be told apart: ONNX Runtime's Run alone, against our steps
// around it.
struct step_result {
    std::string step;
    int width = 0;
    int height = 0;
    int calls = 0;
    size_t faces = 0;
    alloc::counts counts;
};

void run_steps(const std::filesystem::path &model, int width, int height, int calls,
               std::vector<step_result> &results) {
    instance_ptr instance = create_instance(model);
    owned_frame frame(VIDEO_FORMAT_I420, width, height);
    frame.load(test_picture(width, height));
    const obs_source_frame &f = frame.frame();
    const frame_settings settings = read_frame_settings(*instance);
    const analysis_request request{settings.threshold, settings.analysis_height, settings.full_analysis_every,
                                   settings.generation};
    analysis_state state;
    analysis_outcome outcome;
    frame_plan plan;
    const auto measure = [&](const char *name, int warm, int n, const auto &step) {
        for (int i = 0; i < warm; ++i)
            step();
        const alloc::counts before = alloc::this_thread();
        alloc::new_window();
        alloc::count_this_thread(true);
        for (int i = 0; i < n; ++i)
            step();
        alloc::count_this_thread(false);
        const alloc::counts after = alloc::this_thread();
        results.push_back({name, width, height, n, plan.faces.size(), after - before});
    };
    measure("prepare_analysis (conversion, scaling, tensor)", 5, calls,
            [&] { prepare_analysis(state, *instance, f, request); });
    measure("analyse_prepared (Run, decoding, scaling back)", 3, std::max(calls / 4, 1), [&] {
        analyse_prepared(*instance, state, f.height, request, Ort::RunOptions{nullptr}, outcome);
    });
    const char *input_names[] = {instance->input_name.c_str()};
    const char *output_names[] = {instance->output_name.c_str()};
    measure("Ort::Session::Run alone (bound tensors)", 3, std::max(calls / 4, 1), [&] {
        instance->session->Run(Ort::RunOptions{nullptr}, input_names, &state.binding.input, 1, output_names,
                               &state.binding.output_value, 1);
    });
    plan.faces = outcome.faces;
    settle_plan(plan, outcome.max_confidence, settings);
    measure("apply_plan (masking the faces found)", 5, calls, [&] { apply_plan(f, plan); });
}

std::string json_of(const std::vector<run_result> &results, int warmup,
                    const std::vector<step_result> &steps) {
    std::string out = "{\"fps\": 30, \"format\": \"I420\", \"warmup_frames\": " + std::to_string(warmup) +
                      ", \"counter_active\": " + (alloc::active() ? "true" : "false") + ", \"runs\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const run_result &r = results[i];
        out += std::string(i ? ", " : "") + "{\"mode\": " + std::to_string(r.mode) +
               ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) +
               ", \"frames\": " + std::to_string(r.frames) + ", \"analyses\": " + std::to_string(r.analyses) +
               ", \"faces_masked\": " + std::to_string(r.faces_masked) +
               ", \"handed_on\": " + std::to_string(r.handed_on) +
               ", \"page_faults\": " + std::to_string(r.page_faults) +
               ", \"seconds\": " + std::to_string(r.seconds) + ", \"threads\": {";
        bool first = true;
        for (const char *kind : thread_kinds) {
            const alloc::counts &c = r.threads.at(kind);
            out += std::string(first ? "" : ", ") + "\"" + kind +
                   "\": {\"calls\": " + std::to_string(c.calls) + ", \"bytes\": " + std::to_string(c.bytes) +
                   ", \"large\": " + std::to_string(c.large) + ", \"largest\": " + std::to_string(c.largest) +
                   "}";
            first = false;
        }
        out += "}}";
    }
    out += "], \"steps\": [";
    for (size_t i = 0; i < steps.size(); ++i) {
        const step_result &r = steps[i];
        out += std::string(i ? ", " : "") + "{\"step\": \"" + r.step +
               "\", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) +
               ", \"calls\": " + std::to_string(r.calls) + ", \"faces\": " + std::to_string(r.faces) +
               ", \"allocations\": " + std::to_string(r.counts.calls) +
               ", \"bytes\": " + std::to_string(r.counts.bytes) +
               ", \"large\": " + std::to_string(r.counts.large) +
               ", \"largest\": " + std::to_string(r.counts.largest) + "}";
    }
    return out + "]}\n";
}

std::vector<std::pair<int, int>> parse_sizes(std::string_view text) {
    std::vector<std::pair<int, int>> sizes;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string item(text.substr(start, end - start));
        const size_t x = item.find('x');
        if (x != std::string::npos)
            sizes.emplace_back(std::atoi(item.c_str()), std::atoi(item.c_str() + x + 1));
        start = end + 1;
    }
    return sizes;
}

} // namespace

int main(int argc, char **argv) {
    std::filesystem::path model = default_model_path();
    std::vector<std::pair<int, int>> sizes{{1280, 720}, {1920, 1080}};
    std::vector<int> modes{0, 1, 2};
    int warmup = 90;
    int frames = 300;
    int step_calls = 40;
    std::string json;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view prefix) -> const char * {
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char *v = value("--model="))
            model = v;
        else if (const char *v2 = value("--sizes="))
            sizes = parse_sizes(v2);
        else if (const char *v3 = value("--modes=")) {
            modes.clear();
            for (const char *p = v3; *p; ++p)
                if (*p >= '0' && *p <= '2')
                    modes.push_back(*p - '0');
        } else if (const char *v4 = value("--warmup-frames="))
            warmup = std::max(0, std::atoi(v4));
        else if (const char *v5 = value("--frames="))
            frames = std::max(1, std::atoi(v5));
        else if (const char *v6 = value("--json="))
            json = v6;
        else if (const char *v7 = value("--step-calls="))
            step_calls = std::max(4, std::atoi(v7));
        else if (arg == "--trace-frame-thread")
            trace_frame_thread = true;
        else {
            std::fprintf(stderr, "nebulix_alloc_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    quiet_host_log();
    alloc::count_this_thread(false); // counted only where a step or filter_video runs
    try {
        std::vector<run_result> results;
        std::vector<step_result> steps;
        for (const auto &[width, height] : sizes)
            for (int mode : modes) {
                results.push_back(run(model, mode, width, height, warmup, frames));
                const run_result &r = results.back();
                std::printf("%dx%d mode %d: %d frames, %llu analyses, faces masked %llu over %llu frames, "
                            "page faults %.1f per frame\n",
                            r.width, r.height, r.mode, r.frames, static_cast<unsigned long long>(r.analyses),
                            static_cast<unsigned long long>(r.faces_masked),
                            static_cast<unsigned long long>(r.handed_on),
                            static_cast<double>(r.page_faults) / r.frames);
                for (const char *kind : thread_kinds) {
                    const alloc::counts &c = r.threads.at(kind);
                    std::printf(
                        "  %-6s %8.2f allocations per frame, %12.1f bytes per frame, %6.2f of 128 KiB "
                        "or more per frame, largest %llu\n",
                        kind, static_cast<double>(c.calls) / r.frames,
                        static_cast<double>(c.bytes) / r.frames, static_cast<double>(c.large) / r.frames,
                        static_cast<unsigned long long>(c.largest));
                }
                std::fflush(stdout);
            }
        for (const auto &[width, height] : sizes) {
            run_steps(model, width, height, step_calls, steps);
        }
        for (const step_result &r : steps)
            std::printf("%dx%d %-50s %8.2f allocations per call, %10.1f bytes per call, largest %llu\n",
                        r.width, r.height, r.step.c_str(), static_cast<double>(r.counts.calls) / r.calls,
                        static_cast<double>(r.counts.bytes) / r.calls,
                        static_cast<unsigned long long>(r.counts.largest));
        if (!json.empty())
            std::ofstream(json) << json_of(results, warmup, steps);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix_alloc_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

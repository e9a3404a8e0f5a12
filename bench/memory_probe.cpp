// Resident memory of a filter instance with the default model, and whether repeated analyses grow
// it. Reads VmHWM (peak) and VmRSS (current) from /proc/self/status before the instance exists,
// after filter_create, after the first analysis and then every --every analyses of --analyses
// frames, each of them due (timestamps 50 ms apart at the default 20 analyses per second). The
// run stops early after --max-seconds. Then --cycles more instances are created, given one
// analysis and destroyed, one after the other, to see whether instances leave memory behind.
//
// Usage: nebulix_memory_probe [--analyses=N] [--every=N] [--max-seconds=S] [--cycles=N]
//                             [--width=W] [--height=H] [--model=PATH] [--json=PATH]
#include "bench_support.hpp"

#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nebulix::bench;

struct sample {
    std::string stage;
    long analyses;
    resident_memory memory;
    double seconds;
};

} // namespace

int main(int argc, char **argv) {
    long analyses = 2000;
    long every = 100;
    double max_seconds = 1e9;
    long cycles = 5;
    int width = 640;
    int height = 360;
    std::filesystem::path model = default_model_path();
    std::string json_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view prefix) -> const char * {
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char *v = value("--analyses="))
            analyses = std::atol(v);
        else if (const char *v2 = value("--every="))
            every = std::max(1L, std::atol(v2));
        else if (const char *v3 = value("--width="))
            width = std::atoi(v3);
        else if (const char *v4 = value("--height="))
            height = std::atoi(v4);
        else if (const char *v5 = value("--model="))
            model = v5;
        else if (const char *v6 = value("--json="))
            json_path = v6;
        else if (const char *v7 = value("--max-seconds="))
            max_seconds = std::atof(v7);
        else if (const char *v8 = value("--cycles="))
            cycles = std::atol(v8);
        else {
            std::fprintf(stderr, "nebulix_memory_probe: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    quiet_host_log();
    std::vector<sample> samples;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto record = [&](const char *stage, long done) {
        samples.push_back({stage, done, read_resident_memory(), elapsed()});
    };

    try {
        // The frame and its picture come first, so that they are not counted as the instance's.
        owned_frame frame(VIDEO_FORMAT_I420, width, height);
        frame.load(test_picture(width, height));
        record("before_create", 0);

        instance_ptr instance = create_instance(model);
        record("after_create", 0);

        long failed = 0;
        long done = 0;
        uint64_t timestamp = 1'000'000'000ULL;
        const auto analyse_once = [&](filter_instance &target) {
            timestamp += 50'000'000ULL; // one period at 20 analyses per second: every frame is due
            frame.frame().timestamp = timestamp;
            const uint64_t before = target.last_detection_ts;
            filter_video(&target, &frame.frame());
            if (target.last_detection_ts == before)
                ++failed;
        };
        for (long i = 1; i <= analyses; ++i) {
            analyse_once(*instance);
            done = i;
            const bool out_of_time = elapsed() > max_seconds;
            if (i == 1)
                record("after_first_analysis", i);
            else if (i % every == 0 || i == analyses || out_of_time)
                record("analyses", i);
            if (out_of_time)
                break;
        }
        instance.reset();
        record("after_destroy", done);

        for (long c = 1; c <= cycles; ++c) {
            instance_ptr another = create_instance(model);
            analyse_once(*another);
            another.reset();
            record("create_analyse_destroy", c);
        }
        // What stays resident only because the C library keeps freed memory for reuse goes here.
        malloc_trim(0);
        record("after_malloc_trim", cycles);
        analyses = done;
        if (failed > 0)
            std::fprintf(stderr, "nebulix_memory_probe: %ld frames were not analysed\n", failed);

        std::string json = "{\n  \"frame\": \"" + std::to_string(width) + "x" + std::to_string(height) +
                           " I420\",\n  \"analyses\": " + std::to_string(analyses) +
                           ",\n  \"not_analysed\": " + std::to_string(failed) +
                           ",\n  \"cycles\": " + std::to_string(cycles) + ",\n  \"samples\": [\n";
        for (size_t i = 0; i < samples.size(); ++i) {
            const sample &s = samples[i];
            json += "    {\"stage\": \"" + s.stage + "\", \"analyses\": " + std::to_string(s.analyses) +
                    ", \"vm_hwm_kib\": " + std::to_string(s.memory.peak_kib) +
                    ", \"vm_rss_kib\": " + std::to_string(s.memory.current_kib) +
                    ", \"seconds\": " + std::to_string(s.seconds) + "}" +
                    (i + 1 < samples.size() ? "," : "") + "\n";
        }
        json += "  ]\n}\n";
        if (json_path.empty()) {
            std::fputs(json.c_str(), stdout);
        } else {
            std::ofstream(json_path) << json;
        }
        for (const sample &s : samples)
            std::printf("%-22s %6ld analyses  VmHWM %8ld KiB  VmRSS %8ld KiB  %7.1f s\n", s.stage.c_str(),
                        s.analyses, s.memory.peak_kib, s.memory.current_kib, s.seconds);
        return failed > 0 ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix_memory_probe: %s\n", e.what());
        return 1;
    }
}

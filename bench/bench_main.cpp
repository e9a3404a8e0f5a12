// The bench program: the frame pass, the analysis step and Run alone, as Google Benchmark cases.
//
// Own options (besides the library's --benchmark_* flags):
//   --model=PATH          the default face model (else NEBULIX_BENCH_MODEL or the tree's .deps/models)
//   --yolo26n=PATH        a model of the YOLO26n architecture at 640 for Run alone (optional)
//   --reference-model=PATH the bundled network as it was built before (fp32, 640), for the
//                         analysis cases' "before" side and Run alone (optional)
//   --groups=LIST         any of frame,mask,analysis,run, comma-separated (default: all)
//   --repetitions=N       repetitions of every case (default 5)
//   --heavy-repetitions=N repetitions of the 4K cases at sigma 81 (default 3)
//   --frame-min-time=S    minimum seconds per repetition of a frame-pass case (default 0.1)
//   --analysis-min-time=S minimum seconds per repetition of an analysis case (default 0.5)
#include "bench_registry.hpp"

#include "plugin/filter_instance.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace nebulix::bench {
namespace {

std::filesystem::path shared_model;

double min_of(const std::vector<double> &values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double max_of(const std::vector<double> &values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

std::string cpu_model() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

bool has_group(std::string_view groups, std::string_view group) {
    size_t start = 0;
    while (start <= groups.size()) {
        const size_t end = std::min(groups.find(',', start), groups.size());
        if (groups.substr(start, end - start) == group)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

filter_instance &shared_instance() {
    static instance_ptr instance = create_instance(shared_model);
    return *instance;
}

benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, double min_time,
                                          int repetitions) {
    // Wall time decides how long a case runs; the CPU column is the whole process's CPU time, so it
    // counts the work OpenCV hands to its own threads and not the waiting for a core.
    return b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->MinTime(min_time)
        ->Repetitions(repetitions)
        ->ComputeStatistics("min", min_of)
        ->ComputeStatistics("max", max_of);
}

} // namespace nebulix::bench

int main(int argc, char **argv) {
    using namespace nebulix::bench;
    benchmark::Initialize(&argc, argv);

    run_options options;
    options.default_model = default_model_path();
    std::string groups = "frame,mask,analysis,run";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view prefix) -> const char * {
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char *v = value("--model="))
            options.default_model = v;
        else if (const char *v2 = value("--yolo26n="))
            options.yolo26n_model = v2;
        else if (const char *v8 = value("--reference-model="))
            options.reference_model = v8;
        else if (const char *v3 = value("--groups="))
            groups = v3;
        else if (const char *v4 = value("--repetitions="))
            options.repetitions = std::atoi(v4);
        else if (const char *v5 = value("--heavy-repetitions="))
            options.heavy_repetitions = std::atoi(v5);
        else if (const char *v6 = value("--frame-min-time="))
            options.frame_min_time = std::atof(v6);
        else if (const char *v7 = value("--analysis-min-time="))
            options.analysis_min_time = std::atof(v7);
        else {
            std::fprintf(stderr, "nebulix_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    shared_model = options.default_model;

    quiet_host_log();
    try {
        shared_instance(); // the model must load before anything is timed
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix_bench: %s\n", e.what());
        return 1;
    }

    benchmark::AddCustomContext("cpu_model", cpu_model());
    benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
    benchmark::AddCustomContext("opencv_version", cv::getVersionString());
    benchmark::AddCustomContext("onnxruntime_version", Ort::GetVersionString());
    benchmark::AddCustomContext("repetitions", std::to_string(options.repetitions));
    benchmark::AddCustomContext("heavy_repetitions", std::to_string(options.heavy_repetitions));
    benchmark::AddCustomContext("frame_min_time", std::to_string(options.frame_min_time));
    benchmark::AddCustomContext("analysis_min_time", std::to_string(options.analysis_min_time));
    benchmark::AddCustomContext("picture", picture_source());
    benchmark::AddCustomContext("default_model", options.default_model.string());
    benchmark::AddCustomContext("reference_model",
                                options.reference_model.empty() ? "none" : options.reference_model.string());
    benchmark::AddCustomContext("yolo26n_model",
                                options.yolo26n_model.empty() ? "none" : options.yolo26n_model.string());

    if (has_group(groups, "frame"))
        register_frame_pass_benchmarks(options);
    if (has_group(groups, "mask"))
        register_mask_benchmarks(options);
    if (has_group(groups, "analysis"))
        register_analysis_benchmarks(options);
    if (has_group(groups, "run"))
        register_run_benchmarks(options);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

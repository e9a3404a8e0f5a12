// The benchmark groups of the bench program and what they share at run time.
#pragma once

#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace nebulix::bench {

struct run_options {
    std::filesystem::path default_model;
    std::filesystem::path yolo26n_model;   // empty: not built here
    std::filesystem::path reference_model; // the bundled network as built before; empty: not measured
    int repetitions = 5;
    int heavy_repetitions = 3;
    double frame_min_time = 0.1;    // seconds per repetition of a frame-pass case
    double analysis_min_time = 0.5; // seconds per repetition of an analysis case
};

// The filter instance with the default model, created on first use and kept for the whole run.
filter_instance &shared_instance();

// Unit, minimum time, repetitions, and min and max next to the library's mean, median and spread.
benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, double min_time,
                                          int repetitions);

// Counts the minor page faults of one case: construct before the timed loop, call report() after it.
class fault_counter {
  public:
    fault_counter() : start_(minor_page_faults()) {}
    void report(benchmark::State &state) const {
        state.counters["page_faults_per_call"] = benchmark::Counter(
            static_cast<double>(minor_page_faults() - start_), benchmark::Counter::kAvgIterations);
    }

  private:
    long start_;
};

void register_frame_pass_benchmarks(const run_options &options);
void register_mask_benchmarks(const run_options &options);
void register_analysis_benchmarks(const run_options &options);
void register_run_benchmarks(const run_options &options);

} // namespace nebulix::bench

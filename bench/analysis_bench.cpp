// One analysis, step by step, as the filter ran it before and as it runs now, side by side at
// 1280x720 and 1920x1080 I420 with the default settings.
//
// Before: conversion to BGR (frame_to_bgr), the shrink to the analysis height (INTER_AREA), the
// letterbox into a fresh 640 x 640 canvas and a fresh tensor buffer, Run of the reference model
// (the bundled network as it was built before: fp32, 640), decoding. Now: the same conversion,
// one resize straight to the size at which the model sees the picture, one pass into the kept
// tensor, Run of the bundled model, decoding. Each side's total runs its steps one after the
// other. The CPU column is the whole process's processor time (see configure()).
#include "analysis_before.hpp"
#include "bench_registry.hpp"

#include "detector/analyse_frame.hpp"
#include "detector/analysis_scale.hpp"
#include "detector/decode_rows.hpp"
#include "detector/detect_faces.hpp"
#include "detector/load_model.hpp"
#include "detector/model_input.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "settings/settings_table.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace nebulix::bench {
namespace {

using detector::letterbox;
using detector::model_side;

int32_t default_analysis_height() {
    return setting_default<int32_t>(setting::analysis_height);
}

// One session per model file for the whole run, opened with the loader's options.
Ort::Session &cached_session(const std::filesystem::path &path) {
    // The map owns the sessions until the process ends, so a returned reference stays valid
    // however many paths follow. Callers fetch their session before the timed loop, which keeps
    // loading the model out of the figures. If opening throws, the slot stays null and the next
    // call tries again.
    static std::map<std::filesystem::path, std::unique_ptr<Ort::Session>> sessions;
    auto &slot = sessions[path];
    if (!slot)
        slot = open_cpu_session(shared_instance().ort_env, path);
    return *slot;
}

struct session_names {
    std::string input;
    std::string output;
};

// The allocated names are freed at the end of the return expression, after the std::string members
// have copied them. Only input 0 and output 0 are looked up, so a model must have its picture and
// its rows there.
session_names names_of(Ort::Session &session) {
    Ort::AllocatorWithDefaultOptions allocator;
    return {session.GetInputNameAllocated(0, allocator).get(),
            session.GetOutputNameAllocated(0, allocator).get()};
}

// The input tensor borrows `buffer` without copying it, so the buffer must hold at least 3 *
// model_side * model_side floats and stay in place until Run returns. No output values are passed
// in, so ONNX Runtime creates them on each call and that cost is part of every timed run.
std::vector<Ort::Value> run_once(Ort::Session &session, const session_names &names,
                                 std::vector<float> &buffer) {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
    const Ort::Value input =
        Ort::Value::CreateTensor<float>(memory, buffer.data(), buffer.size(), shape.data(), shape.size());
    const char *input_names[] = {names.input.c_str()};
    const char *output_names[] = {names.output.c_str()};
    return session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
}

// A frame of one size and what each side's steps make of it, made once.
struct analysis_data {
    std::unique_ptr<owned_frame> frame;
    cv::Mat converted;
    // before
    cv::Mat shrunk;
    letterbox before_box{};
    std::vector<float> before_tensor;
    // now
    detector::model_input input;  // at full resolution
    detector::model_input coarse; // at the coarse analyses' scale
    // Rows from one Run on the full-resolution tensor, kept so that decoding can be timed without
    // a Run.
    std::vector<Ort::Value> now_outputs;
};

// The new steps but Run into `input`: the analysis size, one resize, the tensor.
void prepare(detector::model_input &input, const cv::Mat &converted, float reduction) {
    // Copies only the Mat header: `input`, `coarse` and `converted` in one analysis_data refer to
    // the same pixels, and a step that wrote into them would change the picture for the others.
    input.converted = converted;
    const cv::Size image = analysis_size(converted.size(), default_analysis_height());
    input.set_image_size(image.width, image.height, reduction);
    detector::load_converted(input);
}

// Built when a case first asks for a size, then shared by all later cases, which must leave it as
// they found it. The key is the width alone, so each width has to go with one height, as 1280 with
// 720 and 1920 with 1080 do here.
analysis_data &data_for(int width, int height) {
    static std::map<int, std::unique_ptr<analysis_data>> cache;
    auto &slot = cache[width];
    if (!slot) {
        slot = std::make_unique<analysis_data>();
        analysis_data &d = *slot;
        d.frame = std::make_unique<owned_frame>(VIDEO_FORMAT_I420, width, height);
        d.frame->load(test_picture(width, height));
        d.converted = frame_to_bgr(d.frame->frame());
        d.shrunk = d.converted.clone();
        before::shrink(d.shrunk, default_analysis_height());
        // The box has to come from the shrunken picture, in the same order as in before::analyse;
        // the tensor below is then laid out as the whole analysis would lay it out.
        d.before_box = detector::letterbox_for(d.shrunk.cols, d.shrunk.rows);
        d.before_tensor = before::input_planes(d.shrunk, d.before_box);
        prepare(d.input, d.converted, 1.0f);
        prepare(d.coarse, d.converted, coarse_scale);
        filter_instance &instance = shared_instance();
        d.now_outputs =
            run_once(*instance.session, {instance.input_name, instance.output_name}, d.input.tensor);
    }
    return *slot;
}

// The first runs of a session are slower (allocations, kernel selection); they do not count.
void warm_up(Ort::Session &session, const session_names &names, std::vector<float> &buffer) {
    static std::set<const Ort::Session *> warmed;
    // insert reports true only the first time, so whichever case reaches a session first pays for
    // its two runs. The key is the session's address, which works because the sessions used here
    // live on between cases; a new session at a freed address would pass for a warmed one.
    if (warmed.insert(&session).second)
        for (int i = 0; i < 2; ++i)
            run_once(session, names, buffer);
}

using step = void (*)(benchmark::State &, analysis_data &, const std::filesystem::path &);

// Registered under both "before" and "now", since the conversion is the same on both sides.
// Creating and releasing the BGR image is inside the timed part.
void before_convert(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    for (auto _ : state) {
        cv::Mat image = frame_to_bgr(d.frame->frame());
        benchmark::DoNotOptimize(image.data);
    }
}

void before_shrink(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    for (auto _ : state) {
        state.PauseTiming();
        // shrink leaves its result in its argument. A reused image would already have the analysis
        // height from the second iteration on, and the loop would time a call that does nothing,
        // so each iteration gets a full-size copy with the clock stopped.
        cv::Mat image = d.converted.clone();
        state.ResumeTiming();
        before::shrink(image, default_analysis_height());
        benchmark::DoNotOptimize(image.data);
    }
}

void before_letterbox(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    for (auto _ : state) {
        const letterbox box = detector::letterbox_for(d.shrunk.cols, d.shrunk.rows);
        std::vector<float> buffer = before::input_planes(d.shrunk, box);
        benchmark::DoNotOptimize(buffer.data());
    }
}

void before_run(benchmark::State &state, analysis_data &d, const std::filesystem::path &reference) {
    Ort::Session &session = cached_session(reference);
    const session_names names = names_of(session);
    std::vector<float> buffer = d.before_tensor;
    warm_up(session, names, buffer);
    for (auto _ : state) {
        std::vector<Ort::Value> outputs = run_once(session, names, buffer);
        benchmark::DoNotOptimize(outputs.data());
    }
}

void before_total(benchmark::State &state, analysis_data &d, const std::filesystem::path &reference) {
    Ort::Session &session = cached_session(reference);
    const session_names names = names_of(session);
    warm_up(session, names, d.before_tensor);
    const float threshold = setting_default<float>(setting::threshold);
    size_t found = 0;
    for (auto _ : state) {
        // Starts again from the I420 frame rather than from the prepared data, so the total
        // includes the conversion and all the allocations between the steps. The face count of the
        // last iteration is reported, so that a change in what is found shows up next to the time.
        face_list faces = before::analyse(session, names.input, names.output, d.frame->frame(),
                                          default_analysis_height(), threshold);
        found = faces.size();
        benchmark::DoNotOptimize(faces.data());
    }
    state.counters["faces"] = static_cast<double>(found);
}

detector::model_input &input_of(analysis_data &d, bool coarse) {
    return coarse ? d.coarse : d.input;
}

// The resize alone: load_converted less its tensor pass, on a copy that keeps its own buffers.
template <bool coarse>
void now_scale(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    // A model_input of its own, so the shared one is not touched. prepare already loads it once,
    // which puts the first allocation of its buffers before the timed loop.
    detector::model_input input;
    prepare(input, d.converted, coarse ? coarse_scale : 1.0f);
    for (auto _ : state) {
        detector::load_converted(input);
        benchmark::DoNotOptimize(input.scaled.data);
    }
    // load_converted fills the tensor too, and this counter marks that in the results. The
    // now/3_tensor case of the same scale times the tensor pass by itself, so the difference
    // between the two is roughly the resize.
    state.counters["tensor_included"] = 1;
}

template <bool coarse>
void now_tensor(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    detector::model_input &input = input_of(d, coarse);
    for (auto _ : state) {
        // Works from the scaled picture that data_for left behind and writes the same values each
        // time, so the shared tensor is still right for the cases that follow.
        input.fill_tensor(input.scaled);
        benchmark::DoNotOptimize(input.tensor.data());
    }
}

template <bool coarse>
void now_run(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    filter_instance &instance = shared_instance();
    const session_names names{instance.input_name, instance.output_name};
    std::vector<float> &tensor = input_of(d, coarse).tensor;
    warm_up(*instance.session, names, tensor);
    for (auto _ : state) {
        std::vector<Ort::Value> outputs = run_once(*instance.session, names, tensor);
        benchmark::DoNotOptimize(outputs.data());
    }
}

void now_decode(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    const float threshold = setting_default<float>(setting::threshold);
    for (auto _ : state) {
        // Reset on every iteration because decode_rows takes it by reference. The box and image
        // size must belong to the input whose tensor produced now_outputs, which is d.input and
        // not d.coarse.
        float max_confidence = 0.0f;
        face_list faces = detector::decode_rows(d.now_outputs.at(0), d.input.box, d.input.image_width,
                                                d.input.image_height, threshold, max_confidence);
        benchmark::DoNotOptimize(faces.data());
    }
}

// Whole analyses through analyse_frame: every one at full resolution (the default), or a full one
// every fourth (the mean over many analyses is the cost of one on average).
template <bool cycle>
void now_total(benchmark::State &state, analysis_data &d, const std::filesystem::path &) {
    filter_instance &instance = shared_instance();
    warm_up(*instance.session, {instance.input_name, instance.output_name}, d.input.tensor);
    // With a full analysis every fourth time, the mean is (full + 3 * coarse) / 4: if a full one
    // took 12 ms and a coarse one 4 ms, it would tend to 6 ms. A run of only a few iterations is
    // weighted differently, depending on where in the cycle it stops.
    const int32_t full_every = cycle ? 4 : setting_default<int32_t>(setting::full_analysis_every);
    const analysis_request request{setting_default<float>(setting::threshold), default_analysis_height(),
                                   full_every, 0};
    // Both live across the iterations, so what analyse_frame keeps in them carries over from one
    // analysis to the next; creating them inside the loop would time a first analysis over and
    // over.
    analysis_state analysis;
    analysis_outcome outcome;
    size_t found = 0;
    for (auto _ : state) {
        analyse_frame(instance, analysis, d.frame->frame(), request, Ort::RunOptions{nullptr}, outcome);
        if (outcome.result != analysis_outcome::kind::found)
            state.SkipWithError(outcome.error.empty() ? "no analysis" : outcome.error.c_str());
        found = outcome.faces.size();
        benchmark::DoNotOptimize(outcome.faces.data());
    }
    state.counters["faces"] = static_cast<double>(found);
    state.counters["coarse_model"] = instance.trims_letterbox ? 1 : 0;
}

// One row of the case table. All steps share one signature so that they fit the same function
// pointer, and those that have no use for the model path leave it unnamed. Rows with
// needs_reference set are not registered when no reference model was given.
struct step_case {
    const char *name;
    step run;
    bool needs_reference;
};

} // namespace

void register_analysis_benchmarks(const run_options &options) {
    const step_case cases[] = {
        {"before/1_convert", before_convert, false},
        {"before/2_shrink", before_shrink, false},
        {"before/3_letterbox_tensor", before_letterbox, false},
        {"before/4_run", before_run, true},
        {"before/total", before_total, true},
        {"now/1_convert", before_convert, false},
        {"now/2_scale", now_scale<false>, false},
        {"now/2_scale_coarse", now_scale<true>, false},
        {"now/3_tensor", now_tensor<false>, false},
        {"now/3_tensor_coarse", now_tensor<true>, false},
        {"now/4_run", now_run<false>, false},
        {"now/4_run_coarse", now_run<true>, false},
        {"now/5_decode", now_decode, false},
        {"now/total", now_total<false>, false},
        {"now/total_every4", now_total<true>, false},
    };
    const std::filesystem::path reference = options.reference_model;
    for (const auto &[label, width, height] :
         {std::tuple{"720p", 1280, 720}, std::tuple{"1080p", 1920, 1080}}) {
        for (const step_case &c : cases) {
            if (c.needs_reference && reference.empty())
                continue;
            const std::string name = std::string("analysis/") + label + "/" + c.name;
            // The benchmark runs after this function has returned, so the lambda must hold its own
            // copies: `c` refers to a local array, and the size comes from a temporary list.
            const int w = width;
            const int h = height;
            const step run = c.run;
            configure(benchmark::RegisterBenchmark(name.c_str(),
                                                   [w, h, run, reference](benchmark::State &state) {
                                                       // Fetched inside the lambda, so the pictures and
                                                       // tensors of a size are made only if one of its
                                                       // cases really runs. The fault counter starts
                                                       // afterwards and so leaves that setup out.
                                                       analysis_data &d = data_for(w, h);
                                                       const fault_counter faults;
                                                       run(state, d, reference);
                                                       faults.report(state);
                                                   }),
                      options.analysis_min_time, options.repetitions);
        }
    }

    // A whole due frame through the filter: the analysis step, then the blur of what it found.
    configure(benchmark::RegisterBenchmark(
                  "analysis/due_frame",
                  [](benchmark::State &state) {
                      analysis_data &data = data_for(1920, 1080);
                      filter_instance &instance = shared_instance();
                      apply_settings(instance, setting_default<double>(setting::blur_strength), false);
                      obs_source_frame &frame = data.frame->frame();
                      const fault_counter faults;
                      for (auto _ : state) {
                          // A blurred face is not found again: every call gets the unblurred picture.
                          state.PauseTiming();
                          data.frame->restore();
                          // Every iteration hands in the same frame with the same timestamp.
                          // Clearing the next due time makes the frame due again; otherwise the
                          // schedule left by the previous pass would still apply and the loop
                          // might time the blur alone.
                          instance.next_analysis_ts.store(0);
                          state.ResumeTiming();
                          obs_source_frame *out = filter_video(&instance, &frame);
                          benchmark::DoNotOptimize(out);
                      }
                      faults.report(state);
                      state.counters["faces"] = static_cast<double>(instance.faces.size());
                      // Compares the time of the last detection with the frame's own, so a run in
                      // which the filter passed the frame on without analysing it is reported as
                      // an error and not as a very fast result.
                      if (instance.last_detection_ts != frame.timestamp)
                          state.SkipWithError("the frame pass did not analyse");
                      data.frame->restore(); // for the other cases
                  }),
              options.analysis_min_time, options.repetitions);
}

void register_run_benchmarks(const run_options &options) {
    struct model {
        const char *name;
        std::filesystem::path path;
    };
    const model models[] = {{"run/default_face_model", options.default_model},
                            {"run/reference_face_model", options.reference_model},
                            {"run/yolo26n_640_untrained", options.yolo26n_model}};
    for (const model &m : models) {
        // A model without a path is left out entirely, with no entry in the results.
        if (m.path.empty())
            continue;
        // Copied for the lambda, which outlives the local `models` array.
        const std::filesystem::path path = m.path;
        configure(benchmark::RegisterBenchmark(m.name,
                                               [path](benchmark::State &state) {
                                                   // Every model gets the same full-resolution tensor
                                                   // of the 1280x720 picture, so the figures differ by
                                                   // the network alone. This requires each of them to
                                                   // accept the 1 x 3 x model_side x model_side input
                                                   // that run_once builds.
                                                   analysis_data &d = data_for(1280, 720);
                                                   // A path that another case has already used gives
                                                   // the same session, already warmed, and warm_up then
                                                   // returns at once.
                                                   Ort::Session &session = cached_session(path);
                                                   const session_names names = names_of(session);
                                                   std::vector<float> buffer = d.input.tensor;
                                                   warm_up(session, names, buffer);
                                                   const fault_counter faults;
                                                   for (auto _ : state) {
                                                       auto outputs = run_once(session, names, buffer);
                                                       benchmark::DoNotOptimize(outputs.data());
                                                   }
                                                   faults.report(state);
                                               }),
                  options.analysis_min_time, options.repetitions);
    }
}

} // namespace nebulix::bench

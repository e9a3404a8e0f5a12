// One analysis step of the frame pass at 1920x1080 I420 with the default settings, stage by stage,
// and Run alone for each model at hand.
//
// The stages are timed one by one on the same data the real pass would hand on, each with the
// filter's own code: conversion to the analysis image (frame_to_bgr), the shrink to the analysis
// height (the frame pass's INTER_AREA resize, repeated here since the pass has it inline),
// letterbox and tensor fill (detector::input_planes and the tensor over its buffer), Run, and
// decoding of the model's rows (detector::decode_rows). detect_faces itself and a whole due frame
// through filter_video are timed next to them, so the sum of the stages can be checked.
#include "bench_registry.hpp"

#include "detector/decode_rows.hpp"
#include "detector/detect_faces.hpp"
#include "detector/model_input.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "settings/settings_table.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace nebulix::bench {
namespace {

// Size of the frame all cases work on. The height here is the frame's, not the setting:
// setting::analysis_height, passed to shrink, is the height the image is reduced to.
constexpr int analysis_width = 1920;
constexpr int analysis_height = 1080;
using detector::letterbox;
using detector::model_side;

// The shrink of the frame pass: the factor analysis_height / rows on both axes, area interpolation.
void shrink(cv::Mat &image, int height) {
    // Only ever reduces: a height of 0 or less, or an image that is already low enough, leaves the
    // image at its size. With 1920x1080 and a height of 540 the factor is 0.5 and the result
    // 960x540.
    if (height > 0 && image.rows > height) {
        const double factor = static_cast<double>(height) / image.rows;
        // The empty cv::Size makes resize work out the target from the two factors. Source and
        // destination are the same Mat, but as the size differs the result goes into a new buffer,
        // which image then refers to.
        cv::resize(image, image, cv::Size(), factor, factor, cv::INTER_AREA);
    }
}

// The frame and the intermediate results of one analysis, made once.
struct analysis_data {
    cv::Mat picture;
    std::unique_ptr<owned_frame> frame;
    cv::Mat converted; // frame_to_bgr of the frame
    cv::Mat shrunk;    // the analysis image detect_faces is given
    letterbox box{};
    // Has to stay alive and unresized as long as a tensor is built over it, because such a tensor
    // refers to these floats and does not copy them.
    std::vector<float> tensor_buffer;
    std::vector<Ort::Value> outputs; // of one Run on that buffer
};

// Runs the whole chain once, each step fed by the one before, and hands out the same object from
// then on. Every case calls this before its timed loop, so the cost of the setup falls outside the
// measurement whichever case comes first. The references it returns stay valid until the program
// ends.
analysis_data &shared_analysis() {
    static std::unique_ptr<analysis_data> data;
    if (!data) {
        filter_instance &instance = shared_instance();
        data = std::make_unique<analysis_data>();
        data->frame = std::make_unique<owned_frame>(VIDEO_FORMAT_I420, analysis_width, analysis_height);
        data->picture = test_picture(analysis_width, analysis_height);
        data->frame->load(data->picture);
        data->converted = frame_to_bgr(data->frame->frame());
        // Shrinks a copy, because the shrink case needs the full-size image as its starting point.
        data->shrunk = data->converted.clone();
        shrink(data->shrunk, setting_default<int32_t>(setting::analysis_height));
        // The letterbox belongs to the shrunk size, not to 1920x1080. Tensor fill and decoding
        // must both get this box together with shrunk's columns and rows, or the decoded boxes
        // would not fit the image.
        data->box = detector::letterbox_for(data->shrunk.cols, data->shrunk.rows);
        data->tensor_buffer = detector::input_planes(data->shrunk, data->box);
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
        const Ort::Value input = Ort::Value::CreateTensor<float>(
            memory, data->tensor_buffer.data(), data->tensor_buffer.size(), shape.data(), shape.size());
        const char *input_names[] = {instance.input_name.c_str()};
        const char *output_names[] = {instance.output_name.c_str()};
        // No output values are passed in, so ONNX Runtime allocates them itself. They do not
        // depend on the local input tensor, which is gone after this block, and the decode case
        // can read them for the rest of the run.
        data->outputs =
            instance.session->Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
    }
    return *data;
}

// Times Run alone on a filled tensor. The names of input and output 0 come from the session
// itself, so a model may name them as it likes, but it must accept one float input of 1 x 3 x
// model_side x model_side. Names, tensor and warm-up are all done before the loop starts.
void run_input(benchmark::State &state, Ort::Session &session, const std::vector<float> &buffer) {
    Ort::AllocatorWithDefaultOptions allocator;
    // The allocated name is a temporary that frees its memory at the end of the statement; the
    // std::string keeps a copy for the pointer arrays below.
    const std::string input_name = session.GetInputNameAllocated(0, allocator).get();
    const std::string output_name = session.GetOutputNameAllocated(0, allocator).get();
    const char *input_names[] = {input_name.c_str()};
    const char *output_names[] = {output_name.c_str()};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
    // CreateTensor wants a pointer to non-const floats, and the caller's buffer is const and
    // shared between cases, so the tensor is laid over a private copy.
    std::vector<float> input_buffer = buffer;
    const Ort::Value input = Ort::Value::CreateTensor<float>(memory, input_buffer.data(), input_buffer.size(),
                                                             shape.data(), shape.size());
    // The first runs of a session are slower (allocations, kernel selection); they do not count.
    static std::set<const Ort::Session *> warmed;
    // The library calls a case several times, to find the iteration count and for each repetition,
    // but insert reports true only the first time it sees this session, so the two extra runs
    // happen once per session. The address can serve as the key because the sessions passed in
    // live until the program ends and no address is used again.
    if (warmed.insert(&session).second)
        for (int i = 0; i < 2; ++i)
            session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
    std::vector<int64_t> output_shape;
    // Starts after the warm-up, so the pages a session maps in its first runs are not charged to
    // the case.
    const fault_counter faults;
    for (auto _ : state) {
        // The outputs are destroyed at the end of each iteration, so releasing them is part of the
        // measured time, as is allocating them.
        std::vector<Ort::Value> outputs =
            session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
        benchmark::DoNotOptimize(outputs.data());
        // Read from a real output, so the label shows actual dimensions even where the model
        // declares a dynamic one. The test makes this a one-time cost within the loop.
        if (output_shape.empty())
            output_shape = outputs.at(0).GetTensorTypeAndShapeInfo().GetShape();
    }
    faults.report(state);
    std::string shape_text;
    // Joins the dimensions with an x before each one but the first: {1, 300, 6} becomes "1x300x6".
    for (const int64_t d : output_shape) {
        if (!shape_text.empty())
            shape_text += 'x';
        shape_text += std::to_string(d);
    }
    state.SetLabel("output " + shape_text);
}

// One session per model file for the whole run, opened with the loader's options.
Ort::Session &cached_session(const std::filesystem::path &path) {
    // main creates the shared instance before this map exists, so at exit the map and its sessions
    // are destroyed first, while the instance with the ort_env they were opened in is still there.
    // Reversing that order would leave sessions without their environment.
    static std::map<std::filesystem::path, std::unique_ptr<Ort::Session>> sessions;
    // A new path gets an empty slot. If open_session throws, the slot stays empty and the next
    // call for that path tries again.
    auto &slot = sessions[path];
    if (!slot)
        slot = open_session(shared_instance().ort_env, path);
    return *slot;
}

} // namespace

// Nothing is measured here: the lambdas are stored and called later, from RunSpecifiedBenchmarks
// in main. They capture nothing and fetch the shared data themselves, so a benchmark filter can
// pick any one of them without the others having run.
void register_analysis_benchmarks(const run_options &options) {
    const double t = options.analysis_min_time;
    const int reps = options.repetitions;

    configure(benchmark::RegisterBenchmark("analysis/1_convert",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               const fault_counter faults;
                                               for (auto _ : state) {
                                                   // The image goes out of scope in every iteration, so
                                                   // memory that frame_to_bgr allocates for it counts
                                                   // in the time and in the page faults.
                                                   cv::Mat image = frame_to_bgr(data.frame->frame());
                                                   benchmark::DoNotOptimize(image.data);
                                               }
                                               faults.report(state);
                                           }),
              t, reps);

    configure(benchmark::RegisterBenchmark("analysis/2_shrink",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               const fault_counter faults;
                                               for (auto _ : state) {
                                                   state.PauseTiming();
                                                   // shrink replaces its argument, and shrinking an
                                                   // already small image does nothing, so every
                                                   // iteration needs a full-size one. The timer is
                                                   // stopped for the clone, but the fault counter is
                                                   // not: the page figure of this case includes the
                                                   // clone's pages.
                                                   cv::Mat image = data.converted.clone();
                                                   state.ResumeTiming();
                                                   shrink(image,
                                                          setting_default<int32_t>(setting::analysis_height));
                                                   benchmark::DoNotOptimize(image.data);
                                               }
                                               faults.report(state);
                                           }),
              t, reps);

    configure(benchmark::RegisterBenchmark(
                  "analysis/3_letterbox_tensor",
                  [](benchmark::State &state) {
                      analysis_data &data = shared_analysis();
                      const fault_counter faults;
                      for (auto _ : state) {
                          const letterbox box = detector::letterbox_for(data.shrunk.cols, data.shrunk.rows);
                          std::vector<float> buffer = detector::input_planes(data.shrunk, box);
                          const Ort::MemoryInfo memory =
                              Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
                          const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
                          // Wraps the buffer without copying it, so nearly all the time of this
                          // case lies in input_planes. The buffer is declared before the tensor
                          // and therefore outlives it.
                          const Ort::Value input = Ort::Value::CreateTensor<float>(
                              memory, buffer.data(), buffer.size(), shape.data(), shape.size());
                          benchmark::DoNotOptimize(buffer.data());
                      }
                      faults.report(state);
                  }),
              t, reps);

    configure(benchmark::RegisterBenchmark("analysis/4_run",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               run_input(state, *shared_instance().session,
                                                         data.tensor_buffer);
                                           }),
              t, reps);

    configure(benchmark::RegisterBenchmark("analysis/5_decode",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               const filter_instance &instance = shared_instance();
                                               float max_confidence = 0.0f;
                                               size_t found = 0;
                                               const fault_counter faults;
                                               for (auto _ : state) {
                                                   // Decodes the same stored output each time, so no
                                                   // Run is included. The count kept in found is that
                                                   // of the last iteration.
                                                   face_list faces = detector::decode_rows(
                                                       data.outputs.at(0), data.box, data.shrunk.cols,
                                                       data.shrunk.rows, instance.threshold, max_confidence);
                                                   found = faces.size();
                                                   benchmark::DoNotOptimize(faces.data());
                                               }
                                               faults.report(state);
                                               state.counters["faces"] = static_cast<double>(found);
                                           }),
              t, reps);

    // The real detect_faces: letterbox, tensor, Run and decoding in one call.
    configure(benchmark::RegisterBenchmark("analysis/detect_faces",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               filter_instance &instance = shared_instance();
                                               size_t found = 0;
                                               const fault_counter faults;
                                               for (auto _ : state) {
                                                   float max_confidence = 0.0f;
                                                   // Starts from the shrunk image, so this time
                                                   // compares with cases 3, 4 and 5 added up, not with
                                                   // the conversion or the shrink.
                                                   face_list faces = detect_faces(
                                                       {*instance.session, instance.input_name,
                                                        instance.output_name, instance.threshold},
                                                       data.shrunk, max_confidence, Ort::RunOptions{nullptr});
                                                   found = faces.size();
                                                   benchmark::DoNotOptimize(faces.data());
                                               }
                                               faults.report(state);
                                               state.counters["faces"] = static_cast<double>(found);
                                           }),
              t, reps);

    // A whole due frame through the filter: the analysis step, then the blur of what it found.
    configure(benchmark::RegisterBenchmark(
                  "analysis/due_frame",
                  [](benchmark::State &state) {
                      analysis_data &data = shared_analysis();
                      filter_instance &instance = shared_instance();
                      // The instance is shared between cases, so its settings are put back to the
                      // defaults here and not taken as an earlier case left them.
                      apply_settings(instance, setting_default<double>(setting::blur_strength), false);
                      obs_source_frame &frame = data.frame->frame();
                      const fault_counter faults;
                      for (auto _ : state) {
                          // A blurred face is not found again: every call
                          // gets the unblurred picture.
                          state.PauseTiming();
                          data.frame->restore();
                          // The frame carries the same timestamp in every iteration. A due time of
                          // 0 lies before it, so the filter analyses again and does not wait for
                          // its next interval.
                          instance.next_analysis_ts.store(0);
                          state.ResumeTiming();
                          obs_source_frame *out = filter_video(&instance, &frame);
                          benchmark::DoNotOptimize(out);
                      }
                      faults.report(state);
                      state.counters["faces"] = static_cast<double>(instance.faces.size());
                      // faces[0] may only be read when there is one. The values are those of the
                      // last iteration.
                      if (!instance.faces.empty()) {
                          state.counters["face0_width"] = instance.faces[0].width;
                          state.counters["face0_height"] = instance.faces[0].height;
                      }
                      // A pass that skipped the analysis would be much faster and still give a
                      // plausible figure, so the case is reported as an error when the last
                      // detection does not carry this frame's timestamp.
                      if (instance.last_detection_ts != frame.timestamp)
                          state.SkipWithError("the frame pass did not analyse");
                      data.frame->restore(); // for the other cases
                  }),
              t, reps);
}

void register_run_benchmarks(const run_options &options) {
    struct model {
        const char *name;
        std::filesystem::path path;
    };
    const model models[] = {{"run/default_face_model", options.default_model},
                            {"run/yolo26n_640_untrained", options.yolo26n_model}};
    for (const model &m : models) {
        // yolo26n_model stays empty unless --yolo26n is given; its case is then not registered at
        // all.
        if (m.path.empty())
            continue;
        // The lambda runs after this function has returned and models is gone, so it captures a
        // path of its own.
        const std::filesystem::path path = m.path;
        configure(benchmark::RegisterBenchmark(m.name,
                                               [path](benchmark::State &state) {
                                                   analysis_data &data = shared_analysis();
                                                   // Both models get the same input floats, so their
                                                   // times can be compared. The default model is opened
                                                   // here a second time, apart from the session inside
                                                   // the filter instance, and so has its own warm-up.
                                                   run_input(state, cached_session(path), data.tensor_buffer);
                                               }),
                  options.analysis_min_time, options.repetitions);
    }
}

} // namespace nebulix::bench

// One analysis step of the frame pass at 1920x1080 I420 with the default settings, stage by stage,
// and Run alone for each model at hand.
//
// The stages are timed one by one on the same data the real pass would hand on: conversion to the
// analysis image (frame_to_bgr, the filter's own), the shrink to the analysis height (INTER_AREA,
// as the frame pass does it), letterbox and tensor fill, Run, and decoding of the model's rows.
// Letterbox, tensor fill and decoding are private to detect_faces, so they are rebuilt here step
// for step from its source; detect_faces itself and a whole due frame through filter_video are
// timed next to them, so the sum of the stages can be checked against the real thing.
#include "bench_registry.hpp"

#include "detector/detect_faces.hpp"
#include "filter_callbacks.hpp"
#include "filter_instance.hpp"
#include "frame/frame_to_bgr.hpp"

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

constexpr int analysis_width = 1920;
constexpr int analysis_height = 1080;
constexpr int model_side = 640;
constexpr size_t plane_size = static_cast<size_t>(model_side) * model_side;

// As detect_faces computes it.
struct letterbox {
    float scale;
    int width;
    int height;
    int offset_x;
    int offset_y;
};

letterbox letterbox_for(int image_width, int image_height) {
    const auto side = static_cast<float>(model_side);
    letterbox box{};
    box.scale = std::min(side / static_cast<float>(image_height), side / static_cast<float>(image_width));
    box.width = static_cast<int>(std::lround(static_cast<float>(image_width) * box.scale));
    box.height = static_cast<int>(std::lround(static_cast<float>(image_height) * box.scale));
    box.offset_x = (model_side - box.width) / 2;
    box.offset_y = (model_side - box.height) / 2;
    return box;
}

// The canvas, the resize into it, BGR to RGB, scaling to 0..1 and the planar copy, as detect_faces
// does them.
std::vector<float> input_planes(const cv::Mat &image, const letterbox &box) {
    cv::Mat canvas(model_side, model_side, CV_8UC3, cv::Scalar(114, 114, 114));
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(box.width, box.height), 0, 0, cv::INTER_LINEAR);
    scaled.copyTo(canvas(cv::Rect(box.offset_x, box.offset_y, box.width, box.height)));
    cv::Mat rgb;
    cv::cvtColor(canvas, rgb, cv::COLOR_BGR2RGB);
    cv::Mat unit;
    rgb.convertTo(unit, CV_32F, 1.0 / 255.0);
    std::vector<cv::Mat> planes;
    cv::split(unit, planes);
    std::vector<float> buffer(3 * plane_size, 0.0f);
    for (size_t p = 0; p < 3; ++p) {
        const auto *plane = planes[p].ptr<float>();
        std::copy(plane, plane + plane_size, buffer.begin() + static_cast<std::ptrdiff_t>(p * plane_size));
    }
    return buffer;
}

// The shrink of the frame pass: the factor analysis_height / rows on both axes, area interpolation.
void shrink(cv::Mat &image, int height) {
    if (height > 0 && image.rows > height) {
        const double factor = static_cast<double>(height) / image.rows;
        cv::resize(image, image, cv::Size(), factor, factor, cv::INTER_AREA);
    }
}

// The decoding of detect_faces: shape queries, then every row filtered and mapped back.
face_list decode(const Ort::Value &output, const letterbox &box, int width, int height, float threshold,
                 float &max_confidence) {
    face_list faces;
    const Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    const float *data = output.GetTensorData<float>();
    benchmark::DoNotOptimize(info.GetElementCount());
    if (dims.size() != 3 || dims[0] != 1 || dims[1] <= 0 || dims[2] < 6)
        throw std::runtime_error("unexpected output shape");
    const auto rows = static_cast<size_t>(dims[1]);
    const auto row_values = static_cast<size_t>(dims[2]);
    const auto offset_x = static_cast<float>(box.offset_x);
    const auto offset_y = static_cast<float>(box.offset_y);
    const auto pixel = [](float mapped, int limit) {
        return static_cast<int32_t>(std::clamp(mapped, 0.0f, static_cast<float>(limit)));
    };
    max_confidence = 0.0f;
    for (size_t i = 0; i < rows; ++i) {
        const float *row = data + i * row_values;
        const float confidence = row[4];
        if (std::isfinite(confidence) && confidence > max_confidence)
            max_confidence = confidence;
        if (!std::isfinite(confidence) || confidence < threshold)
            continue;
        if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || !std::isfinite(row[2]) ||
            !std::isfinite(row[3]))
            continue;
        const int32_t left = pixel(std::floor((row[0] - offset_x) / box.scale), width);
        const int32_t top = pixel(std::floor((row[1] - offset_y) / box.scale), height);
        const int32_t right = pixel(std::ceil((row[2] - offset_x) / box.scale), width);
        const int32_t bottom = pixel(std::ceil((row[3] - offset_y) / box.scale), height);
        if (right - left >= 4 && bottom - top >= 4)
            faces.push_back({left, top, right - left, bottom - top, confidence});
    }
    return faces;
}

// The frame and the intermediate results of one analysis, made once.
struct analysis_data {
    cv::Mat picture;
    std::unique_ptr<owned_frame> frame;
    cv::Mat converted; // frame_to_bgr of the frame
    cv::Mat shrunk;    // the analysis image detect_faces is given
    letterbox box{};
    std::vector<float> tensor_buffer;
    std::vector<Ort::Value> outputs; // of one Run on that buffer
};

analysis_data &shared_analysis() {
    static std::unique_ptr<analysis_data> data;
    if (!data) {
        filter_instance &instance = shared_instance();
        data = std::make_unique<analysis_data>();
        data->frame = std::make_unique<owned_frame>(VIDEO_FORMAT_I420, analysis_width, analysis_height);
        data->picture = test_picture(analysis_width, analysis_height);
        data->frame->load(data->picture);
        data->converted = frame_to_bgr(data->frame->frame());
        data->shrunk = data->converted.clone();
        shrink(data->shrunk, defaults::analysis_height);
        data->box = letterbox_for(data->shrunk.cols, data->shrunk.rows);
        data->tensor_buffer = input_planes(data->shrunk, data->box);
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
        const Ort::Value input = Ort::Value::CreateTensor<float>(
            memory, data->tensor_buffer.data(), data->tensor_buffer.size(), shape.data(), shape.size());
        const char *input_names[] = {instance.input_name.c_str()};
        const char *output_names[] = {instance.output_name.c_str()};
        data->outputs =
            instance.session->Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
    }
    return *data;
}

void run_input(benchmark::State &state, Ort::Session &session, const std::vector<float> &buffer) {
    Ort::AllocatorWithDefaultOptions allocator;
    const std::string input_name = session.GetInputNameAllocated(0, allocator).get();
    const std::string output_name = session.GetOutputNameAllocated(0, allocator).get();
    const char *input_names[] = {input_name.c_str()};
    const char *output_names[] = {output_name.c_str()};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
    std::vector<float> input_buffer = buffer;
    const Ort::Value input = Ort::Value::CreateTensor<float>(memory, input_buffer.data(), input_buffer.size(),
                                                             shape.data(), shape.size());
    // The first runs of a session are slower (allocations, kernel selection); they do not count.
    static std::set<const Ort::Session *> warmed;
    if (warmed.insert(&session).second)
        for (int i = 0; i < 2; ++i)
            session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
    std::vector<int64_t> output_shape;
    for (auto _ : state) {
        std::vector<Ort::Value> outputs =
            session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
        benchmark::DoNotOptimize(outputs.data());
        if (output_shape.empty())
            output_shape = outputs.at(0).GetTensorTypeAndShapeInfo().GetShape();
    }
    std::string shape_text;
    for (const int64_t d : output_shape) {
        if (!shape_text.empty())
            shape_text += 'x';
        shape_text += std::to_string(d);
    }
    state.SetLabel("output " + shape_text);
}

// One session per model file for the whole run, opened with the loader's options.
Ort::Session &cached_session(const std::filesystem::path &path) {
    static std::map<std::filesystem::path, std::unique_ptr<Ort::Session>> sessions;
    auto &slot = sessions[path];
    if (!slot)
        slot = open_session(shared_instance().ort_env, path);
    return *slot;
}

} // namespace

void register_analysis_benchmarks(const run_options &options) {
    const double t = options.analysis_min_time;
    const int reps = options.repetitions;

    configure(benchmark::RegisterBenchmark("analysis/1_convert",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               for (auto _ : state) {
                                                   cv::Mat image = frame_to_bgr(data.frame->frame());
                                                   benchmark::DoNotOptimize(image.data);
                                               }
                                           }),
              t, reps);

    configure(benchmark::RegisterBenchmark("analysis/2_shrink",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               for (auto _ : state) {
                                                   state.PauseTiming();
                                                   cv::Mat image = data.converted.clone();
                                                   state.ResumeTiming();
                                                   shrink(image, defaults::analysis_height);
                                                   benchmark::DoNotOptimize(image.data);
                                               }
                                           }),
              t, reps);

    configure(benchmark::RegisterBenchmark(
                  "analysis/3_letterbox_tensor",
                  [](benchmark::State &state) {
                      analysis_data &data = shared_analysis();
                      for (auto _ : state) {
                          const letterbox box = letterbox_for(data.shrunk.cols, data.shrunk.rows);
                          std::vector<float> buffer = input_planes(data.shrunk, box);
                          const Ort::MemoryInfo memory =
                              Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
                          const std::array<int64_t, 4> shape{1, 3, model_side, model_side};
                          const Ort::Value input = Ort::Value::CreateTensor<float>(
                              memory, buffer.data(), buffer.size(), shape.data(), shape.size());
                          benchmark::DoNotOptimize(buffer.data());
                      }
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
                                               for (auto _ : state) {
                                                   face_list faces = decode(
                                                       data.outputs.at(0), data.box, data.shrunk.cols,
                                                       data.shrunk.rows, instance.threshold, max_confidence);
                                                   found = faces.size();
                                                   benchmark::DoNotOptimize(faces.data());
                                               }
                                               state.counters["faces"] = static_cast<double>(found);
                                           }),
              t, reps);

    // The real detect_faces: letterbox, tensor, Run and decoding in one call.
    configure(benchmark::RegisterBenchmark("analysis/detect_faces",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               filter_instance &instance = shared_instance();
                                               size_t found = 0;
                                               for (auto _ : state) {
                                                   face_list faces = detect_faces(instance, data.shrunk);
                                                   found = faces.size();
                                                   benchmark::DoNotOptimize(faces.data());
                                               }
                                               state.counters["faces"] = static_cast<double>(found);
                                           }),
              t, reps);

    // A whole due frame through the filter: the analysis step, then the blur of what it found.
    configure(benchmark::RegisterBenchmark("analysis/due_frame",
                                           [](benchmark::State &state) {
                                               analysis_data &data = shared_analysis();
                                               filter_instance &instance = shared_instance();
                                               apply_settings(instance, defaults::blur_strength, false);
                                               obs_source_frame &frame = data.frame->frame();
                                               for (auto _ : state) {
                                                   // A blurred face is not found again: every call
                                                   // gets the unblurred picture.
                                                   state.PauseTiming();
                                                   data.frame->restore();
                                                   instance.next_analysis_ts.store(0);
                                                   state.ResumeTiming();
                                                   obs_source_frame *out = filter_video(&instance, &frame);
                                                   benchmark::DoNotOptimize(out);
                                               }
                                               state.counters["faces"] =
                                                   static_cast<double>(instance.faces.size());
                                               if (!instance.faces.empty()) {
                                                   state.counters["face0_width"] = instance.faces[0].width;
                                                   state.counters["face0_height"] = instance.faces[0].height;
                                               }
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
        if (m.path.empty())
            continue;
        const std::filesystem::path path = m.path;
        configure(benchmark::RegisterBenchmark(m.name,
                                               [path](benchmark::State &state) {
                                                   analysis_data &data = shared_analysis();
                                                   run_input(state, cached_session(path), data.tensor_buffer);
                                               }),
                  options.analysis_min_time, options.repetitions);
    }
}

} // namespace nebulix::bench

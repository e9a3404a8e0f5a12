/*
 * Carries a whole run from options to report: it picks the model, reads the first frame to learn
 * the size, opens the output, loads the filter, then loops over the frames. Each frame is copied
 * into planes lent to the filter, and hand_on writes whatever the filter gives back, which may be
 * an earlier frame. After the input ends, the filter is drained before the output is closed. Setup
 * problems are thrown as tool_error before the loop starts.
 */
#include "runner/run.hpp"

#include "runner/filter_host.hpp"
#include "runner/frame_planes.hpp"
#include "runner/media.hpp"
#include "runner/model_root.hpp"
#include "runner/progress.hpp"
#include "runner/tool_error.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

namespace nebulix::tools {
namespace fs = std::filesystem;

namespace {

fs::path chosen_model(const runner_options &options) {
    if (!options.model.empty())
        return options.model;
    fs::path model = default_model_path();
    if (model.empty())
        throw tool_error("the default model .deps/models/yolo26n-face.onnx was not found: run scripts/setup "
                         "or give --model FILE");
    return model;
}

bool same_file(const fs::path &a, const fs::path &b) {
    // The output often does not exist yet, so existence is tested first. Comparing the files
    // rather than the path text also catches links and different spellings; a filesystem error
    // counts as not the same.
    std::error_code error;
    return fs::exists(b, error) && fs::equivalent(a, b, error);
}

uint64_t timestamp_ns(size_t index, double fps) {
    // Computed from the index rather than by adding up a rounded step, so errors do not build up:
    // at 30 fps, frame 1 is at 33333333 ns and frame 3 at exactly 100000000.
    return static_cast<uint64_t>(std::llround(static_cast<double>(index) * 1e9 / fps));
}

} // namespace

run_report run(const runner_options &options) {
    const fs::path model_path = chosen_model(options);
    media_input input(options.input);
    std::optional<cv::Mat> image = input.next();
    if (!image)
        throw tool_error("no frames in " + options.input.string());

    run_report report;
    report.input = options.input;
    report.output =
        options.output.empty() ? default_output_path(options.input, input.is_image()) : options.output;
    report.format = video_format_name(options.format);
    report.width = image->cols;
    report.height = image->rows;
    report.fps = input.fps();
    report.image = input.is_image();
    // Must come before media_output is constructed on this path, while the input is still
    // untouched.
    if (same_file(options.input, report.output))
        throw tool_error("the output would overwrite the input: " + report.output.string());
    media_output output(report.output, input.is_image(), image->size(), input.fps());

    const model_root root(model_path);
    report.model = root.model();
    const settings_ptr settings = default_settings();
    apply_settings(options, settings.get());
    filter_host filter(settings.get());
    if (!filter.model_loaded())
        throw tool_error("the model could not be loaded: " + filter.status_text() + " (" +
                         model_path.string() + ")");
    // Baseline for the comparison at the end: any other status text by then counts as failed
    // analyses.
    const std::string loaded_status = filter.status_text();

    // Frames the lookahead mode keeps stay untouched until it hands them on, so each frame has
    // planes of its own until then; the worker analyses while this thread decodes and encodes.
    std::vector<std::unique_ptr<frame_planes>> pool;
    // These pointers, like those in lent, do not own the planes; pool does, and its unique_ptrs
    // keep the addresses stable as it grows.
    std::vector<frame_planes *> unused;
    std::map<const obs_source_frame *, frame_planes *> lent;
    const auto hand_on = [&](const frame_outcome &outcome) {
        if (!outcome.out)
            return;
        // The planes go back to unused only after the write, because the next load overwrites
        // them.
        frame_planes *planes = lent.at(outcome.out);
        output.write(planes->to_bgr());
        report.faces_blurred += outcome.faces_blurred;
        lent.erase(outcome.out);
        unused.push_back(planes);
    };

    const auto start = std::chrono::steady_clock::now();
    progress_bar progress(input.frame_count());
    for (; image; image = input.next()) {
        // The pool grows only while all planes are lent out: a filter that holds back 3 frames
        // makes it settle at 4.
        if (unused.empty()) {
            pool.push_back(std::make_unique<frame_planes>(options.format, image->cols, image->rows));
            unused.push_back(pool.back().get());
        }
        frame_planes *planes = unused.back();
        unused.pop_back();
        planes->load(*image);
        planes->frame().timestamp = timestamp_ns(report.frames, input.fps());
        lent[&planes->frame()] = planes;
        const frame_outcome outcome = filter.process(planes->frame());
        hand_on(outcome);

        report.frame_ms.push_back(outcome.milliseconds);
        report.analyses += outcome.analysed ? 1 : 0;
        ++report.frames;
        progress.update(static_cast<long long>(report.frames));
    }
    // Frames still held come out one per call until out is null. Their time is not added to
    // frame_ms, which keeps one entry per input frame.
    for (frame_outcome outcome = filter.drain(); outcome.out; outcome = filter.drain())
        hand_on(outcome);
    output.close();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.status_text = filter.status_text();
    report.analyses_failed = report.status_text != loaded_status;
    return report;
}

} // namespace nebulix::tools

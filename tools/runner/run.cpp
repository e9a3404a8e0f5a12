#include "runner/run.hpp"

#include "runner/filter_host.hpp"
#include "runner/frame_planes.hpp"
#include "runner/media.hpp"
#include "runner/model_root.hpp"
#include "runner/progress.hpp"
#include "runner/tool_error.hpp"

#include <cmath>
#include <cstdint>
#include <system_error>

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
    std::error_code error;
    return fs::exists(b, error) && fs::equivalent(a, b, error);
}

uint64_t timestamp_ns(size_t index, double fps) {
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
    const std::string loaded_status = filter.status_text();

    frame_planes planes(options.format, image->cols, image->rows);
    progress_bar progress(input.frame_count());
    for (; image; image = input.next()) {
        planes.load(*image);
        planes.frame().timestamp = timestamp_ns(report.frames, input.fps());
        const frame_outcome outcome = filter.process(planes.frame());
        output.write(planes.to_bgr());

        report.frame_ms.push_back(outcome.milliseconds);
        report.analyses += outcome.analysed ? 1 : 0;
        report.faces_blurred += outcome.faces_blurred;
        ++report.frames;
        progress.update(static_cast<long long>(report.frames));
    }
    output.close();
    report.status_text = filter.status_text();
    report.analyses_failed = report.status_text != loaded_status;
    return report;
}

} // namespace nebulix::tools

/*
 * Prepares what the files of a run share and sends each file to the image or video path. The
 * context settles the model and settings when it is built; filters and reports are then made from
 * it on demand. The boxes record is opened in a separate step, which has to come before
 * make_filter for the filter's plans to be recorded.
 */
#include "runner/run.hpp"

#include "runner/boxes_record.hpp"
#include "runner/media_files.hpp"
#include "runner/model_path.hpp"
#include "runner/tool_error.hpp"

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

} // namespace

// Keeps a reference to the options, so they must outlive the context. The model is checked before
// the settings are created, following the members' declaration order.
run_context::run_context(const runner_options &options)
    : options_(options), model_(checked_model(chosen_model(options))), settings_(default_settings()) {
    apply_settings(options, settings_.get());
}

// Defined here because destroying boxes_ needs the complete boxes_record type, which the header
// only declares.
run_context::~run_context() = default;

void run_context::open_boxes_record() {
    if (!options_.boxes.empty())
        boxes_ = std::make_unique<boxes_record>(options_.boxes);
}

std::unique_ptr<filter_host> run_context::make_filter() const {
    auto filter = std::make_unique<filter_host>(settings_.get(), model_);
    if (!filter->model_loaded())
        throw tool_error("the model could not be loaded: " + filter->status_text() + " (" + model().string() +
                         ")");
    // The callback holds a bare pointer to the record, so the context must outlive the filter.
    if (boxes_record *boxes = boxes_.get())
        filter->on_plan([boxes](const obs_source_frame &frame, const frame_plan &plan) {
            boxes->note_plan(frame, plan);
        });
    return filter;
}

run_report run_context::start_report(const fs::path &input, const fs::path &output) const {
    run_report report;
    report.input = input;
    report.output = output;
    report.model = model();
    report.settings = settings_text(settings_.get());
    const char *base =
        options_.filter_defaults ? "the filter's own defaults" : "the runner's privacy defaults";
    // Gives, for example, "... (the runner's privacy defaults with the options given)" when at
    // least one setting was on the command line.
    report.settings +=
        std::string(" (") + base + (options_.settings.empty() ? ")" : " with the options given)");
    report.overlap = options_.overlap;
    return report;
}

run_report run_file(const run_context &context, const fs::path &input, const fs::path &output) {
    check_input_file(input);
    if (kind_of(input) == media_kind::image)
        return run_image(context, input, output);
    return run_video(context, input, output);
}

} // namespace nebulix::tools

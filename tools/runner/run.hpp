// One run of nebulix-blur over one file: every frame of the input through the filter, into the
// output.
#pragma once

#include "runner/filter_host.hpp"
#include "runner/options.hpp"
#include "runner/summary.hpp"

#include <filesystem>
#include <memory>

namespace nebulix::tools {

class boxes_record;

// What every file of a run shares: the options, the model, the settings and the boxes record.
class run_context {
  public:
    // Throws tool_error for a missing model or a boxes record that cannot be written.
    explicit run_context(const runner_options &options);
    ~run_context();
    run_context(const run_context &) = delete;
    run_context &operator=(const run_context &) = delete;

    const runner_options &options() const { return options_; }
    obs_data_t *settings() const { return settings_.get(); }
    const std::filesystem::path &model() const { return model_; }
    // The boxes record, opened once the outputs are known to be writable (--boxes).
    void open_boxes_record();
    boxes_record *boxes() const { return boxes_.get(); }
    // A filter instance with the run's settings, noting each frame's boxes into the boxes record when
    // there is one; throws tool_error when the model does not load.
    std::unique_ptr<filter_host> make_filter() const;
    // Fills what every report names: input, output, model, settings.
    run_report start_report(const std::filesystem::path &input, const std::filesystem::path &output) const;

  private:
    const runner_options &options_;
    std::filesystem::path model_;
    settings_ptr settings_;
    std::unique_ptr<boxes_record> boxes_;
};

// The file at `input` into `output` (a video or an image, by the input's type). Throws
// tool_error for a missing or unreadable input, an unwritable output, or a model that does not
// load. Analyses that fail while running, and a damaged input read up to the damage, are
// reported in the result.
run_report run_file(const run_context &context, const std::filesystem::path &input,
                    const std::filesystem::path &output);

run_report run_image(const run_context &context, const std::filesystem::path &input,
                     const std::filesystem::path &output);
run_report run_video(const run_context &context, const std::filesystem::path &input,
                     const std::filesystem::path &output);

} // namespace nebulix::tools

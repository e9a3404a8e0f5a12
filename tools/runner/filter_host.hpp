// The filter driven through its own host callbacks, as OBS drives it: filter_create, filter_update
// with a libobs settings object, filter_video per frame, filter_destroy.
#pragma once

#include <obs-module.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct filter_instance;
struct frame_plan;
class threaded_passes;

namespace nebulix::tools {

struct settings_deleter {
    void operator()(obs_data_t *settings) const { obs_data_release(settings); }
};
using settings_ptr = std::unique_ptr<obs_data_t, settings_deleter>;

// A new settings object holding the filter's own defaults (filter_defaults).
settings_ptr default_settings();

// What one filter_video call did.
struct frame_outcome {
    obs_source_frame *out = nullptr; // what filter_video handed on: this frame, an older one or none
    double milliseconds = 0.0;       // time inside filter_video
    bool analysed = false;           // an analysis was due on this frame
    size_t faces_blurred = 0;        // faces blurred on the frame handed on
};

class filter_host {
  public:
    // filter_create with the model at `model` as its only place, then filter_update with the
    // settings. Throws tool_error when no instance can be created.
    // In the lookahead mode a frame that reaches the longest delay waits for its analysis: a file
    // is not live, so it gets every frame covered however slow the analysis is.
    filter_host(obs_data_t *settings, const std::filesystem::path &model);
    ~filter_host();
    filter_host(const filter_host &) = delete;
    filter_host &operator=(const filter_host &) = delete;

    void update(obs_data_t *settings);
    frame_outcome process(obs_source_frame &frame);
    // After the last frame: the frames the lookahead mode still keeps, one per call, each covered
    // by an analysis (waiting for it); out is nullptr when none is left.
    frame_outcome drain();

    // Called with every frame's boxes and settings just before it is masked, on the thread that
    // masks it (the mask thread in the lookahead mode).
    void on_plan(std::function<void(const obs_source_frame &, const frame_plan &)> observer);

    bool model_loaded() const;
    std::string status_text() const;

  private:
    filter_instance *instance_ = nullptr;
    threaded_passes *draining_ = nullptr; // the instance's passes of the threaded modes, when one is set
    uint64_t frame_clock_ns_ = 0;         // a file run's clock: the timestamp of the frame handed in
};

} // namespace nebulix::tools

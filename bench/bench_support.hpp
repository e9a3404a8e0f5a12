// What the benchmarks share: host-like frames over planes of their own, held faces spread over a
// frame, a filter instance whose model goes through the filter's own loader, sessions opened with
// the loader's options, and the process's resident memory.
#pragma once

#include "base/face_box.hpp"
#include "runner/frame_planes.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct filter_instance;

namespace nebulix::bench {

// A frame with planes of its own, laid out as a media source delivers them (the runner's frame
// planes). The planes hold a picture (a photograph when one is found, else a pattern).
class owned_frame {
  public:
    owned_frame(video_format format, int width, int height);

    // Writes the BGR image (of the frame's size) into the planes and keeps it.
    void load(const cv::Mat &bgr);
    // Puts the planes back as load() left them (the blur changes them in place).
    void restore();
    obs_source_frame &frame() { return planes_.frame(); }

  private:
    tools::frame_planes planes_;
    cv::Mat picture_;
};

const char *format_name(video_format format);

// A BGR picture of the given size: a photograph with a face scaled over it when the system has
// one (see picture_source()), otherwise a smooth pattern with noise.
cv::Mat test_picture(int width, int height);
std::string picture_source();

// `count` faces of widths between 8 and 15 % of the frame width, 1.25 times as high, spread
// over the frame on a grid and kept inside it.
face_list held_faces(int frame_width, int frame_height, int count);

// The default model of the source tree, or the path in NEBULIX_BENCH_MODEL when that is set.
std::filesystem::path default_model_path();

// Quiet host log: keeps the lines of libobs's blog() away from the benchmark table. Error lines
// still reach stderr.
void quiet_host_log();

// A filter instance made by filter_create with the model in place; filter_destroy on release.
struct instance_deleter {
    void operator()(filter_instance *instance) const;
};
using instance_ptr = std::unique_ptr<filter_instance, instance_deleter>;
instance_ptr create_instance(const std::filesystem::path &model);

// Applies settings through filter_update: the defaults with the given strength and debug flag.
void apply_settings(filter_instance &instance, double blur_strength, bool debug);
// The filter's defaults with the given analysis mode.
void set_analysis_mode(filter_instance &instance, int mode);

// VmHWM and VmRSS of this process in KiB, from /proc/self/status.
struct resident_memory {
    long peak_kib = 0;
    long current_kib = 0;
};
resident_memory read_resident_memory();

// Minor page faults of this process so far (getrusage): fresh memory that the kernel had to map.
long minor_page_faults();

} // namespace nebulix::bench

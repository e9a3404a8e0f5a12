// A host video frame over planes of its own, filled from a BGR image and read back into one.
//
// Planes are laid out as a media source delivers them: each row padded to a 64-byte linesize,
// I420 as three planes, NV12 as luma and interleaved U,V, RGBA and BGRA as one packed plane.
// I420 and NV12 need an even size: an odd image is padded by one repeated row or column, which
// to_bgr() crops off again.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace nebulix::tools {

// "i420", "nv12", "rgba", "bgra" (lower case) to the host's format; nullopt for anything else.
std::optional<video_format> parse_video_format(std::string_view name);
const char *video_format_name(video_format format);

class frame_planes {
  public:
    // A frame that holds images of width x height (before any padding to an even size).
    frame_planes(video_format format, int width, int height);

    // Converts the image (BGR, 8-bit, of the size given above) into the planes.
    void load(const cv::Mat &bgr);
    // The planes converted back to a BGR image of the size given above.
    cv::Mat to_bgr() const;

    obs_source_frame &frame() { return frame_; }

  private:
    cv::Mat plane(size_t index, int rows, int cols, int type) const;

    video_format format_;
    int width_; // image size
    int height_;
    int frame_width_; // frame size, even for I420 and NV12
    int frame_height_;
    std::array<std::unique_ptr<uint8_t[]>, 3> storage_;
    obs_source_frame frame_{};
};

} // namespace nebulix::tools

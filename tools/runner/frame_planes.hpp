// A host video frame over planes of its own, filled from a BGR image and read back into one.
//
// Planes are laid out as a media source delivers them, in any format the filter handles (see
// pixels/pixel_format.hpp), each row padded to a 64-byte linesize. Subsampled formats need an even
// size: an odd image is padded by one repeated row or column, which to_bgr() crops off again.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nebulix::tools {

// The host's format name in lower case ("i420", "yuy2", "p010", ...) to the format; nullopt for
// anything else.
std::optional<video_format> parse_video_format(std::string_view name);
const char *video_format_name(video_format format);
// Every name parse_video_format takes, joined by the separator.
std::string video_format_names(std::string_view separator);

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
    video_format format_;
    int width_; // image size
    int height_;
    int frame_width_; // frame size, whole chroma samples for subsampled formats
    int frame_height_;
    std::array<std::unique_ptr<uint8_t[]>, 4> storage_;
    obs_source_frame frame_{};
};

} // namespace nebulix::tools

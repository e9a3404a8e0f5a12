// Decoded frames handed to the filter: in the decoder's own pixel format when the filter handles
// it, else converted to the nearest format it handles; each host frame points into the planes of
// its decoded frame, so the filter masks the very picture that is encoded afterwards.
#pragma once

#include "runner/av_handles.hpp"

#include <obs-module.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nebulix::tools {

// A decoded frame lent to the filter, with the host frame over its planes.
struct lent_frame {
    av_frame_ptr picture;
    obs_source_frame host{};
    uint64_t index = 0; // position in the file's frame order
    int64_t pts = 0;    // in the video stream's time base
};

class filter_frames {
  public:
    // The format frames reach the filter in: `wanted` when given (a conversion for every frame),
    // else the decoder's own when the filter handles it, else the nearest handled one. Throws
    // tool_error for a wanted format FFmpeg's frames cannot hold.
    filter_frames(AVPixelFormat decoded, std::optional<video_format> wanted);

    video_format format() const { return host_format_; }
    // "" when frames go over as decoded; else "yuv420p12le converted to i010" and the like.
    const std::string &conversion() const { return conversion_; }

    // The frame, converted when needed and made writable, lent with the given timestamp.
    std::unique_ptr<lent_frame> lend(av_frame_ptr frame, uint64_t index, int64_t pts, uint64_t timestamp_ns);

  private:
    AVPixelFormat target_ = AV_PIX_FMT_NONE;
    video_format host_format_ = VIDEO_FORMAT_NONE;
    bool convert_ = false;
    std::string conversion_;
    SwsContext *scaler_ = nullptr; // sws_getCachedContext's, freed with scaler_owner_
    sws_ptr scaler_owner_;
};

} // namespace nebulix::tools

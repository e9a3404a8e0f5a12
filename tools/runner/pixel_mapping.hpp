// FFmpeg's pixel formats against the host formats the filter handles, so that a decoded frame
// reaches the filter in its own format whenever it can.
#pragma once

#include <obs-module.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <optional>

namespace nebulix::tools {

// The host format with the same planes and samples; nullopt when there is none.
std::optional<video_format> host_format_of(AVPixelFormat format);
// The FFmpeg format of a host format; AV_PIX_FMT_NONE for the packed host layouts FFmpeg's
// frames do not have (AYUV, V210, R10L).
AVPixelFormat av_format_of(video_format format);
// For a format without a host twin: the handled one that loses the least in a conversion.
AVPixelFormat nearest_handled_format(AVPixelFormat format);
// Whether the format's samples cover the full range (the JPEG variants of YUV).
bool full_range_format(AVPixelFormat format);

} // namespace nebulix::tools

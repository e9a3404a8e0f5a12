/*
 * One table of format pairs answers lookups in both directions by a linear scan. Several FFmpeg
 * formats can share a host format, so the step to the host drops the full-range distinction, and
 * the way back skips the full-range variants to give a single answer. For a format missing from
 * the table, nearest_handled_format picks a conversion target from the same table, so
 * host_format_of accepts what it picks.
 */
#include "runner/pixel_mapping.hpp"

#include "pixels/host_formats.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <array>
#include <utility>
#include <vector>

namespace nebulix::tools {
namespace {

// The pairs: the host's formats in the layouts FFmpeg names the same way. The JPEG variants of
// YUV are the same planes with full-range samples.
const std::array<std::pair<AVPixelFormat, video_format>, 25> pairs{{
    {AV_PIX_FMT_YUV420P, VIDEO_FORMAT_I420},      {AV_PIX_FMT_YUVJ420P, VIDEO_FORMAT_I420},
    {AV_PIX_FMT_NV12, VIDEO_FORMAT_NV12},         {AV_PIX_FMT_YUV422P, VIDEO_FORMAT_I422},
    {AV_PIX_FMT_YUVJ422P, VIDEO_FORMAT_I422},     {AV_PIX_FMT_YUV444P, VIDEO_FORMAT_I444},
    {AV_PIX_FMT_YUVJ444P, VIDEO_FORMAT_I444},     {AV_PIX_FMT_YUYV422, VIDEO_FORMAT_YUY2},
    {AV_PIX_FMT_UYVY422, VIDEO_FORMAT_UYVY},      {AV_PIX_FMT_YVYU422, VIDEO_FORMAT_YVYU},
    {AV_PIX_FMT_RGBA, VIDEO_FORMAT_RGBA},         {AV_PIX_FMT_BGRA, VIDEO_FORMAT_BGRA},
    {AV_PIX_FMT_BGR0, VIDEO_FORMAT_BGRX},         {AV_PIX_FMT_GRAY8, VIDEO_FORMAT_Y800},
    {AV_PIX_FMT_BGR24, VIDEO_FORMAT_BGR3},        {AV_PIX_FMT_YUVA420P, VIDEO_FORMAT_I40A},
    {AV_PIX_FMT_YUVA422P, VIDEO_FORMAT_I42A},     {AV_PIX_FMT_YUVA444P, VIDEO_FORMAT_YUVA},
    {AV_PIX_FMT_YUV420P10LE, VIDEO_FORMAT_I010},  {AV_PIX_FMT_P010LE, VIDEO_FORMAT_P010},
    {AV_PIX_FMT_YUV422P10LE, VIDEO_FORMAT_I210},  {AV_PIX_FMT_YUV444P12LE, VIDEO_FORMAT_I412},
    {AV_PIX_FMT_YUVA444P12LE, VIDEO_FORMAT_YA2L}, {AV_PIX_FMT_P216LE, video_format_p216},
    {AV_PIX_FMT_P416LE, video_format_p416},
}};

} // namespace

std::optional<video_format> host_format_of(AVPixelFormat format) {
    for (const auto &[av, host] : pairs)
        if (av == format)
            return host;
    return std::nullopt;
}

AVPixelFormat av_format_of(video_format format) {
    // Without the range test I420 would match both YUV420P and YUVJ420P, and the answer would hang
    // on table order.
    for (const auto &[av, host] : pairs)
        if (host == format && !full_range_format(av))
            return av;
    return AV_PIX_FMT_NONE;
}

AVPixelFormat nearest_handled_format(AVPixelFormat format) {
    std::vector<AVPixelFormat> handled;
    for (const auto &[av, host] : pairs)
        if (!full_range_format(av))
            handled.push_back(av);
    // FFmpeg's search reads the list up to this end marker, so it has to come last.
    handled.push_back(AV_PIX_FMT_NONE);
    const AVPixFmtDescriptor *source = av_pix_fmt_desc_get(format);
    // A format without a descriptor counts as having no alpha. Passing 1 makes lost transparency
    // weigh in the choice.
    const bool alpha = source != nullptr && (source->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    return avcodec_find_best_pix_fmt_of_list(handled.data(), format, alpha ? 1 : 0, nullptr);
}

bool full_range_format(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

} // namespace nebulix::tools

/*
 * Fixes one host pixel format at construction, then turns each decoded frame into a host frame of
 * that format. A lent frame owns its picture, and the host frame merely borrows the plane
 * pointers, so both must live and die together. Frames pass through without conversion when the
 * formats already agree; otherwise a scaler context is kept between calls and rebuilt when the
 * frame's size or format changes.
 */
#include "runner/filter_frames.hpp"

#include "runner/frame_planes.hpp"
#include "runner/pixel_mapping.hpp"
#include "runner/tool_error.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <new>

namespace nebulix::tools {

filter_frames::filter_frames(AVPixelFormat decoded, std::optional<video_format> wanted) {
    const char *decoded_name = av_get_pix_fmt_name(decoded);
    if (wanted) {
        target_ = av_format_of(*wanted);
        if (target_ == AV_PIX_FMT_NONE)
            throw tool_error(std::string("--format ") + video_format_name(*wanted) +
                             " is for images only: FFmpeg's frames have no such layout");
        host_format_ = *wanted;
        // Asking for the format the decoder already delivers costs no conversion.
        convert_ = target_ != decoded;
    } else if (const std::optional<video_format> own = host_format_of(decoded)) {
        target_ = decoded;
        host_format_ = *own;
    } else {
        target_ = nearest_handled_format(decoded);
        const std::optional<video_format> nearest = host_format_of(target_);
        if (target_ == AV_PIX_FMT_NONE || !nearest)
            throw tool_error(std::string("the video's pixel format ") + (decoded_name ? decoded_name : "?") +
                             " cannot be converted to one the filter handles");
        host_format_ = *nearest;
        convert_ = true;
    }
    if (convert_)
        conversion_ = std::string(decoded_name ? decoded_name : "?") + " converted to " +
                      video_format_name(host_format_);
}

std::unique_ptr<lent_frame> filter_frames::lend(av_frame_ptr frame, uint64_t index, int64_t pts,
                                                uint64_t timestamp_ns) {
    auto lent = std::make_unique<lent_frame>();
    if (convert_) {
        av_frame_ptr converted = new_av_frame();
        // Format and size must be set before av_frame_get_buffer, which derives the plane layout
        // from them.
        converted->format = target_;
        converted->width = frame->width;
        converted->height = frame->height;
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            throw std::bad_alloc();
        // Copies the metadata, colour range included, which is why the range may need correcting
        // after scaling.
        av_frame_copy_props(converted.get(), frame.get());
        scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                       target_, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // sws_getCachedContext has either returned the same context or freed the old one. The
        // owner must therefore forget its pointer before taking the result; a plain reset would
        // free a context still in use, or free the old one twice.
        scaler_owner_.release();
        scaler_owner_.reset(scaler_);
        if (scaler_ == nullptr)
            throw tool_error("cannot convert the video's frames to " +
                             std::string(video_format_name(host_format_)));
        sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, converted->data,
                  converted->linesize);
        if (full_range_format(static_cast<AVPixelFormat>(frame->format)))
            converted->color_range = AVCOL_RANGE_MPEG; // sws_scale writes the target's own range
        // From here both paths share the code below, and the decoded original is released.
        frame = std::move(converted);
    } else if (av_frame_make_writable(frame.get()) < 0) {
        throw std::bad_alloc();
    }
    obs_source_frame &host = lent->host;
    for (size_t i = 0; i < MAX_AV_PLANES && i < AV_NUM_DATA_POINTERS; ++i) {
        host.data[i] = frame->data[i];
        host.linesize[i] = frame->linesize[i] > 0 ? static_cast<uint32_t>(frame->linesize[i]) : 0;
    }
    host.width = static_cast<uint32_t>(frame->width);
    host.height = static_cast<uint32_t>(frame->height);
    host.format = host_format_;
    // Full range can be flagged on the frame or implied by its pixel format, so either is enough.
    host.full_range = frame->color_range == AVCOL_RANGE_JPEG ||
                      full_range_format(static_cast<AVPixelFormat>(frame->format));
    host.timestamp = timestamp_ns;
    // Moving the handle leaves the AVFrame and its buffers where they are, so the plane pointers
    // taken above stay valid.
    lent->picture = std::move(frame);
    lent->index = index;
    lent->pts = pts;
    return lent;
}

} // namespace nebulix::tools

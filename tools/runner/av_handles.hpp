// FFmpeg's objects owned the C++ way, and its error codes as text.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace nebulix::tools {

struct av_frame_deleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct av_packet_deleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct av_codec_deleter {
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct sws_deleter {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

using av_frame_ptr = std::unique_ptr<AVFrame, av_frame_deleter>;
using av_packet_ptr = std::unique_ptr<AVPacket, av_packet_deleter>;
using av_codec_ptr = std::unique_ptr<AVCodecContext, av_codec_deleter>;
using sws_ptr = std::unique_ptr<SwsContext, sws_deleter>;

// Throw std::bad_alloc when FFmpeg cannot allocate.
av_frame_ptr new_av_frame();
av_packet_ptr new_av_packet();

// "Invalid data found when processing input" for AVERROR_INVALIDDATA, and so on.
std::string av_error_text(int error);

} // namespace nebulix::tools

// Writing the output video with FFmpeg: the filtered frames encoded (H.264 with libx264, or FFV1
// for a lossless copy), every other stream of the input copied packet for packet, the input's
// frame rate, time base, colour properties and metadata kept.
#pragma once

#include "runner/av_handles.hpp"
#include "runner/stream_copy.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nebulix::tools {

struct encoding_choice {
    bool lossless = false; // FFV1 instead of H.264
    int crf = 18;          // H.264's constant quality
    std::string preset = "fast";
    bool keep_metadata = true;
};

class video_writer {
  public:
    // Opens the output file (created or truncated) after checking that the container holds the
    // codec. Throws tool_error when it cannot be written.
    video_writer(const std::filesystem::path &path, const AVFormatContext &input, int video_index,
                 const AVCodecContext &decoder, const encoding_choice &choice);
    ~video_writer();
    video_writer(const video_writer &) = delete;
    video_writer &operator=(const video_writer &) = delete;

    // A filtered frame, its pts in the input video stream's time base. The first one opens the
    // encoder in the frame's format (or the nearest the encoder takes) and writes the header.
    void write_frame(AVFrame &frame);
    // A packet of a copied stream, stream_index that of the input.
    void write_packet(AVPacket &packet);
    // Flushes the encoder and writes the trailer.
    void finish();

    const stream_plan &streams() const { return streams_; }
    // The encoder and the pixel format it was given, e.g. "H.264 (libx264, crf 18), yuv420p".
    std::string description() const;

  private:
    void open_encoder(const AVFrame &first);
    void write_encoded();
    void write_interleaved(AVPacket &packet);

    std::string path_;
    const AVFormatContext &input_;
    int video_index_;
    const AVCodecContext &decoder_;
    encoding_choice choice_;
    AVFormatContext *output_ = nullptr;
    AVStream *video_ = nullptr;
    av_codec_ptr encoder_;
    sws_ptr convert_;
    av_frame_ptr converted_;
    av_packet_ptr packet_;
    stream_plan streams_;
    std::vector<av_packet_ptr> waiting_; // copied packets that came before the header
    bool header_written_ = false;
    bool finished_ = false;
};

} // namespace nebulix::tools

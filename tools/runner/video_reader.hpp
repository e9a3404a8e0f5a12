// Reading a video file with FFmpeg: the container demuxed, the main video stream decoded, every
// other stream's packets handed on untouched, in the file's order.
#pragma once

#include "runner/av_handles.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace nebulix::tools {

// What comes out of the file next: a decoded frame of the video stream, or a packet of another
// stream (its stream_index that of the input). Exactly one is set; neither at the end.
struct media_item {
    av_frame_ptr frame;
    av_packet_ptr packet;
};

class video_reader {
  public:
    // Throws tool_error when the file cannot be opened, holds no video stream or its video
    // cannot be decoded.
    explicit video_reader(const std::filesystem::path &path);
    ~video_reader();
    video_reader(const video_reader &) = delete;
    video_reader &operator=(const video_reader &) = delete;

    // The next frame or packet; an empty item at the end of the file or where it is damaged (see
    // stopped_early()).
    media_item next();

    const AVFormatContext &container() const { return *format_; }
    const AVStream &video_stream() const { return *format_->streams[video_index_]; }
    int video_index() const { return video_index_; }
    const AVCodecContext &decoder() const { return *decoder_; }
    // Frames the file announces (from its index or its duration); 0 when it tells nothing.
    int64_t expected_frames() const;
    // The frame's presentation time in the video stream's time base.
    static int64_t frame_pts(const AVFrame &frame);
    // Nanoseconds since the video stream's start: the timestamp the filter's clock runs on.
    uint64_t timestamp_ns(int64_t pts) const;
    double seconds(int64_t pts) const;

    // Where reading stopped before the end: empty for a whole file, else the reason.
    const std::string &stopped_early() const { return stopped_; }
    // The latest end of any packet read so far, in seconds from the container's start: for a
    // whole file, its duration.
    double reached_seconds() const { return reached_; }
    // The duration the container announces; 0 when it has none.
    double announced_seconds() const;

  private:
    bool feed_decoder();
    void note_reached(const AVPacket &packet);
    void stop(const std::string &reason);

    AVFormatContext *format_ = nullptr;
    av_codec_ptr decoder_;
    av_packet_ptr packet_;
    int video_index_ = -1;
    int64_t start_pts_ = 0;
    bool draining_ = false;
    bool finished_ = false;
    std::string stopped_;
    double reached_ = 0.0;
};

} // namespace nebulix::tools

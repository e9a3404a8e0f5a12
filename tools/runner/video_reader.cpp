/*
 * Demuxes a media file and decodes its best video stream, giving the caller one item at a time
 * through next(). That loop asks the decoder for a frame first and reads another packet only when
 * none is ready; packets of other streams leave through the shared packet_ member. At the end of
 * the file, or at a read error, the decoder is drained so that frames it still holds come out
 * before the empty item. On the way the reader records how far the packets reached and why reading
 * stopped, which lets a caller tell a whole file from a cut one.
 */
#include "runner/video_reader.hpp"

#include "runner/tool_error.hpp"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <thread>

namespace nebulix::tools {

video_reader::video_reader(const std::filesystem::path &path) : packet_(new_av_packet()) {
    const std::string name = path.string();
    if (const int error = avformat_open_input(&format_, name.c_str(), nullptr, nullptr); error < 0)
        throw tool_error("cannot read " + name + ": not a video or image file that can be decoded (" +
                         av_error_text(error) + ")");
    if (avformat_find_stream_info(format_, nullptr) < 0)
        throw tool_error("cannot read " + name + ": its streams cannot be told apart");
    const AVCodec *codec = nullptr;
    video_index_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // A negative index is itself the error code, which tells a file without video from one whose
    // video has no decoder here.
    if (video_index_ < 0 || codec == nullptr)
        throw tool_error(
            "cannot read " + name + ": not a video or image file that can be decoded (" +
            (video_index_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "no video stream") +
            ")");
    const AVStream *stream = format_->streams[video_index_];
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_)
        throw std::bad_alloc();
    avcodec_parameters_to_context(decoder_.get(), stream->codecpar);
    // The decoder sees bare packet timestamps and needs their unit to work out frame times from
    // them.
    decoder_->pkt_timebase = stream->time_base;
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into one
    // thread and stops at 16.
    decoder_->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    if (const int error = avcodec_open2(decoder_.get(), codec, nullptr); error < 0)
        throw tool_error("cannot decode the video of " + name + ": " + av_error_text(error));
    if (decoder_->width <= 0 || decoder_->height <= 0)
        throw tool_error("cannot read " + name + ": its video has no picture size");
    // Kept in the stream's time base; timestamp_ns() and seconds() subtract it, so a video whose
    // first timestamp is not 0 still starts at 0.
    start_pts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
}

video_reader::~video_reader() {
    decoder_.reset();
    avformat_close_input(&format_);
}

// Prefers the container's own frame count and otherwise estimates from duration and average rate:
// 10 s at 30000/1001 gives 299.7, rounded to 300. The stream's duration comes before the
// container's, which may cover longer streams. With neither duration the result is 0.
int64_t video_reader::expected_frames() const {
    const AVStream &stream = video_stream();
    if (stream.nb_frames > 0)
        return stream.nb_frames;
    const AVRational rate = stream.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    double seconds = 0.0;
    if (stream.duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    else if (format_->duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
    return static_cast<int64_t>(std::llround(seconds * av_q2d(rate)));
}

int64_t video_reader::frame_pts(const AVFrame &frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

uint64_t video_reader::timestamp_ns(int64_t pts) const {
    // The result is unsigned, so a frame before the stream's start gives 0 rather than wrapping.
    // With a time base of 1/90000 and a start of 9000, pts 12003 is 3003 ticks, or 33366667 ns.
    if (pts == AV_NOPTS_VALUE || pts <= start_pts_)
        return 0;
    return static_cast<uint64_t>(
        av_rescale_q(pts - start_pts_, video_stream().time_base, AVRational{1, 1'000'000'000}));
}

double video_reader::seconds(int64_t pts) const {
    if (pts == AV_NOPTS_VALUE)
        return 0.0;
    return static_cast<double>(pts - start_pts_) * av_q2d(video_stream().time_base);
}

// Measures from the container's start, which is in AV_TIME_BASE units and so is first converted to
// the packet's stream. With a 1/1000 time base and start 0, a packet at 9960 lasting 40 ends at
// 10.0 s. The maximum is kept because packets arrive in decoding order and from several streams.
void video_reader::note_reached(const AVPacket &packet) {
    if (packet.pts == AV_NOPTS_VALUE || packet.stream_index < 0 ||
        static_cast<unsigned>(packet.stream_index) >= format_->nb_streams)
        return;
    const AVStream &stream = *format_->streams[packet.stream_index];
    const int64_t start =
        format_->start_time != AV_NOPTS_VALUE
            ? av_rescale_q(format_->start_time, AVRational{1, AV_TIME_BASE}, stream.time_base)
            : 0;
    const double end = static_cast<double>(packet.pts + std::max<int64_t>(packet.duration, 0) - start) *
                       av_q2d(stream.time_base);
    reached_ = std::max(reached_, end);
}

double video_reader::announced_seconds() const {
    if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0)
        return 0.0;
    return static_cast<double>(format_->duration) / AV_TIME_BASE;
}

void video_reader::stop(const std::string &reason) {
    // The first reason wins: a read error already noted by feed_decoder() is not replaced by a
    // decoding error met while draining.
    if (stopped_.empty())
        stopped_ = reason;
    finished_ = true;
}

// Reads packets until the decoder has one of the video stream, or the file ends. Returns false
// when a packet of another stream is waiting in packet_ to be handed on.
bool video_reader::feed_decoder() {
    const int read = av_read_frame(format_, packet_.get());
    if (read < 0) {
        if (read != AVERROR_EOF)
            stopped_ = "the file is damaged or cut short (" + av_error_text(read) + ")";
        // A read error drains the decoder just as the end of the file does, and finished_ stays
        // false, so next() still hands out the frames decoded from what was read. The null packet
        // is what starts the draining.
        draining_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
        return true;
    }
    note_reached(*packet_);
    if (packet_->stream_index != video_index_)
        return false;
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    // The decoder holds its own reference to the data it accepted, so packet_ can be emptied for
    // the next read.
    av_packet_unref(packet_.get());
    // Invalid data costs only the packet concerned: reading goes on with the next one. Other
    // errors end the run with a reason.
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
        stop("the video cannot be decoded further (" + av_error_text(sent) + ")");
    return true;
}

media_item video_reader::next() {
    media_item item;
    while (!finished_) {
        av_frame_ptr frame = new_av_frame();
        const int received = avcodec_receive_frame(decoder_.get(), frame.get());
        if (received == 0) {
            item.frame = std::move(frame);
            return item;
        }
        if (received == AVERROR_EOF) {
            finished_ = true;
            break;
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) {
            stop("the video cannot be decoded further (" + av_error_text(received) + ")");
            break;
        }
        // Once draining, there is nothing left to feed, so a decoder asking for more input would
        // keep this loop running forever.
        if (received == AVERROR(EAGAIN) && draining_) {
            finished_ = true;
            break;
        }
        if (!draining_ && !feed_decoder()) {
            item.packet = new_av_packet();
            // Moving the reference hands the packet to the caller without copying its data and
            // leaves packet_ blank for the next av_read_frame().
            av_packet_move_ref(item.packet.get(), packet_.get());
            return item;
        }
    }
    return item;
}

} // namespace nebulix::tools

/*
 * Encodes filtered frames as FFV1 or H.264 and muxes them with the packets copied from the input's
 * other streams. The constructor sets up the output's streams and opens the file, but the encoder
 * and the header wait for the first frame, whose size and pixel format they depend on. Packets
 * that arrive before then are queued in waiting_ and written right after the header. From there,
 * encoded and copied packets take the same path through write_interleaved(), each rescaled to its
 * output stream's time base. finish() must come last: it flushes the encoder and writes the
 * trailer, which the destructor does not do.
 */
#include "runner/video_writer.hpp"

#include "runner/tool_error.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <thread>

namespace nebulix::tools {
namespace {

bool takes(const AVCodec &codec, AVPixelFormat format) {
    // A codec without a list does not say what it takes, which counts as taking the format; a list
    // ends at AV_PIX_FMT_NONE.
    if (codec.pix_fmts == nullptr)
        return true;
    for (const AVPixelFormat *f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format)
            return true;
    return false;
}

} // namespace

video_writer::video_writer(const std::filesystem::path &path, const AVFormatContext &input, int video_index,
                           const AVCodecContext &decoder, const encoding_choice &choice)
    : path_(path.string()), input_(input), video_index_(video_index), decoder_(decoder), choice_(choice),
      packet_(new_av_packet()) {
    if (avformat_alloc_output_context2(&output_, nullptr, nullptr, path_.c_str()) < 0 || output_ == nullptr)
        throw tool_error("cannot write a video of type '" + path.extension().string() +
                         "': use .mp4, .mkv or .mov (" + path_ + ")");
    const AVCodecID codec = choice_.lossless ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_H264;
    // The query gives 1 for yes, 0 for no and a negative value when the muxer cannot tell; only a
    // clear yes is accepted, before any file is created.
    if (avformat_query_codec(output_->oformat, codec, FF_COMPLIANCE_NORMAL) != 1)
        throw tool_error(std::string("a ") + output_->oformat->name + " file cannot hold " +
                         (choice_.lossless ? "FFV1 (--lossless needs .mkv)" : "H.264") + ": " + path_);
    // Created before the copied streams, so the video is stream 0 of the output wherever it stood
    // in the input. Packets of the other streams therefore need the index map in streams_.
    video_ = avformat_new_stream(output_, nullptr);
    if (video_ == nullptr)
        throw std::bad_alloc();
    const AVStream &source = *input.streams[video_index];
    if (choice_.keep_metadata)
        av_dict_copy(&video_->metadata, source.metadata, 0);
    video_->disposition = source.disposition;
    copy_stream_side_data(*video_, source); // the rotation, whatever the metadata choice
    streams_ = add_copied_streams(*output_, input, video_index, choice_.keep_metadata);
    copy_container_metadata(*output_, input, choice_.keep_metadata);
    // Muxers with this flag do their own input and output and have no pb to open; the destructor
    // makes the same test before closing it.
    if (!(output_->oformat->flags & AVFMT_NOFILE))
        if (const int error = avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE); error < 0)
            throw tool_error("cannot write " + path_ + ": " + av_error_text(error));
}

video_writer::~video_writer() {
    encoder_.reset();
    // The file is closed while output_ still exists, since both the flags and pb are read through
    // it. Freeing a null context does nothing.
    if (output_ != nullptr && !(output_->oformat->flags & AVFMT_NOFILE))
        avio_closep(&output_->pb);
    avformat_free_context(output_);
}

void video_writer::open_encoder(const AVFrame &first) {
    const AVCodec *codec =
        choice_.lossless ? avcodec_find_encoder(AV_CODEC_ID_FFV1) : avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr)
        throw tool_error(choice_.lossless ? "FFmpeg has no FFV1 encoder" : "FFmpeg has no libx264 encoder");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_)
        throw std::bad_alloc();
    // The file's own pixel format when the encoder takes it, whatever the filter was handed.
    const auto format = static_cast<AVPixelFormat>(first.format);
    // A frame converted for the filter is thus converted back when the encoder takes the decoder's
    // format. Failing that, the frame's own format is tried, then the closest one in the codec's
    // list.
    AVPixelFormat encoded = takes(*codec, decoder_.pix_fmt) ? decoder_.pix_fmt : format;
    if (!takes(*codec, encoded)) {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
        // Losing alpha counts against a candidate format only when the frame has an alpha channel
        // to lose.
        const int alpha = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 1 : 0;
        encoded = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, format, alpha, nullptr);
    }
    // convert_ stays null when the formats match, and write_frame() takes that as the sign to send
    // the frame directly.
    if (encoded != format) {
        convert_.reset(sws_getContext(first.width, first.height, format, first.width, first.height, encoded,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr));
        converted_ = new_av_frame();
        if (!convert_)
            throw tool_error(std::string("cannot convert ") + av_get_pix_fmt_name(format) +
                             " for the encoder");
    }
    const AVStream &source = *input_.streams[video_index_];
    AVCodecContext &e = *encoder_;
    e.width = first.width;
    e.height = first.height;
    e.pix_fmt = encoded;
    e.sample_aspect_ratio =
        first.sample_aspect_ratio.num > 0 ? first.sample_aspect_ratio : decoder_.sample_aspect_ratio;
    e.time_base = source.time_base; // every frame keeps its own presentation time
    e.framerate =
        av_guess_frame_rate(const_cast<AVFormatContext *>(&input_), const_cast<AVStream *>(&source), nullptr);
    // The range can differ between the filtered frame and the decoder, so the frame's value goes
    // first and the decoder's fills in when it is unspecified.
    e.color_range = first.color_range != AVCOL_RANGE_UNSPECIFIED ? first.color_range : decoder_.color_range;
    e.color_primaries = decoder_.color_primaries;
    e.color_trc = decoder_.color_trc;
    e.colorspace = decoder_.colorspace;
    e.chroma_sample_location = decoder_.chroma_sample_location;
    e.field_order = decoder_.field_order;
    e.thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    // Containers such as MP4 keep the codec's setup data in their header rather than in the
    // packets. The flag has to be set before avcodec_open2(), which produces that data.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER)
        e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (choice_.lossless) {
        av_opt_set_int(e.priv_data, "level", 3, 0);
        av_opt_set_int(e.priv_data, "slicecrc", 1, 0);
        e.thread_count = std::min(e.thread_count, 4); // FFV1's slices
    } else {
        av_opt_set(e.priv_data, "preset", choice_.preset.c_str(), 0);
        av_opt_set_double(e.priv_data, "crf", choice_.crf, 0);
    }
    if (const int error = avcodec_open2(encoder_.get(), codec, nullptr); error < 0)
        throw tool_error("cannot open the " + std::string(codec->name) + " encoder: " + av_error_text(error));
    // Has to follow avcodec_open2(), because the parameters include the setup data made there, and
    // precede the header that stores them.
    if (avcodec_parameters_from_context(video_->codecpar, encoder_.get()) < 0)
        throw std::bad_alloc();
    // Only a request: avformat_write_header() may choose another time base, so later code reads
    // video_->time_base afresh instead of assuming the encoder's.
    video_->time_base = e.time_base;
    video_->avg_frame_rate = source.avg_frame_rate;
    video_->r_frame_rate = source.r_frame_rate;
    video_->sample_aspect_ratio = e.sample_aspect_ratio;

    if (const int error = avformat_write_header(output_, nullptr); error < 0)
        throw tool_error("cannot write " + path_ + ": " + av_error_text(error));
    // Set before the queue is replayed; otherwise write_packet() would put the packets straight
    // back into waiting_.
    header_written_ = true;
    std::vector<av_packet_ptr> waiting = std::move(waiting_);
    for (av_packet_ptr &packet : waiting)
        write_packet(*packet);
}

// FFmpeg takes over the packet's reference and leaves the packet blank, so callers need not unref
// it. It may hold packets back to order them by decoding time across the streams.
void video_writer::write_interleaved(AVPacket &packet) {
    if (const int error = av_interleaved_write_frame(output_, &packet); error < 0)
        throw tool_error("cannot write " + path_ + ": " + av_error_text(error));
}

void video_writer::write_packet(AVPacket &packet) {
    const int in = packet.stream_index;
    // Packets of streams that are not copied, marked -1 in the map, are dropped here without an
    // error, as is an index outside the map.
    if (in < 0 || static_cast<size_t>(in) >= streams_.output_index.size() || streams_.output_index[in] < 0)
        return;
    if (!header_written_) {
        // Kept as read: the header may still change the output streams' time bases.
        av_packet_ptr kept = new_av_packet();
        av_packet_move_ref(kept.get(), &packet);
        waiting_.push_back(std::move(kept));
        return;
    }
    const int out = streams_.output_index[in];
    // The input stream's time base is looked up by the old index, so this comes before
    // stream_index is changed.
    av_packet_rescale_ts(&packet, input_.streams[in]->time_base, output_->streams[out]->time_base);
    packet.stream_index = out;
    // The byte position refers to the input file and means nothing in the output; -1 marks it
    // unknown.
    packet.pos = -1;
    write_interleaved(packet);
}

// Takes out what the encoder has ready, which may be no packet or several for one frame. EAGAIN
// means it wants more frames, AVERROR_EOF that the flush begun by finish() is complete.
void video_writer::write_encoded() {
    for (;;) {
        const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0)
            throw tool_error("cannot encode the video: " + av_error_text(received));
        // For example, pts 1001 at 1/30000 becomes 33 when the muxer has settled on 1/1000.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
        packet_->stream_index = video_->index;
        write_interleaved(*packet_);
    }
}

void video_writer::write_frame(AVFrame &frame) {
    if (!encoder_)
        open_encoder(frame);
    AVFrame *sent = &frame;
    if (convert_) {
        // Each frame gets a new buffer because the encoder may still hold a reference to the
        // previous one; writing into that again would change a picture waiting to be encoded.
        av_frame_unref(converted_.get());
        converted_->format = encoder_->pix_fmt;
        converted_->width = frame.width;
        converted_->height = frame.height;
        if (av_frame_get_buffer(converted_.get(), 0) < 0)
            throw std::bad_alloc();
        // sws_scale() converts pixels only; the presentation time and other properties have to be
        // carried over here.
        av_frame_copy_props(converted_.get(), &frame);
        sws_scale(convert_.get(), frame.data, frame.linesize, 0, frame.height, converted_->data,
                  converted_->linesize);
        sent = converted_.get();
    }
    sent->pict_type = AV_PICTURE_TYPE_NONE; // the encoder places its own key frames
    if (const int error = avcodec_send_frame(encoder_.get(), sent); error < 0)
        throw tool_error("cannot encode the video: " + av_error_text(error));
    write_encoded();
}

void video_writer::finish() {
    if (finished_)
        return;
    // Without an encoder the header was not written either, and a trailer must not be written
    // without one.
    if (!encoder_)
        throw tool_error("no frames to write into " + path_);
    // The null frame makes the encoder release the frames it has delayed. They must be written
    // before the trailer, which ends the file.
    avcodec_send_frame(encoder_.get(), nullptr);
    write_encoded();
    if (const int error = av_write_trailer(output_); error < 0)
        throw tool_error("cannot write " + path_ + ": " + av_error_text(error));
    finished_ = true;
}

std::string video_writer::description() const {
    if (!encoder_)
        return "";
    std::string text = choice_.lossless ? "FFV1 (lossless)"
                                        : "H.264 (libx264, crf " + std::to_string(choice_.crf) + ", preset " +
                                              choice_.preset + ")";
    // Names the format actually encoded, which is known only once the first frame has opened the
    // encoder; before that the description is empty.
    return text + ", " + av_get_pix_fmt_name(encoder_->pix_fmt);
}

} // namespace nebulix::tools

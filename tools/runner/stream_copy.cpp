/*
 * Carries everything but the processed video from an input container to an output one without
 * re-encoding. add_copied_streams creates the output streams and returns the map from input to
 * output index that packets need to find their stream; copy_container_metadata adds the file's
 * tags and chapters. The streams must be added before the output header is written. Failed
 * allocations surface as std::bad_alloc.
 */
#include "runner/stream_copy.hpp"

#include <algorithm>
#include <new>
#include <string>

namespace nebulix::tools {

void copy_stream_side_data(AVStream &out, const AVStream &in) {
    for (int i = 0; i < in.nb_side_data; ++i) {
        const AVPacketSideData &side = in.side_data[i];
        // The new buffer belongs to the output stream, so the bytes are copied and the input keeps
        // its own.
        uint8_t *data = av_stream_new_side_data(&out, side.type, side.size);
        if (data == nullptr)
            throw std::bad_alloc();
        std::copy(side.data, side.data + side.size, data);
    }
}

stream_plan add_copied_streams(AVFormatContext &out, const AVFormatContext &in, int video_index,
                               bool keep_metadata) {
    stream_plan plan;
    // Entries stay -1 for the video and for dropped streams. If out already holds one stream, an
    // input of video, audio, unsupported data and audio maps to -1, 1, -1, 2.
    plan.output_index.assign(in.nb_streams, -1);
    for (unsigned i = 0; i < in.nb_streams; ++i) {
        if (static_cast<int>(i) == video_index)
            continue;
        const AVStream &source = *in.streams[i];
        const AVCodecParameters &parameters = *source.codecpar;
        const char *type = av_get_media_type_string(parameters.codec_type);
        const std::string described = "stream " + std::to_string(i) + " (" + (type ? type : "data") + ", " +
                                      avcodec_get_name(parameters.codec_id) + ")";
        // The query returns 1 only for a codec the container is known to take; 0 and the negative
        // "cannot tell" both drop the stream, which is listed in the plan instead of failing the
        // run.
        if (parameters.codec_id == AV_CODEC_ID_NONE ||
            avformat_query_codec(out.oformat, parameters.codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            plan.dropped.push_back(described);
            continue;
        }
        AVStream *copy = avformat_new_stream(&out, nullptr);
        if (copy == nullptr || avcodec_parameters_copy(copy->codecpar, &parameters) < 0)
            throw std::bad_alloc();
        copy->codecpar->codec_tag = 0; // the output container picks its own
        // Only a hint to the muxer, which may choose another time base when it writes the header,
        // so packet times have to be rescaled to the stream's final one.
        copy->time_base = source.time_base;
        copy->avg_frame_rate = source.avg_frame_rate;
        copy->r_frame_rate = source.r_frame_rate;
        copy->sample_aspect_ratio = source.sample_aspect_ratio;
        copy->disposition = source.disposition;
        if (keep_metadata)
            av_dict_copy(&copy->metadata, source.metadata, 0);
        else if (const AVDictionaryEntry *language = av_dict_get(source.metadata, "language", nullptr, 0))
            av_dict_set(&copy->metadata, "language", language->value, 0); // which track is which
        copy_stream_side_data(*copy, source);
        plan.output_index[i] = copy->index;
        ++plan.copied;
    }
    return plan;
}

void copy_container_metadata(AVFormatContext &out, const AVFormatContext &in, bool keep_metadata) {
    if (!keep_metadata)
        return;
    av_dict_copy(&out.metadata, in.metadata, 0);
    if (in.nb_chapters == 0)
        return;
    // Freed with the context, as avformat_free_context frees a demuxer's chapters.
    out.chapters = static_cast<AVChapter **>(av_calloc(in.nb_chapters, sizeof(AVChapter *)));
    if (out.chapters == nullptr)
        throw std::bad_alloc();
    for (unsigned i = 0; i < in.nb_chapters; ++i) {
        auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (chapter == nullptr)
            throw std::bad_alloc();
        const AVChapter &source = *in.chapters[i];
        chapter->id = source.id;
        chapter->time_base = source.time_base;
        chapter->start = source.start;
        chapter->end = source.end;
        av_dict_copy(&chapter->metadata, source.metadata, 0);
        out.chapters[i] = chapter;
        // Counted only once the entry is filled, so if a later allocation throws, freeing the
        // context visits just the finished chapters.
        out.nb_chapters = i + 1;
    }
}

} // namespace nebulix::tools

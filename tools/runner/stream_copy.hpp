// What goes into the output untouched: every stream but the re-encoded video, packet for packet,
// and the container's and streams' metadata, chapters and side data (the rotation among them).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

namespace nebulix::tools {

struct stream_plan {
    std::vector<int> output_index;    // per input stream: its output stream, -1 when not copied
    std::vector<std::string> dropped; // streams the output container cannot hold, described
    int copied = 0;
};

// Adds an output stream for every input stream but `video_index` that the output container can
// hold. With keep_metadata the streams' tags and dispositions are copied too.
stream_plan add_copied_streams(AVFormatContext &out, const AVFormatContext &in, int video_index,
                               bool keep_metadata);

// The container's tags and chapters (keep_metadata), and the stream's side data (the display
// matrix that rotates the picture, among others) onto the output stream.
void copy_container_metadata(AVFormatContext &out, const AVFormatContext &in, bool keep_metadata);
void copy_stream_side_data(AVStream &out, const AVStream &in);

} // namespace nebulix::tools

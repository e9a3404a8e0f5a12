/*
 * Wraps FFmpeg's frame and packet allocators so that a null result becomes std::bad_alloc and
 * callers get owning, non-null handles, and copies error text out of a stack buffer.
 */
#include "runner/av_handles.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <new>

namespace nebulix::tools {

av_frame_ptr new_av_frame() {
    av_frame_ptr frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

av_packet_ptr new_av_packet() {
    av_packet_ptr packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace nebulix::tools

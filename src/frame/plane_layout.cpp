/*
 * Gives the row count of each plane for a pixel format and, from it, the bytes a frame's planes
 * span, row padding included.
 */
#include "frame/plane_layout.hpp"

plane_rows rows_of_planes(video_format format, uint32_t height) {
    plane_rows out;
    const uint32_t half = height / 2;
    switch (format) {
    case VIDEO_FORMAT_I420:
        out = {3, {height, half, half}};
        break;
    case VIDEO_FORMAT_NV12:
        out = {2, {height, half}};
        break;
    // 4:2:2 halves chroma in width only, so its planes keep the full height.
    case VIDEO_FORMAT_I422:
    case VIDEO_FORMAT_I444:
        out = {3, {height, height, height}};
        break;
    default: // packed formats (BGRA, RGBA, BGRX, YUY2, ...) and Y800: one plane
        out = {1, {height}};
        break;
    }
    return out;
}

// NV12 with both linesizes 1920 and height 1080 gives 1920 * 1080 + 1920 * 540 = 3110400.
size_t frame_pixel_bytes(const obs_source_frame &frame) {
    const plane_rows layout = rows_of_planes(frame.format, frame.height);
    size_t bytes = 0;
    for (size_t p = 0; p < layout.count; ++p)
        if (frame.data[p])
            bytes += size_t{frame.linesize[p]} * layout.rows[p];
    return bytes;
}

/*
 * Counts the rows of each plane from the format's description and sums the bytes a frame's planes
 * take, row padding included because linesize is used.
 */
#include "pixels/plane_layout.hpp"

#include "pixels/pixel_format.hpp"

plane_rows rows_of_planes(video_format format, uint32_t height) {
    plane_rows out;
    const pixel_format *description = find_pixel_format(format);
    if (!description) { // not handled: one plane, as the packed formats have
        out.count = 1;
        out.rows[0] = height;
        return out;
    }
    out.count = description->plane_count;
    // I420 at height 1080 gives 1080, 540, 540; at height 5 it gives 5, 2, 2.
    for (size_t p = 0; p < out.count && p < max_planes; ++p)
        out.rows[p] = description->plane_rows(p, height);
    return out;
}

size_t frame_pixel_bytes(const obs_source_frame &frame) {
    const plane_rows layout = rows_of_planes(frame.format, frame.height);
    size_t bytes = 0;
    for (size_t p = 0; p < layout.count; ++p)
        if (frame.data[p])
            bytes += size_t{frame.linesize[p]} * layout.rows[p];
    return bytes;
}

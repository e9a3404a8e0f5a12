// How many planes a frame of a format has and how many rows each holds, as the conversion reads
// them (from the format's description: chroma rows of I420 and NV12 are half the luma rows,
// rounded down).
#pragma once

#include <obs-module.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t max_planes = MAX_AV_PLANES;

// Rows of each plane of a frame `height` rows high; planes past the format's count have 0 rows.
// Formats without a description get one plane of `height` rows.
struct plane_rows {
    size_t count = 0;
    uint32_t rows[max_planes] = {};
};
plane_rows rows_of_planes(video_format format, uint32_t height);

// linesize x rows summed over the planes of the frame.
size_t frame_pixel_bytes(const obs_source_frame &frame);

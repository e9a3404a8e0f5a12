#include "pixels/frame_copy.hpp"

#include "pixels/pixel_format.hpp"
#include "pixels/plane_layout.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The pixels of each row only: the padding after a row is the host's and may not be readable to
// the end of the last row.
void copy_rows(const obs_source_frame &frame, size_t plane, uint32_t rows, uint8_t *to) {
    const pixel_format *format = find_pixel_format(frame.format);
    if (!format || plane >= format->plane_count)
        return; // nothing reads a plane the format does not describe
    const size_t linesize = frame.linesize[plane];
    const size_t row_bytes = std::min<size_t>(linesize, format->row_bytes(plane, frame.width));
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(to + r * linesize, frame.data[plane] + r * linesize, row_bytes);
}

} // namespace

void frame_copy::assign(const obs_source_frame &frame) {
    const plane_rows layout = rows_of_planes(frame.format, frame.height);
    size_t sizes[max_planes] = {};
    size_t total = 0;
    for (size_t p = 0; p < layout.count; ++p) {
        sizes[p] = frame.data[p] ? size_t{frame.linesize[p]} * layout.rows[p] : 0;
        total += sizes[p];
    }
    if (storage_.size() < total)
        storage_.resize(total); // grows only; frames of the same size reuse it

    frame_ = obs_source_frame{};
    frame_.format = frame.format;
    frame_.width = frame.width;
    frame_.height = frame.height;
    frame_.timestamp = frame.timestamp;
    frame_.full_range = frame.full_range;
    size_t offset = 0;
    for (size_t p = 0; p < layout.count; ++p) {
        if (!frame.data[p])
            continue;
        copy_rows(frame, p, layout.rows[p], storage_.data() + offset);
        frame_.data[p] = storage_.data() + offset;
        frame_.linesize[p] = frame.linesize[p];
        offset += sizes[p];
    }
}

/*
 * Packs a frame's planes back to back into one reused buffer and points frame_ at them, so the
 * next assign overwrites what frame_ showed.
 */
#include "frame/frame_copy.hpp"

#include "frame/plane_layout.hpp"

#include <cstring>

void frame_copy::assign(const obs_source_frame &frame) {
    const plane_rows layout = rows_of_planes(frame.format, frame.height);
    size_t sizes[max_planes] = {};
    size_t total = 0;
    for (size_t p = 0; p < layout.count; ++p) {
        // Whole rows with their padding, so linesize stays valid for the copy; a null plane takes
        // no bytes.
        sizes[p] = frame.data[p] ? size_t{frame.linesize[p]} * layout.rows[p] : 0;
        total += sizes[p];
    }
    if (storage_.size() < total)
        storage_.resize(total); // grows only; frames of the same size reuse it

    // Clears plane pointers left by an earlier frame with more planes.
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
        std::memcpy(storage_.data() + offset, frame.data[p], sizes[p]);
        frame_.data[p] = storage_.data() + offset;
        frame_.linesize[p] = frame.linesize[p];
        offset += sizes[p];
    }
}

/*
 * Keeps borrowed frame pointers in arrival order and hands them out from the front, one by one or
 * all together.
 */
#include "scheduling/frame_queue.hpp"

#include "pixels/plane_layout.hpp"

#include <algorithm>
#include <utility>

void frame_queue::push(obs_source_frame *frame, uint64_t arrived_ns) {
    frames_.push_back({frame, arrived_ns});
    peak_ = std::max(peak_, frames_.size());
}

obs_source_frame *frame_queue::pop_front() {
    if (frames_.empty())
        return nullptr;
    return frames_.pop_front().frame;
}

std::vector<obs_source_frame *> frame_queue::take_all() {
    std::vector<obs_source_frame *> all;
    // Reserving before the queue is cleared means that running out of memory here loses no frame.
    all.reserve(frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i)
        all.push_back(frames_[i].frame);
    frames_.clear();
    return all;
}

uint64_t frame_queue::span_ns() const {
    if (frames_.size() < 2)
        return 0;
    const uint64_t oldest = frames_.front().frame->timestamp;
    const uint64_t newest = frames_.back().frame->timestamp;
    // Timestamps are unsigned: a newest of 5 after an oldest of 8 would wrap to a huge span, so it
    // counts as 0.
    return newest < oldest ? 0 : newest - oldest;
}

size_t frame_queue::pixel_bytes() const {
    size_t bytes = 0;
    for (size_t i = 0; i < frames_.size(); ++i)
        bytes += frame_pixel_bytes(*frames_[i].frame);
    return bytes;
}

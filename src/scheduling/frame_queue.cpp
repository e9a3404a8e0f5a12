#include "scheduling/frame_queue.hpp"

#include "pixels/plane_layout.hpp"

#include <algorithm>
#include <utility>

void frame_queue::push(obs_source_frame *frame) {
    frames_.push_back(frame);
    peak_ = std::max(peak_, frames_.size());
}

obs_source_frame *frame_queue::pop_front() {
    if (frames_.empty())
        return nullptr;
    obs_source_frame *frame = frames_.front();
    frames_.pop_front();
    return frame;
}

std::vector<obs_source_frame *> frame_queue::take_all() {
    std::vector<obs_source_frame *> all(frames_.begin(), frames_.end());
    frames_.clear();
    return all;
}

uint64_t frame_queue::span_ns() const {
    if (frames_.size() < 2 || frames_.back()->timestamp < frames_.front()->timestamp)
        return 0;
    return frames_.back()->timestamp - frames_.front()->timestamp;
}

size_t frame_queue::pixel_bytes() const {
    size_t bytes = 0;
    for (const obs_source_frame *frame : frames_)
        bytes += frame_pixel_bytes(*frame);
    return bytes;
}

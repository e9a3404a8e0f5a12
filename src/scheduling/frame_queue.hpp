// The frames a filter keeps back, oldest first: pointers to frames the host lent, never copies.
//
// A plain value type with no locking and no host calls, so the rules of keeping frames (one out
// per call, all out on a flush, nothing given back twice) are tested on their own. Its storage
// is kept: keeping no more frames than before allocates nothing. Whoever owns
// the queue gives the frames it hands out back to the host.
#pragma once

#include "base/ring_queue.hpp"

#include <obs-module.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class frame_queue {
  public:
    // Keeps the frame at the back, with when it arrived on the owner's clock. Frames arrive in
    // timestamp order; the owner flushes on a jump.
    void push(obs_source_frame *frame, uint64_t arrived_ns = 0);

    bool empty() const { return frames_.empty(); }
    size_t size() const { return frames_.size(); }
    obs_source_frame *front() const { return frames_.empty() ? nullptr : frames_.front().frame; }
    obs_source_frame *back() const { return frames_.empty() ? nullptr : frames_.back().frame; }
    obs_source_frame *at(size_t index) const { return frames_[index].frame; }
    uint64_t arrived_at(size_t index) const { return frames_[index].arrived_ns; }

    // Removes and returns the oldest frame, nullptr when none is kept.
    obs_source_frame *pop_front();

    // Removes and returns every frame, oldest first; the queue is empty afterwards.
    std::vector<obs_source_frame *> take_all();

    // Newest minus oldest timestamp; 0 with fewer than two frames.
    uint64_t span_ns() const;

    // Bytes of pixel memory the kept frames occupy (linesize x rows per plane).
    size_t pixel_bytes() const;

    // Most frames kept at once since the queue was made.
    size_t peak_size() const { return peak_; }

  private:
    struct kept {
        obs_source_frame *frame = nullptr;
        uint64_t arrived_ns = 0;
    };
    ring_queue<kept> frames_;
    size_t peak_ = 0;
};

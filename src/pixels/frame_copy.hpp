// A copy of a frame's planes in memory the owner keeps, for analysis while the host moves on.
//
// The storage grows to the largest frame seen and is reused, so a copy of a frame of the same
// size allocates nothing.
#pragma once

#include <obs-module.h>

#include <cstdint>
#include <vector>

class frame_copy {
  public:
    // Copies every plane the format has (linesize x rows, see plane_layout) and the frame's
    // format, size and timestamp. Planes the frame lacks stay missing in the copy.
    void assign(const obs_source_frame &frame);

    // The copy as a frame over the kept storage; valid until the next assign().
    const obs_source_frame &frame() const { return frame_; }
    size_t capacity() const { return storage_.capacity(); }

  private:
    std::vector<uint8_t> storage_;
    obs_source_frame frame_{};
};

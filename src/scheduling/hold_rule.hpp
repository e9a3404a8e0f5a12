// How long found boxes count: a face found on a frame is still masked on later frames for a
// number of frame times (at 30 frames per second), after which the boxes are let go.
#pragma once

#include <cstdint>

inline constexpr uint64_t hold_frame_ns = 33'333'333ULL; // one frame at 30 frames per second

constexpr uint64_t hold_time_ns(int32_t hold_frames) {
    return static_cast<uint64_t>(hold_frames > 0 ? hold_frames : 0) * hold_frame_ns;
}

// Whether boxes found on the frame at `detection_ts` still count for a frame at `timestamp`. Boxes
// of no detection (none yet) and frames before the detection always count.
constexpr bool boxes_still_held(bool has_detection, uint64_t detection_ts, uint64_t timestamp,
                                uint64_t hold_ns) {
    return !has_detection || timestamp <= detection_ts || timestamp - detection_ts <= hold_ns;
}

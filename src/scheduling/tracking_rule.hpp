// What the modes share when faces are followed between analyses: the thresholds an analysis asks
// for, how long a track that analyses miss stays, and the detections a tracker is corrected with.
#pragma once

#include "base/face_box.hpp"
#include "scheduling/frame_settings.hpp"
#include "scheduling/hold_rule.hpp"
#include "tracking/face_tracker.hpp"

#include <algorithm>
#include <cstdint>

// A track that analyses miss stays this long at most, and never longer than boxes are held.
inline constexpr uint64_t longest_miss_ns = 1'000'000'000ULL;

// The weak threshold an analysis asks for: only when faces are tracked (0: none).
inline float weak_threshold_of(const frame_settings &settings) {
    return settings.track_faces ? tracking_low_threshold(settings.threshold) : 0.0f;
}

inline tracker_settings tracker_settings_of(const frame_settings &settings) {
    return {settings.threshold, tracking_low_threshold(settings.threshold),
            std::min(hold_time_ns(settings.hold_frames), longest_miss_ns)};
}

// The faces and the weak faces of one analysis as one list, into `out` (its storage reused).
inline void detections_of(const face_list &faces, const face_list &weak_faces, face_list &out) {
    out.assign(faces.begin(), faces.end());
    out.insert(out.end(), weak_faces.begin(), weak_faces.end());
}

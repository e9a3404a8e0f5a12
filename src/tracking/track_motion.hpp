// A track's own motion: the velocity of its box's centre and the rate of its scale, measured from
// its flow steps and from the analyses that matched it, smoothed so that one noisy step does not
// throw it. Starts unknown with every track.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

// Weight of a new measurement against the motion so far: an analysis spans a longer time than a
// flow step, so it says more.
inline constexpr float flow_step_weight = 0.5f;
inline constexpr float correction_weight = 0.7f;
// Bounds of what is believed: a face crossing the frame in a third of a second moves about ten of
// its widths a second; a face doubling its size in a third of a second scales at ln 2 / 0.33 s.
inline constexpr float max_speed_widths = 15.0f; // of the box's width, per second
inline constexpr float max_scale_rate = 2.0f;    // ln of the scale, per second

struct track_motion {
    cv::Point2f velocity{0, 0}; // of the centre, frame pixels per second
    cv::Point2f pace{0, 0};     // of each axis' speed, pixels per second: how fast it may turn back
    float scale_rate = 0;       // ln of the scale per second
    bool known = false;
    bool assumed = false; // not measured yet: the first measurement replaces it whole

    // One measurement: `shift` (frame pixels, per axis only where `use_x` / `use_y`) and the
    // scale, over `seconds`.
    void measure(cv::Point2f shift, bool use_x, bool use_y, float scale, double seconds, float weight);
    // The velocity within max_speed_widths of a box `width` wide.
    cv::Point2f bounded_velocity(float width) const;
};

// Time in seconds from one timestamp to a later one.
inline double seconds_between(uint64_t from, uint64_t to) {
    return static_cast<double>(to - from) / 1e9;
}

#include "tracking/track_motion.hpp"

#include <algorithm>
#include <cmath>

void track_motion::measure(cv::Point2f shift, bool use_x, bool use_y, float scale, double seconds,
                           float weight) {
    if (seconds <= 0 || scale <= 0)
        return;
    const auto per_second = static_cast<float>(1.0 / seconds);
    const float w = known && !assumed ? weight : 1.0f;
    if (use_x) {
        velocity.x += w * (shift.x * per_second - velocity.x);
        pace.x += w * (std::abs(shift.x) * per_second - pace.x);
    }
    if (use_y) {
        velocity.y += w * (shift.y * per_second - velocity.y);
        pace.y += w * (std::abs(shift.y) * per_second - pace.y);
    }
    const float rate = std::clamp(std::log(scale) * per_second, -max_scale_rate, max_scale_rate);
    scale_rate += w * (rate - scale_rate);
    known = true;
    assumed = false;
}

cv::Point2f track_motion::bounded_velocity(float width) const {
    const float most = max_speed_widths * width;
    const float speed = std::sqrt(velocity.dot(velocity));
    if (speed <= most || speed <= 0)
        return velocity;
    return velocity * (most / speed);
}

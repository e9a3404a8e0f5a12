#include "tracking/track_association.hpp"

#include <algorithm>
#include <cmath>

float overlap(const cv::Rect2f &a, const cv::Rect2f &b) {
    const float inter = (a & b).area();
    const float total = a.area() + b.area() - inter;
    return total > 0 ? inter / total : 0.0f;
}

void track_matcher::match(std::span<const cv::Rect2f> detections, std::span<const cv::Rect2f> tracks,
                          std::span<const float> reach, std::vector<int> &track_of) {
    pairs_.clear();
    for (size_t d = 0; d < detections.size(); ++d)
        for (size_t t = 0; t < tracks.size(); ++t) {
            const cv::Rect2f &a = detections[d];
            const cv::Rect2f &b = tracks[t];
            const float o = overlap(a, b);
            const float width = std::max(a.width, b.width);
            const float dx = (a.x + a.width / 2) - (b.x + b.width / 2);
            const float dy = (a.y + a.height / 2) - (b.y + b.height / 2);
            const float apart = std::sqrt(dx * dx + dy * dy);
            const float distance = width > 0 ? apart / width : 1e9f;
            if (o >= min_match_overlap || distance < 0.5f || apart < reach[t])
                pairs_.push_back({o, distance, static_cast<int>(d), static_cast<int>(t)});
        }
    std::sort(pairs_.begin(), pairs_.end(), [](const pair &a, const pair &b) {
        if (a.overlap != b.overlap)
            return a.overlap > b.overlap;
        return a.distance < b.distance;
    });
    track_of.assign(detections.size(), -1);
    track_taken_.assign(tracks.size(), 0);
    for (const pair &p : pairs_) {
        if (track_of[static_cast<size_t>(p.detection)] >= 0 || track_taken_[static_cast<size_t>(p.track)])
            continue;
        track_of[static_cast<size_t>(p.detection)] = p.track;
        track_taken_[static_cast<size_t>(p.track)] = 1;
    }
}

// Which detection of an analysis is which track: greedy by overlap, the best-overlapping pair
// first, then by the distance of the centres relative to the boxes' width. A pair qualifies when
// the boxes overlap by at least min_match_overlap (intersection over union) or their centres are
// closer than half the wider box's width (a face that moved further than its boxes overlap, or
// a small detection inside a lost track's grown box), or closer than the track's own reach (a lost
// track whose face may have gone further than its box shows).
#pragma once

#include <opencv2/core.hpp>

#include <span>
#include <vector>

inline constexpr float min_match_overlap = 0.1f;

float overlap(const cv::Rect2f &a, const cv::Rect2f &b); // intersection over union

class track_matcher {
  public:
    // track_of[d]: the track of detection d, or -1. `reach[t]`: the centre distance (pixels) within
    // which a detection is track t's whatever the overlap. Reuses its storage.
    void match(std::span<const cv::Rect2f> detections, std::span<const cv::Rect2f> tracks,
               std::span<const float> reach, std::vector<int> &track_of);

  private:
    struct pair {
        float overlap;
        float distance; // of the centres, over the wider box's width
        int detection;
        int track;
    };
    std::vector<pair> pairs_;
    std::vector<char> track_taken_;
};

#include "frame/face_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

double overlap(const face_box &a, const face_box &b) {
    const int64_t x1 = std::max(a.x, b.x);
    const int64_t y1 = std::max(a.y, b.y);
    const int64_t x2 = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t y2 = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    if (x2 <= x1 || y2 <= y1)
        return 0.0;
    const double inter = static_cast<double>(x2 - x1) * static_cast<double>(y2 - y1);
    const double area_a = static_cast<double>(a.width) * a.height;
    const double area_b = static_cast<double>(b.width) * b.height;
    return inter / (area_a + area_b - inter);
}

double centre_distance(const face_box &a, const face_box &b) {
    const double dx = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
    const double dy = (a.y + a.height / 2.0) - (b.y + b.height / 2.0);
    return std::hypot(dx, dy);
}

face_box union_of(const face_box &a, const face_box &b) {
    const int64_t x1 = std::min(a.x, b.x);
    const int64_t y1 = std::min(a.y, b.y);
    const int64_t x2 = std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t y2 = std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    return {static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2 - x1),
            static_cast<int32_t>(y2 - y1), std::max(a.confidence, b.confidence)};
}

// How far a face moving at `speed` pixels per second gets between two analyses.
double reach_of(double speed, uint64_t from_ts, uint64_t to_ts) {
    const uint64_t elapsed = to_ts > from_ts ? to_ts - from_ts : from_ts - to_ts;
    return speed * static_cast<double>(elapsed) / 1e9;
}

int32_t grown(int64_t moved, double ratio, int32_t limit) {
    const double by = std::min(static_cast<double>(std::llabs(moved)) * ratio, static_cast<double>(limit));
    return static_cast<int32_t>(std::ceil(by));
}

} // namespace

std::vector<std::pair<size_t, size_t>> match_faces(const face_list &earlier, const face_list &later,
                                                   double reach) {
    struct candidate {
        double overlap;
        double distance;
        size_t i;
        size_t j;
    };
    std::vector<candidate> candidates;
    for (size_t i = 0; i < earlier.size(); ++i)
        for (size_t j = 0; j < later.size(); ++j) {
            const double wider = std::max(earlier[i].width, later[j].width);
            const double narrower = std::min(earlier[i].width, later[j].width);
            if (narrower <= 0 || wider > 1.5 * narrower)
                continue; // two different faces: pairing them would cover neither one's path
            const double o = overlap(earlier[i], later[j]);
            const double d = centre_distance(earlier[i], later[j]);
            if (o >= 0.1 || d <= std::max(3.0 * wider, reach))
                candidates.push_back({o, d / wider, i, j});
        }
    std::sort(candidates.begin(), candidates.end(), [](const candidate &a, const candidate &b) {
        return a.overlap != b.overlap ? a.overlap > b.overlap : a.distance < b.distance;
    });
    std::vector<bool> used_i(earlier.size()), used_j(later.size());
    std::vector<std::pair<size_t, size_t>> pairs;
    for (const candidate &c : candidates)
        if (!used_i[c.i] && !used_j[c.j]) {
            used_i[c.i] = used_j[c.j] = true;
            pairs.emplace_back(c.i, c.j);
        }
    return pairs;
}

face_list covering_boxes(const face_list &before, const face_list &after) {
    // No time and no motion: every face as it was seen, matched ones joined.
    const face_list none;
    return covering_boxes({none, 0}, {before, 0}, {after, 0}, 0, 0.0);
}

namespace {

// How far each edge of a face moved from `was` to `now`, scaled by `ratio`, on each axis; at most
// the box's own size when `capped`.
std::pair<int32_t, int32_t> motion_growth(const face_box &was, const face_box &now, double ratio,
                                          bool capped = true) {
    const int64_t moved_x = std::max(std::llabs(int64_t{now.x} - was.x),
                                     std::llabs(int64_t{now.x} + now.width - was.x - was.width));
    const int64_t moved_y = std::max(std::llabs(int64_t{now.y} - was.y),
                                     std::llabs(int64_t{now.y} + now.height - was.y - was.height));
    constexpr int32_t no_cap = INT32_MAX / 4;
    return {grown(moved_x, ratio, capped ? now.width : no_cap),
            grown(moved_y, ratio, capped ? now.height : no_cap)};
}

// What a face moving at `speed` pixels per second covers in `elapsed_ns`, on each axis.
std::pair<int32_t, int32_t> travel_growth(const face_box &box, double speed, uint64_t elapsed_ns) {
    const double px = speed * static_cast<double>(elapsed_ns) / 1e9;
    const auto limited = [px](int32_t limit) {
        return static_cast<int32_t>(std::ceil(std::clamp(px, 0.0, static_cast<double>(std::max(limit, 0)))));
    };
    return {limited(box.width), limited(box.height)};
}

void grow(face_box &box, std::pair<int32_t, int32_t> by) {
    box.x -= by.first;
    box.y -= by.second;
    box.width += 2 * by.first;
    box.height += 2 * by.second;
}

// A face seen by one analysis only within `px` of the frame's edge may have come in over that
// edge (or be leaving over it) faster than its own size allows for: the box reaches the edge.
void reach_near_edges(face_box &box, double px, const frame_extent &frame) {
    if (frame.width <= 0 || frame.height <= 0)
        return;
    if (box.x <= px) {
        box.width += std::max(box.x, 0);
        box.x = std::min(box.x, 0);
    }
    if (frame.width - (int64_t{box.x} + box.width) <= px)
        box.width = std::max(box.width, frame.width - box.x);
    if (box.y <= px) {
        box.height += std::max(box.y, 0);
        box.y = std::min(box.y, 0);
    }
    if (frame.height - (int64_t{box.y} + box.height) <= px)
        box.height = std::max(box.height, frame.height - box.y);
}

double travelled(double speed, uint64_t elapsed_ns) {
    return speed * static_cast<double>(elapsed_ns) / 1e9;
}

// The faces of `before` with no partner in `after`, each grown by how far it may have moved by
// `frame_ts`: the way it moved since `earlier` when it was seen there, else at `unknown_speed`.
// With the frame's extent (a frame before the next analysis) measured motion is followed as far as
// it goes and boxes near an edge reach it; without, growth stays within each box's own size.
void add_lost_faces(face_list &out, const timed_faces &earlier, const timed_faces &before,
                    const std::vector<bool> &paired_before, uint64_t frame_ts, double unknown_speed,
                    const frame_extent *frame) {
    std::vector<int> partner_earlier(before.faces.size(), -1);
    for (const auto &[k, i] : match_faces(earlier.faces, before.faces,
                                          reach_of(unknown_speed, earlier.timestamp, before.timestamp)))
        partner_earlier[i] = static_cast<int>(k);
    const uint64_t since_before = frame_ts > before.timestamp ? frame_ts - before.timestamp : 0;
    for (size_t i = 0; i < before.faces.size(); ++i) {
        if (paired_before[i])
            continue;
        face_box box = before.faces[i];
        if (partner_earlier[i] >= 0 && before.timestamp > earlier.timestamp)
            grow(box, motion_growth(earlier.faces[static_cast<size_t>(partner_earlier[i])], box,
                                    static_cast<double>(since_before) /
                                        static_cast<double>(before.timestamp - earlier.timestamp),
                                    !frame)); // between two analyses: as far as it went
        else
            grow(box, travel_growth(box, unknown_speed, since_before));
        if (frame)
            reach_near_edges(box, travelled(unknown_speed, since_before), *frame);
        out.push_back(box);
    }
}

} // namespace

face_list covering_boxes(const timed_faces &earlier, const timed_faces &before, const timed_faces &after,
                         uint64_t frame_ts, double unknown_speed, const frame_extent &frame) {
    face_list out;
    std::vector<bool> paired_before(before.faces.size()), paired_after(after.faces.size());
    for (const auto &[i, j] :
         match_faces(before.faces, after.faces, reach_of(unknown_speed, before.timestamp, after.timestamp))) {
        out.push_back(union_of(before.faces[i], after.faces[j]));
        paired_before[i] = paired_after[j] = true;
    }
    // Seen before the frame only: it moved on from there.
    add_lost_faces(out, earlier, before, paired_before, frame_ts, unknown_speed, &frame);
    // Seen after the frame only: on the frame it was somewhere on its way there.
    const uint64_t until_after = after.timestamp > frame_ts ? after.timestamp - frame_ts : 0;
    for (size_t j = 0; j < after.faces.size(); ++j) {
        if (paired_after[j])
            continue;
        face_box box = after.faces[j];
        grow(box, travel_growth(box, unknown_speed, until_after));
        reach_near_edges(box, travelled(unknown_speed, until_after), frame);
        out.push_back(box);
    }
    return out;
}

face_list boxes_beyond(const timed_faces &earlier, const timed_faces &previous, const timed_faces &newest,
                       uint64_t frame_ts, double unknown_speed) {
    face_list out = widened_by_motion(previous.faces, previous.timestamp, newest.faces, newest.timestamp,
                                      frame_ts, unknown_speed);
    std::vector<bool> paired(previous.faces.size());
    for (const auto &[i, j] : match_faces(previous.faces, newest.faces,
                                          reach_of(unknown_speed, previous.timestamp, newest.timestamp)))
        paired[i] = true;
    // Beyond the newest analysis the time is open-ended: growth stays within each box's own size.
    add_lost_faces(out, earlier, previous, paired, frame_ts, unknown_speed, nullptr);
    return out;
}

face_list widened_by_motion(const face_list &previous, uint64_t previous_ts, const face_list &newest,
                            uint64_t newest_ts, uint64_t frame_ts, double unknown_speed) {
    face_list out = newest;
    if (frame_ts <= newest_ts)
        return out;
    std::vector<bool> paired(newest.size());
    if (newest_ts > previous_ts) {
        const double ratio =
            static_cast<double>(frame_ts - newest_ts) / static_cast<double>(newest_ts - previous_ts);
        for (const auto &[i, j] :
             match_faces(previous, newest, reach_of(unknown_speed, previous_ts, newest_ts))) {
            grow(out[j], motion_growth(previous[i], newest[j], ratio));
            paired[j] = true;
        }
    }
    for (size_t j = 0; j < newest.size(); ++j)
        if (!paired[j])
            grow(out[j], travel_growth(newest[j], unknown_speed, frame_ts - newest_ts));
    return out;
}

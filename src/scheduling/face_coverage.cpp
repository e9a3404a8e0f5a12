#include "scheduling/face_coverage.hpp"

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

// Growth with no limit of its own: still no overflow when added on both sides of a box.
constexpr int32_t beyond_any_frame = INT32_MAX / 4;

// How far a face moving at `speed` pixels per second gets in `elapsed_ns`.
double travelled(double speed, uint64_t elapsed_ns) {
    return speed * static_cast<double>(elapsed_ns) / 1e9;
}

// How far a face moving at `speed` pixels per second gets between two analyses.
double reach_of(double speed, uint64_t from_ts, uint64_t to_ts) {
    return travelled(speed, to_ts > from_ts ? to_ts - from_ts : from_ts - to_ts);
}

int32_t grown(int64_t moved, double ratio, int32_t limit) {
    const double by = std::min(static_cast<double>(std::llabs(moved)) * ratio, static_cast<double>(limit));
    return static_cast<int32_t>(std::ceil(by));
}

// Two sides of similar length: at most half as long again.
bool similar(int32_t a, int32_t b) {
    return std::min(a, b) > 0 && std::max(a, b) <= 1.5 * std::min(a, b);
}

} // namespace

const std::vector<std::pair<size_t, size_t>> &match_faces(const face_list &earlier, const face_list &later,
                                                          double reach, coverage_scratch &scratch) {
    std::vector<coverage_scratch::candidate> &candidates = scratch.candidates;
    candidates.clear();
    for (size_t i = 0; i < earlier.size(); ++i)
        for (size_t j = 0; j < later.size(); ++j) {
            // Two different faces: pairing them would cover neither one's path. Both sides count:
            // a face cut by the frame's edge keeps one side, and may then match another face's.
            if (!similar(earlier[i].width, later[j].width) || !similar(earlier[i].height, later[j].height))
                continue;
            const double wider = std::max(earlier[i].width, later[j].width);
            const double o = overlap(earlier[i], later[j]);
            const double d = centre_distance(earlier[i], later[j]);
            if (o >= 0.1 || d <= std::max(3.0 * wider, reach))
                candidates.push_back({o, d / wider, i, j});
        }
    std::sort(candidates.begin(), candidates.end(),
              [](const coverage_scratch::candidate &a, const coverage_scratch::candidate &b) {
                  return a.overlap != b.overlap ? a.overlap > b.overlap : a.distance < b.distance;
              });
    scratch.used_earlier.assign(earlier.size(), 0);
    scratch.used_later.assign(later.size(), 0);
    scratch.pairs.clear();
    for (const coverage_scratch::candidate &c : candidates)
        if (!scratch.used_earlier[c.i] && !scratch.used_later[c.j]) {
            scratch.used_earlier[c.i] = scratch.used_later[c.j] = 1;
            scratch.pairs.emplace_back(c.i, c.j);
        }
    return scratch.pairs;
}

std::vector<std::pair<size_t, size_t>> match_faces(const face_list &earlier, const face_list &later,
                                                   double reach) {
    coverage_scratch scratch;
    return match_faces(earlier, later, reach, scratch);
}

face_list covering_boxes(const face_list &before, const face_list &after) {
    // No time and no motion: every face as it was seen, matched ones joined.
    const face_list none;
    return covering_boxes({none, 0}, {before, 0}, {after, 0}, 0, 0.0);
}

namespace {

// How far each edge of a face moved from `was` to `now`, scaled by `ratio`, on each axis: a face
// keeps going the way it went, however fast (a measured motion, unlike an assumed one, is not
// held to the box's own size, so a fast face is not left behind its box).
std::pair<int32_t, int32_t> motion_growth(const face_box &was, const face_box &now, double ratio) {
    const int64_t moved_x = std::max(std::llabs(int64_t{now.x} - was.x),
                                     std::llabs(int64_t{now.x} + now.width - was.x - was.width));
    const int64_t moved_y = std::max(std::llabs(int64_t{now.y} - was.y),
                                     std::llabs(int64_t{now.y} + now.height - was.y - was.height));
    return {grown(moved_x, ratio, beyond_any_frame), grown(moved_y, ratio, beyond_any_frame)};
}

// What a face moving at `speed` pixels per second covers in `elapsed_ns`, on each axis, at most
// the box's own size; `across` lifts that limit sideways, the way people mostly move through a
// picture (for a frame between two analyses, where the time is bounded).
std::pair<int32_t, int32_t> travel_growth(const face_box &box, double speed, uint64_t elapsed_ns,
                                          bool across = false) {
    const double px = travelled(speed, elapsed_ns);
    const auto limited = [px](int32_t limit) {
        return static_cast<int32_t>(std::ceil(std::clamp(px, 0.0, static_cast<double>(std::max(limit, 0)))));
    };
    return {limited(across ? beyond_any_frame : box.width), limited(box.height)};
}

// Sideways growth ends at the frame's edges (when the frame is known).
void clip_across(face_box &box, const frame_extent &frame) {
    if (frame.width <= 0 || box.width <= 0)
        return;
    const int64_t left = std::max<int64_t>(box.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{box.x} + box.width, frame.width);
    if (right > left) {
        box.x = static_cast<int32_t>(left);
        box.width = static_cast<int32_t>(right - left);
    }
}

void grow(face_box &box, std::pair<int32_t, int32_t> by) {
    box.x -= by.first;
    box.y -= by.second;
    box.width += 2 * by.first;
    box.height += 2 * by.second;
}

// Where a face seen by one analysis only may be `elapsed_ns` later (or earlier), its motion not
// measured: up and down at most its own size; sideways, between two analyses (the frame known),
// as far as a fast face gets up to the frame's edges, else at most its own size.
face_box travelled_box(const face_box &seen, double speed, uint64_t elapsed_ns, const frame_extent *frame) {
    face_box box = seen;
    const bool across = frame && frame->width > 0;
    grow(box, travel_growth(seen, speed, elapsed_ns, across));
    if (across)
        clip_across(box, *frame);
    return box;
}

// A face seen by one analysis only, `elapsed_ns` from the frame, within reach of an edge of the
// frame at `speed` may have come in over that edge (or be leaving over it) faster than its own
// size allows: the way from the face, grown by its own size at most, to each such edge is covered,
// one band per edge. Bands, not one box stretched to every near edge: when the analyses lie far
// apart every edge is near, and a single box would blur the whole frame.
void add_edge_bands(face_list &out, const face_box &seen, double speed, uint64_t elapsed_ns,
                    const frame_extent &frame) {
    if (frame.width <= 0 || frame.height <= 0)
        return;
    const double px = travelled(speed, elapsed_ns);
    face_box box = seen;
    grow(box, travel_growth(seen, speed, elapsed_ns));
    const int64_t right = int64_t{box.x} + box.width;
    const int64_t bottom = int64_t{box.y} + box.height;
    if (box.x <= px)
        out.push_back({std::min(box.x, 0), box.y, static_cast<int32_t>(right - std::min(box.x, 0)),
                       box.height, box.confidence});
    if (frame.width - right <= px)
        out.push_back({box.x, box.y, std::max(box.width, frame.width - box.x), box.height, box.confidence});
    if (box.y <= px)
        out.push_back({box.x, std::min(box.y, 0), box.width,
                       static_cast<int32_t>(bottom - std::min(box.y, 0)), box.confidence});
    if (frame.height - bottom <= px)
        out.push_back({box.x, box.y, box.width, std::max(box.height, frame.height - box.y), box.confidence});
}

// The faces of `before` with no partner in `after`, each grown by how far it may have moved by
// `frame_ts`: the way it moved since `earlier` when it was seen there, else at `unknown_speed`
// (at most its own size). With the frame's extent (a frame before the next analysis) boxes near an
// edge also reach it.
void add_lost_faces(face_list &out, const timed_faces &earlier, const timed_faces &before,
                    const std::vector<uint8_t> &paired_before, uint64_t frame_ts, double unknown_speed,
                    const frame_extent *frame, coverage_scratch &scratch) {
    std::vector<int> &partner_earlier = scratch.partner_earlier;
    partner_earlier.assign(before.faces.size(), -1);
    for (const auto &[k, i] :
         match_faces(earlier.faces, before.faces,
                     reach_of(unknown_speed, earlier.timestamp, before.timestamp), scratch))
        partner_earlier[i] = static_cast<int>(k);
    const uint64_t since_before = frame_ts > before.timestamp ? frame_ts - before.timestamp : 0;
    for (size_t i = 0; i < before.faces.size(); ++i) {
        if (paired_before[i])
            continue;
        const face_box &seen = before.faces[i];
        if (frame)
            add_edge_bands(out, seen, unknown_speed, since_before, *frame);
        if (partner_earlier[i] >= 0 && before.timestamp > earlier.timestamp) {
            face_box moved = seen;
            grow(moved, motion_growth(earlier.faces[static_cast<size_t>(partner_earlier[i])], seen,
                                      static_cast<double>(since_before) /
                                          static_cast<double>(before.timestamp - earlier.timestamp)));
            out.push_back(moved);
        } else {
            out.push_back(travelled_box(seen, unknown_speed, since_before, frame));
        }
    }
}

} // namespace

void covering_boxes(const timed_faces &earlier, const timed_faces &before, const timed_faces &after,
                    uint64_t frame_ts, double unknown_speed, const frame_extent &frame,
                    coverage_scratch &scratch, face_list &out) {
    out.clear();
    std::vector<uint8_t> &paired_before = scratch.paired_before;
    std::vector<uint8_t> &paired_after = scratch.paired_after;
    paired_before.assign(before.faces.size(), 0);
    paired_after.assign(after.faces.size(), 0);
    for (const auto &[i, j] :
         match_faces(before.faces, after.faces, reach_of(unknown_speed, before.timestamp, after.timestamp),
                     scratch)) {
        out.push_back(union_of(before.faces[i], after.faces[j]));
        paired_before[i] = paired_after[j] = 1;
    }
    // Seen before the frame only: it moved on from there.
    add_lost_faces(out, earlier, before, paired_before, frame_ts, unknown_speed, &frame, scratch);
    // Seen after the frame only: on the frame it was somewhere on its way there.
    const uint64_t until_after = after.timestamp > frame_ts ? after.timestamp - frame_ts : 0;
    for (size_t j = 0; j < after.faces.size(); ++j) {
        if (paired_after[j])
            continue;
        add_edge_bands(out, after.faces[j], unknown_speed, until_after, frame);
        out.push_back(travelled_box(after.faces[j], unknown_speed, until_after, &frame));
    }
}

face_list covering_boxes(const timed_faces &earlier, const timed_faces &before, const timed_faces &after,
                         uint64_t frame_ts, double unknown_speed, const frame_extent &frame) {
    coverage_scratch scratch;
    face_list out;
    covering_boxes(earlier, before, after, frame_ts, unknown_speed, frame, scratch, out);
    return out;
}

void boxes_at_analysis(const timed_faces &earlier, const timed_faces &before, const timed_faces &at,
                       double unknown_speed, const frame_extent &frame, coverage_scratch &scratch,
                       face_list &out) {
    out.assign(at.faces.begin(), at.faces.end());
    std::vector<uint8_t> &paired_before = scratch.paired_before;
    paired_before.assign(before.faces.size(), 0);
    for (const auto &[i, j] : match_faces(before.faces, at.faces,
                                          reach_of(unknown_speed, before.timestamp, at.timestamp), scratch))
        paired_before[i] = 1;
    add_lost_faces(out, earlier, before, paired_before, at.timestamp, unknown_speed, &frame, scratch);
}

face_list boxes_at_analysis(const timed_faces &earlier, const timed_faces &before, const timed_faces &at,
                            double unknown_speed, const frame_extent &frame) {
    coverage_scratch scratch;
    face_list out;
    boxes_at_analysis(earlier, before, at, unknown_speed, frame, scratch, out);
    return out;
}

void boxes_beyond(const timed_faces &earlier, const timed_faces &previous, const timed_faces &newest,
                  uint64_t frame_ts, double unknown_speed, coverage_scratch &scratch, face_list &out) {
    widened_by_motion(previous.faces, previous.timestamp, newest.faces, newest.timestamp, frame_ts,
                      unknown_speed, scratch, out);
    std::vector<uint8_t> &paired = scratch.paired_before;
    paired.assign(previous.faces.size(), 0);
    for (const auto &[i, j] :
         match_faces(previous.faces, newest.faces,
                     reach_of(unknown_speed, previous.timestamp, newest.timestamp), scratch))
        paired[i] = 1;
    // Beyond the newest analysis the time is open-ended: no bands to the edges, which would soon
    // reach every edge.
    add_lost_faces(out, earlier, previous, paired, frame_ts, unknown_speed, nullptr, scratch);
}

face_list boxes_beyond(const timed_faces &earlier, const timed_faces &previous, const timed_faces &newest,
                       uint64_t frame_ts, double unknown_speed) {
    coverage_scratch scratch;
    face_list out;
    boxes_beyond(earlier, previous, newest, frame_ts, unknown_speed, scratch, out);
    return out;
}

void widened_by_motion(const face_list &previous, uint64_t previous_ts, const face_list &newest,
                       uint64_t newest_ts, uint64_t frame_ts, double unknown_speed, coverage_scratch &scratch,
                       face_list &out) {
    out.assign(newest.begin(), newest.end());
    if (frame_ts <= newest_ts)
        return;
    std::vector<uint8_t> &paired = scratch.paired_after;
    paired.assign(newest.size(), 0);
    if (newest_ts > previous_ts) {
        const double ratio =
            static_cast<double>(frame_ts - newest_ts) / static_cast<double>(newest_ts - previous_ts);
        for (const auto &[i, j] :
             match_faces(previous, newest, reach_of(unknown_speed, previous_ts, newest_ts), scratch)) {
            grow(out[j], motion_growth(previous[i], newest[j], ratio));
            paired[j] = 1;
        }
    }
    for (size_t j = 0; j < newest.size(); ++j)
        if (!paired[j])
            grow(out[j], travel_growth(newest[j], unknown_speed, frame_ts - newest_ts));
}

face_list widened_by_motion(const face_list &previous, uint64_t previous_ts, const face_list &newest,
                            uint64_t newest_ts, uint64_t frame_ts, double unknown_speed) {
    coverage_scratch scratch;
    face_list out;
    widened_by_motion(previous, previous_ts, newest, newest_ts, frame_ts, unknown_speed, scratch, out);
    return out;
}

void join_tracked(const face_list &tracked, coverage_scratch &scratch, face_list &faces) {
    const auto &pairs = match_faces(faces, tracked, 0.0, scratch);
    scratch.paired_after.assign(tracked.size(), 0);
    for (const auto &[i, j] : pairs) {
        faces[i] = union_of(faces[i], tracked[j]);
        scratch.paired_after[j] = 1;
    }
    for (size_t j = 0; j < tracked.size(); ++j)
        if (!scratch.paired_after[j])
            faces.push_back(tracked[j]);
}

#include "tracking/face_tracker.hpp"

#include "tracking/box_motion.hpp"
#include "tracking/entering_face.hpp"
#include "tracking/lost_growth.hpp"
#include "tracking/luma_pyramid.hpp"
#include "tracking/luma_sample.hpp"
#include "tracking/scene_cut.hpp"
#include "tracking/track_association.hpp"
#include "tracking/track_motion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The coarsest pyramid level keeps this many grey pixels on its smaller side.
constexpr int min_level_side = 24;
// Frame interval assumed for growth when the clock gives none (the first frame, a jump back).
constexpr uint64_t default_interval_ns = 33'333'333;
// A new detection that overlaps a track this much is that track's face, not another one.
constexpr float duplicate_overlap = 0.5f;
// The farthest (in its widths) a lost track is matched to a detection that does not overlap it.
constexpr float lost_reach_cap = 3.0f;
// A track's motion measured longer ago than this says nothing about its next detection's.
constexpr double stale_motion_seconds = 0.5;

// Cut rule: the scenes' block correlation below `cut_similarity` (a cut to another picture gives
// about 0.1, a flash or a pan above 0.9, a face of a sixth of the frame turning flat about 0.7), unless
// the flow followed half the tracked points or more (a whip pan over a busy background). Ending
// tracks unmasks their faces until the next analysis, so the rule errs towards no cut: a cut it
// misses only loses the tracks' points, and they grow until an analysis corrects them.
constexpr float cut_similarity = 0.4f;

bool is_cut(float similarity, int tried, int followed) {
    return similarity < cut_similarity && (tried == 0 || 2 * followed < tried);
}

cv::Rect2f rect_of(const face_box &b) {
    return {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.width),
            static_cast<float>(b.height)};
}

cv::Rect2f scaled(const cv::Rect2f &r, float factor) {
    return {r.x * factor, r.y * factor, r.width * factor, r.height * factor};
}

struct track {
    cv::Rect2f box; // frame pixels, not clipped
    float confidence = 0;
    uint64_t matched_at = 0; // timestamp of the analysed frame that matched it last
    bool lost = false;
    cv::Rect2f lost_box; // where it was when its points were lost
    uint64_t lost_ns = 0;
    track_motion motion;
    cv::Rect2f placed_box; // the detection that matched it last, moved to placed_at
    frame_edges placed_edges;
    uint64_t placed_at = 0;
    bool placed = false;
    // Entering: the box is the cover of a face partly outside the frame, lost from the start;
    // the flow follows the part seen, which measures the face's motion that carries the cover.
    bool entering = false;
    cv::Rect2f seen;

    const cv::Rect2f &followed_box() const { return entering ? seen : box; }
};

} // namespace

float tracking_low_threshold(float threshold) {
    return std::max(0.05f, threshold / 2);
}

struct face_tracker::state {
    std::array<luma_pyramid, 2> pyramids;
    std::array<scene_blocks, 2> scenes;
    int current = 0;           // pyramids[current]: the frame followed last
    bool have_picture = false; // whether that frame's grey picture is there to flow from
    uint32_t step = 1;
    uint32_t width = 0; // of the frame followed last
    uint32_t height = 0;
    bool have_time = false;
    uint64_t time = 0;
    uint64_t interval = default_interval_ns;
    bool have_cut = false;
    uint64_t cut_at = 0;

    luma_pyramid kept;
    bool have_kept = false;
    uint64_t kept_at = 0;

    std::vector<track> tracks;
    tracker_settings settings;

    std::vector<box_motion> motions;
    std::vector<cv::Rect2f> detection_boxes;
    std::vector<float> detection_confidences;
    std::vector<cv::Rect2f> track_boxes;
    std::vector<float> track_reach;
    std::vector<int> track_of;
    track_matcher matcher;

    cv::Rect2f clipped(const cv::Rect2f &r) const {
        if (width == 0 || height == 0)
            return r;
        return r & cv::Rect2f(0, 0, static_cast<float>(width), static_cast<float>(height));
    }

    void grow(track &t, uint64_t dt) {
        if (!t.lost) {
            t.lost = true;
            t.lost_box = t.box;
            t.lost_ns = 0;
        }
        t.lost_ns += dt;
        t.box = grown_box(t.lost_box, t.lost_ns, t.motion);
    }

    frame_edges edges_of(const cv::Rect2f &box) const {
        if (width == 0 || height == 0)
            return {};
        return touched_edges(box, static_cast<float>(width), static_cast<float>(height));
    }

    // Takes a matched detection (frame pixels, where the face is at `now`): measures the motion
    // since the detection before and, for a face entering over the frame's edge, makes the box its
    // cover.
    void place(track &t, const cv::Rect2f &detection, uint64_t now) {
        const frame_edges edges = edges_of(detection);
        if (t.placed && now > t.placed_at && seconds_between(t.placed_at, now) > stale_motion_seconds)
            t.motion = {}; // from another pass of the face, if it is the same face at all
        else if (t.placed && now > t.placed_at) {
            const motion_anchor a = anchors(t.placed_box, t.placed_edges, detection, edges);
            const bool sized = !t.placed_edges.any() && !edges.any() && t.placed_box.width > 0;
            t.motion.measure(a.to - a.from, a.use_x, a.use_y,
                             sized ? detection.width / t.placed_box.width : 1.0f,
                             seconds_between(t.placed_at, now), correction_weight);
        }
        t.placed_box = detection;
        t.placed_edges = edges;
        t.placed_at = now;
        t.placed = true;
        t.box = detection;
        t.lost = false;
        t.entering = false;
        const cv::Rect2f cover = entering_cover(detection, edges);
        if (cover != detection && !leaving(t.motion, edges)) {
            t.box = cover;
            t.entering = true;
            t.seen = detection;
            t.lost = true;
            t.lost_box = cover;
            t.lost_ns = 0;
            if (!t.motion.known || t.motion.assumed) {
                t.motion.velocity = entering_velocity(cover, edges);
                t.motion.pace = {std::abs(t.motion.velocity.x), std::abs(t.motion.velocity.y)};
                t.motion.scale_rate = 0;
                t.motion.known = true;
                t.motion.assumed = true;
            }
        }
    }

    // Ends the tracks that no analysis matched for longer than miss_ns, those wholly outside the
    // frame, and lost ones whose measured motion has carried them out of it (a face that left).
    void end_tracks() {
        std::erase_if(tracks, [&](const track &t) {
            const bool missed = time > t.matched_at && time - t.matched_at > settings.miss_ns;
            const bool left = t.lost && t.motion.known && !t.motion.assumed &&
                              clipped(carried_box(t.lost_box, t.lost_ns, t.motion)).area() <= 0;
            return missed || left || clipped(t.box).area() <= 0;
        });
    }

    void lose_all(uint64_t dt) {
        for (track &t : tracks) {
            t.entering = false;
            grow(t, dt);
        }
        end_tracks();
    }

    // How far from its box's centre a lost track's face may be by now: as far as the fastest face
    // believed goes in the time since it was placed, within lost_reach_cap of its widths.
    float reach_of(const track &t) const {
        if (!t.lost || !t.placed || time <= t.placed_at)
            return 0;
        const auto widths = std::min(
            lost_reach_cap, max_speed_widths * static_cast<float>(seconds_between(t.placed_at, time)));
        return widths * t.placed_box.width;
    }

    // The analysis of the frame at `analysed_at`, its boxes in detection_boxes (frame pixels).
    void apply(uint64_t analysed_at, uint64_t placed_at) {
        track_boxes.clear();
        track_reach.clear();
        for (const track &t : tracks) {
            track_boxes.push_back(clipped(t.box));
            track_reach.push_back(reach_of(t));
        }
        matcher.match(detection_boxes, track_boxes, track_reach, track_of);
        const size_t existing = tracks.size();
        for (size_t d = 0; d < detection_boxes.size(); ++d) {
            const float confidence = detection_confidences[d];
            if (track_of[d] >= 0) {
                track &t = tracks[static_cast<size_t>(track_of[d])];
                place(t, detection_boxes[d], placed_at);
                t.confidence = confidence;
                t.matched_at = std::max(t.matched_at, analysed_at);
                continue;
            }
            if (confidence < settings.threshold)
                continue; // a weak detection continues a track, never starts one
            const bool duplicate = std::any_of(
                tracks.begin(), tracks.begin() + static_cast<long>(existing), [&](const track &t) {
                    return overlap(clipped(t.box), detection_boxes[d]) > duplicate_overlap;
                });
            if (!duplicate) {
                track &t = tracks.emplace_back();
                t.confidence = confidence;
                t.matched_at = analysed_at;
                place(t, detection_boxes[d], placed_at);
            }
        }
        end_tracks();
    }

    void take_detections(const face_list &detections) {
        detection_boxes.clear();
        detection_confidences.clear();
        for (const face_box &b : detections) {
            if (b.confidence < settings.low_threshold || b.width <= 0 || b.height <= 0)
                continue;
            detection_boxes.push_back(rect_of(b));
            detection_confidences.push_back(b.confidence);
        }
    }
};

face_tracker::face_tracker() : state_(std::make_unique<state>()) {}
face_tracker::~face_tracker() = default;

bool face_tracker::follow(const obs_source_frame &frame) {
    state &s = *state_;
    const uint64_t ts = frame.timestamp;
    const bool backwards = s.have_time && ts < s.time;
    uint64_t dt = s.interval;
    if (s.have_time && !backwards) {
        dt = ts - s.time;
        if (dt > 0)
            s.interval = dt;
    }
    if (backwards) {
        // Times before the jump say nothing about the clock after it: each track's misses count
        // from the jump, and a cut or a kept picture from before it is forgotten.
        for (track &t : s.tracks) {
            t.matched_at = std::min(t.matched_at, ts);
            t.placed = false; // no motion is measured across the jump
        }
        s.have_cut = false;
        s.have_kept = false;
    }
    s.time = ts;
    s.have_time = true;

    const int next = 1 - s.current;
    luma_pyramid &now = s.pyramids[static_cast<size_t>(next)];
    uint32_t step = 1;
    if (!read_luma(frame, now.levels[0], step)) {
        s.have_picture = false;
        s.lose_all(dt);
        return false;
    }
    build_pyramid(now, min_level_side);
    measure_scene(now, s.scenes[static_cast<size_t>(next)]);
    const bool comparable =
        s.have_picture && !backwards && frame.width == s.width && frame.height == s.height;
    const luma_pyramid &before = s.pyramids[static_cast<size_t>(s.current)];
    const scene_blocks &scene_before = s.scenes[static_cast<size_t>(s.current)];
    const uint32_t step_before = s.step;
    s.current = next;
    s.have_picture = true;
    s.width = frame.width;
    s.height = frame.height;
    s.step = step;
    if (!comparable) {
        s.lose_all(dt);
        return false;
    }

    const float to_grey = 1.0f / static_cast<float>(step_before);
    s.motions.assign(s.tracks.size(), box_motion{});
    int tried = 0;
    int followed = 0;
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const track &t = s.tracks[i];
        if (t.lost && !t.entering)
            continue;
        const cv::Rect2f from = scaled(t.followed_box(), to_grey);
        const cv::Point2f guess =
            t.motion.known ? t.motion.bounded_velocity(t.box.width) * static_cast<float>(dt / 1e9) * to_grey
                           : cv::Point2f(0, 0);
        s.motions[i] = motion_of_box(before, now, from, guess);
        if (!s.motions[i].known() && guess.dot(guess) > 1.0f)
            s.motions[i] = motion_of_box(before, now, from); // it turned or stopped
        tried += motion_points;
        followed += s.motions[i].followed;
    }
    const float similarity = scene_similarity(scene_before, s.scenes[static_cast<size_t>(next)]);
    if (is_cut(similarity, tried, followed)) {
        s.tracks.clear();
        s.have_kept = false;
        s.have_cut = true;
        s.cut_at = ts;
        return true;
    }
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        track &t = s.tracks[i];
        if ((!t.lost || t.entering) && s.motions[i].known()) {
            const cv::Rect2f &was = t.followed_box();
            const cv::Rect2f moved =
                scaled(moved_box(scaled(was, to_grey), s.motions[i]), static_cast<float>(step));
            const cv::Point2f shift = (moved.tl() + cv::Point2f(moved.width, moved.height) * 0.5f) -
                                      (was.tl() + cv::Point2f(was.width, was.height) * 0.5f);
            // The part seen of an entering face says nothing of its size.
            const float scale = t.entering ? 1.0f : moved.width / was.width;
            t.motion.measure(shift, true, true, scale, static_cast<double>(dt) / 1e9, flow_step_weight);
            if (!t.entering) {
                t.box = moved;
                continue;
            }
            t.seen = s.clipped(moved);
            t.entering = t.seen.area() > 0;
        } else {
            t.entering = false;
        }
        s.grow(t, dt);
    }
    s.end_tracks();
    return false;
}

void face_tracker::correct(const face_list &detections, const tracker_settings &settings) {
    state &s = *state_;
    s.settings = settings;
    s.take_detections(detections);
    s.apply(s.time, s.time);
}

void face_tracker::keep_for_analysis(uint64_t timestamp) {
    state &s = *state_;
    s.have_kept = s.have_picture;
    s.kept_at = timestamp;
    if (s.have_picture)
        copy_pyramid(s.pyramids[static_cast<size_t>(s.current)], s.kept);
}

void face_tracker::correct_late(const face_list &detections, uint64_t timestamp,
                                const tracker_settings &settings) {
    state &s = *state_;
    s.settings = settings;
    if (s.have_cut && timestamp < s.cut_at) {
        // The analysed frame shows the scene before a cut: its faces are not in this one.
        s.end_tracks();
        return;
    }
    s.take_detections(detections);
    const luma_pyramid &now = s.pyramids[static_cast<size_t>(s.current)];
    if (!s.have_kept || s.kept_at != timestamp || !s.have_picture ||
        s.kept.base().size() != now.base().size()) {
        s.apply(s.time, s.time);
        return;
    }
    const float to_grey = 1.0f / static_cast<float>(s.step);
    for (cv::Rect2f &box : s.detection_boxes) {
        const box_motion motion = motion_of_box(s.kept, now, scaled(box, to_grey));
        if (motion.known())
            box = scaled(moved_box(scaled(box, to_grey), motion), static_cast<float>(s.step));
    }
    s.apply(timestamp, s.time);
}

void face_tracker::boxes(face_list &out) const {
    const state &s = *state_;
    out.clear();
    for (const track &t : s.tracks) {
        const cv::Rect2f r = s.clipped(t.box);
        const auto x0 = static_cast<int32_t>(std::floor(r.x));
        const auto y0 = static_cast<int32_t>(std::floor(r.y));
        const auto x1 = static_cast<int32_t>(std::ceil(r.x + r.width));
        const auto y1 = static_cast<int32_t>(std::ceil(r.y + r.height));
        if (x1 > x0 && y1 > y0)
            out.push_back({x0, y0, x1 - x0, y1 - y0, t.confidence});
    }
}

size_t face_tracker::track_count() const {
    return state_->tracks.size();
}

void face_tracker::reset() {
    state &s = *state_;
    s.tracks.clear();
    s.have_picture = false;
    s.have_time = false;
    s.have_kept = false;
    s.have_cut = false;
    s.interval = default_interval_ns;
}

// A detection that touches the frame's edge shows only the part of its face inside the frame: the
// face is entering (or leaving), and the flow of a grid on that part does not say where the rest
// of it is. Its cover is the detection widened inward by the part of the face not yet seen (a
// whole face's box is about face_aspect as wide as high), which is where an entering face's
// visible part grows to by the next frames. A face that leaves moves out of the box it had.
#pragma once

#include "tracking/track_motion.hpp"

#include <opencv2/core.hpp>

#include <algorithm>

inline constexpr float face_aspect = 0.8f;     // width over height of a whole face's box
inline constexpr float edge_tolerance = 0.01f; // of the frame's side, plus a pixel
// Until the flow or a second detection measures it, an entering face is taken to come in this
// fast (in its widths per second; a face crossing the frame in a second goes about eight).
inline constexpr float entering_speed_widths = 8.0f;

struct frame_edges {
    bool left = false, right = false, top = false, bottom = false;
    bool any() const { return left || right || top || bottom; }
};

inline frame_edges touched_edges(const cv::Rect2f &box, float frame_w, float frame_h) {
    const float tx = edge_tolerance * frame_w + 1;
    const float ty = edge_tolerance * frame_h + 1;
    return {box.x <= tx, box.x + box.width >= frame_w - tx, box.y <= ty, box.y + box.height >= frame_h - ty};
}

// `box` widened inward from the edges it touches by the part of a whole face not in it.
inline cv::Rect2f entering_cover(const cv::Rect2f &box, const frame_edges &e) {
    cv::Rect2f out = box;
    if (e.left != e.right) {
        const float hidden = std::max(0.0f, face_aspect * box.height - box.width);
        if (e.right)
            out.x -= hidden;
        out.width += hidden;
    }
    if (e.top != e.bottom) {
        const float hidden = std::max(0.0f, box.width / face_aspect - box.height);
        if (e.bottom)
            out.y -= hidden;
        out.height += hidden;
    }
    return out;
}

// The velocity (pixels per second) of a face entering over the edges its cover touches.
inline cv::Point2f entering_velocity(const cv::Rect2f &cover, const frame_edges &e) {
    const float speed = entering_speed_widths * cover.width;
    return {e.left == e.right ? 0.0f : (e.left ? speed : -speed),
            e.top == e.bottom ? 0.0f : (e.top ? speed : -speed)};
}

// Whether a measured motion goes out over an edge the box touches: the face is leaving, and
// moves out of the box it has.
inline bool leaving(const track_motion &m, const frame_edges &e) {
    if (!m.known || m.assumed)
        return false;
    return (e.left && m.velocity.x < 0) || (e.right && m.velocity.x > 0) || (e.top && m.velocity.y < 0) ||
           (e.bottom && m.velocity.y > 0);
}

// The point of a box whose motion is the face's motion, on each axis: its centre, or, when either
// box touches an edge on that axis, its edge away from it (the face's visible part grows from the
// other one). `use_*` false: both edges touched, nothing to measure on that axis.
struct motion_anchor {
    cv::Point2f from, to;
    bool use_x = true, use_y = true;
};

inline float anchor_along(float lo, float size, bool low_edge, bool high_edge) {
    if (low_edge)
        return lo + size;
    if (high_edge)
        return lo;
    return lo + size / 2;
}

inline motion_anchor anchors(const cv::Rect2f &a, const frame_edges &ea, const cv::Rect2f &b,
                             const frame_edges &eb) {
    const bool left = ea.left || eb.left, right = ea.right || eb.right;
    const bool top = ea.top || eb.top, bottom = ea.bottom || eb.bottom;
    motion_anchor m;
    m.use_x = !(left && right);
    m.use_y = !(top && bottom);
    m.from = {anchor_along(a.x, a.width, left, right), anchor_along(a.y, a.height, top, bottom)};
    m.to = {anchor_along(b.x, b.width, left, right), anchor_along(b.y, b.height, top, bottom)};
    return m;
}

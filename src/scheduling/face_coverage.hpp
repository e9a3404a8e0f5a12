// Which boxes cover a face on a frame between analyses, and how far a face may have moved since.
//
// Pure functions on boxes in frame pixels: the frame pass of the lookahead and background modes
// uses them; tests drive them without frames.
#pragma once

#include "base/face_box.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Pairs (index in `earlier`, index in `later`) of boxes taken to be the same face: best overlap
// first, then nearest centres relative to the face's width. Only boxes of similar width and
// similar height (each at most half as long again) may pair, when they overlap by at least a
// tenth (intersection over union) or their centres lie within three times the larger width or
// within `reach` pixels (how far a fast face gets between the two analyses). Each box pairs at
// most once.
std::vector<std::pair<size_t, size_t>> match_faces(const face_list &earlier, const face_list &later,
                                                   double reach = 0.0);

// What the functions below keep from one call to the next, so that a frame pass calling them on
// every frame allocates nothing once the face counts have been seen. One per calling thread.
struct coverage_scratch {
    struct candidate {
        double overlap;
        double distance;
        size_t i;
        size_t j;
    };
    std::vector<candidate> candidates;
    std::vector<uint8_t> used_earlier;
    std::vector<uint8_t> used_later;
    std::vector<std::pair<size_t, size_t>> pairs;
    std::vector<uint8_t> paired_before;
    std::vector<uint8_t> paired_after;
    std::vector<int> partner_earlier;
};

// match_faces into the scratch: the pairs stay valid until the scratch is used again.
const std::vector<std::pair<size_t, size_t>> &match_faces(const face_list &earlier, const face_list &later,
                                                          double reach, coverage_scratch &scratch);

// The boxes for a frame between two analyses: for each face seen at both, the union of its two
// boxes; each face seen at only one of them, as it was seen.
face_list covering_boxes(const face_list &before, const face_list &after);

// The frame's size in pixels; 0 when unknown.
struct frame_extent {
    int32_t width = 0;
    int32_t height = 0;
};

// Boxes found by one analysis, with the timestamp of the analysed frame.
struct timed_faces {
    const face_list &faces;
    uint64_t timestamp;
};

// As above for a frame at `frame_ts` between `before` and `after`, but a face seen at only one of
// them (one that enters, leaves, or was missed once) is grown by how far it may have moved between
// that analysis and the frame: by its own motion since `earlier` when it was seen there too, else
// by what a face moving at `unknown_speed` pixels per second covers in that time: sideways (the
// way people mostly move through a picture) up to the frame's edges, up and down at most its own
// height. For each edge of the frame within that distance a band as wide or tall as the face
// grown by its own size reaches from it to the edge: the face may be coming in or going out over
// it. Without the frame's extent all growth stays within the face's own size.
face_list covering_boxes(const timed_faces &earlier, const timed_faces &before, const timed_faces &after,
                         uint64_t frame_ts, double unknown_speed, const frame_extent &frame = {});
// The same into `out` (replaced whole, its storage reused; it must not be one of the inputs).
void covering_boxes(const timed_faces &earlier, const timed_faces &before, const timed_faces &after,
                    uint64_t frame_ts, double unknown_speed, const frame_extent &frame,
                    coverage_scratch &scratch, face_list &out);

// The boxes for the frame an analysis (`at`) was run on: its own boxes, and each face that `before`
// saw and `at` did not (the model can miss a face once, or it is leaving) grown as above.
face_list boxes_at_analysis(const timed_faces &earlier, const timed_faces &before, const timed_faces &at,
                            double unknown_speed, const frame_extent &frame);
void boxes_at_analysis(const timed_faces &earlier, const timed_faces &before, const timed_faces &at,
                       double unknown_speed, const frame_extent &frame, coverage_scratch &scratch,
                       face_list &out);

// The boxes for a frame after the newest analysis: the newest boxes widened by their motion (as
// widened_by_motion), and each face that the newest analysis lost (seen at `previous` only) grown
// by how far it may have moved since: along its measured motion, else at most its own size on
// each side.
face_list boxes_beyond(const timed_faces &earlier, const timed_faces &previous, const timed_faces &newest,
                       uint64_t frame_ts, double unknown_speed);
void boxes_beyond(const timed_faces &earlier, const timed_faces &previous, const timed_faces &newest,
                  uint64_t frame_ts, double unknown_speed, coverage_scratch &scratch, face_list &out);

// The newest boxes, each grown on every side by the distance its edges moved between the previous
// analysis and the newest one, scaled to the time from the newest analysis to the frame. Faces
// with no partner in the previous analysis grow by what a face moving at `unknown_speed` pixels
// per second covers in that time, at most their own width and height (0: they stay as they are).
face_list widened_by_motion(const face_list &previous, uint64_t previous_ts, const face_list &newest,
                            uint64_t newest_ts, uint64_t frame_ts, double unknown_speed = 0.0);
void widened_by_motion(const face_list &previous, uint64_t previous_ts, const face_list &newest,
                       uint64_t newest_ts, uint64_t frame_ts, double unknown_speed, coverage_scratch &scratch,
                       face_list &out);

// Tracked boxes joined to the boxes a mode chose from its analyses: a face keeps one box (the
// union of its two), so protection still counts faces by their boxes, and a tracked face without
// a box of its own is added. Tracking can then only add cover, never take any away. `faces` keeps
// its storage.
void join_tracked(const face_list &tracked, coverage_scratch &scratch, face_list &faces);

// Each function above that returns its boxes writes them into `out` with a scratch of its own.

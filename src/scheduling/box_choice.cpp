#include "scheduling/box_choice.hpp"

#include "scheduling/hold_rule.hpp"

#include <algorithm>
#include <iterator>

namespace {

// How fast a face may move, in pixels per second: across the whole frame in half a second. It
// bounds how far apart two analyses' boxes of one face may lie, and how far a face seen by one
// analysis only is taken to have moved.
double unknown_face_speed(const obs_source_frame &frame) {
    return 2.0 * static_cast<double>(frame.width);
}

frame_extent extent_of(const obs_source_frame &frame) {
    return {static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)};
}

bool still_held(const analysis_record &record, uint64_t timestamp, uint64_t hold_ns) {
    return boxes_still_held(record.has_detection, record.detection_ts, timestamp, hold_ns);
}

} // namespace

void boxes_between_analyses(std::span<const analysis_record> records, const obs_source_frame &frame,
                            uint64_t hold_ns, const analysis_record **source, coverage_scratch &scratch,
                            face_list &out) {
    const uint64_t ts = frame.timestamp;
    const auto after = std::find_if(records.begin(), records.end(),
                                    [ts](const analysis_record &r) { return r.timestamp >= ts; });
    *source = &*after;
    // The analysis at or after the frame, the one before it and the one before that, each without
    // boxes the hold rule has let go (nothing where there is no such analysis).
    const face_list none;
    const auto held_faces = [&](const analysis_record *r) -> const face_list & {
        return r && still_held(*r, ts, hold_ns) ? r->faces : none;
    };
    const analysis_record *before = after != records.begin() ? &*std::prev(after) : nullptr;
    const analysis_record *earlier =
        before && std::prev(after) != records.begin() ? &*std::prev(after, 2) : nullptr;
    const timed_faces earlier_timed{earlier ? earlier->faces : none, earlier ? earlier->timestamp : 0};
    const timed_faces before_timed{held_faces(before), before ? before->timestamp : 0};
    if (after->timestamp == ts) { // its own analysis, and what that one may have missed
        boxes_at_analysis(earlier_timed, before_timed, {held_faces(&*after), ts}, unknown_face_speed(frame),
                          extent_of(frame), scratch, out);
        return;
    }
    covering_boxes(earlier_timed, before_timed, {held_faces(&*after), after->timestamp}, ts,
                   unknown_face_speed(frame), extent_of(frame), scratch, out);
}

void boxes_beyond_analyses(std::span<const analysis_record> records, const obs_source_frame &frame,
                           uint64_t hold_ns, const analysis_record **source, coverage_scratch &scratch,
                           face_list &out) {
    const uint64_t timestamp = frame.timestamp;
    *source = records.empty() ? nullptr : &records.back();
    out.clear();
    if (records.empty())
        return;
    const analysis_record &newest = records.back();
    if (!still_held(newest, timestamp, hold_ns))
        return;
    const face_list none;
    if (records.size() < 2) {
        widened_by_motion(none, 0, newest.faces, newest.timestamp, timestamp, unknown_face_speed(frame),
                          scratch, out);
        return;
    }
    const analysis_record &previous = records[records.size() - 2];
    const face_list &previous_faces = still_held(previous, timestamp, hold_ns) ? previous.faces : none;
    const analysis_record *earlier = records.size() >= 3 ? &records[records.size() - 3] : nullptr;
    boxes_beyond({earlier ? earlier->faces : none, earlier ? earlier->timestamp : 0},
                 {previous_faces, previous.timestamp}, {newest.faces, newest.timestamp}, timestamp,
                 unknown_face_speed(frame), scratch, out);
}

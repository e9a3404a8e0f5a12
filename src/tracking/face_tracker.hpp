// Carries the faces an analysis found from frame to frame by the frame's own pixels, so that a
// frame whose boxes are older than the frame is masked where its faces are now.
//
// Each track is one face: its box follows the motion of a few points inside it (sparse optical
// flow on a downscaled luma plane read straight from the frame's planes, any format the filter
// handles), moved by the median shift and scaled by the median change of the points' spread, the
// search starting where the track's own motion leads. A track whose points are lost (occlusion, a
// fast turn, a smear) goes on with its motion and grows each frame instead of being dropped, until
// an analysis finds the face again; a face seen in part at the frame's edge is covered where the
// rest of it comes in. An analysis corrects the tracks with two
// thresholds: a detection at the filter's threshold starts a track or continues one; a weaker one
// (down to the low threshold) only continues a track it matches. A track that analyses miss stays
// at its tracked place for `miss_ns`, then ends. A cut (the picture changes as a whole) ends every
// track.
//
// One per frame thread; not thread-safe. With the same frames counts and sizes seen before, a
// step allocates nothing.
#pragma once

#include "base/face_box.hpp"

#include <obs-module.h>

#include <cstdint>
#include <memory>

struct tracker_settings {
    float threshold = 0.25f;     // a new face needs this confidence
    float low_threshold = 0.10f; // a detection that continues a track needs this
    uint64_t miss_ns = 0;        // how long a track that analyses miss stays
};

// The lower threshold a tracking analysis asks the model for: half the filter's, at least 0.05.
float tracking_low_threshold(float threshold);

class face_tracker {
  public:
    face_tracker();
    ~face_tracker();
    face_tracker(const face_tracker &) = delete;
    face_tracker &operator=(const face_tracker &) = delete;

    // Moves every track to this frame (frames in timestamp order). A frame whose luma cannot be
    // read, or one after a clock jump backwards, leaves the tracks where they are, growing. True
    // when the frame is a cut from the one before (every track then ended).
    bool follow(const obs_source_frame &frame);

    // The analysis of the frame followed last: its detections (frame pixels, with confidences,
    // also the weak ones) correct, continue, start and end tracks.
    void correct(const face_list &detections, const tracker_settings &settings);

    // Keeps the luma of the frame followed last under `timestamp` (the frame being analysed on
    // another thread), for correct_late(). One is kept; a later call replaces it.
    void keep_for_analysis(uint64_t timestamp);
    // The analysis of the kept frame at `timestamp`, finished while later frames were followed:
    // its detections are carried from that frame's luma to the frame followed last, then correct
    // the tracks as correct() does. Without a kept frame of that timestamp, as correct().
    void correct_late(const face_list &detections, uint64_t timestamp, const tracker_settings &settings);

    // The boxes of the frame followed last, one per track (frame pixels, clipped to the frame),
    // into `out` (replaced whole, its storage reused).
    void boxes(face_list &out) const;
    size_t track_count() const;

    // Ends every track and forgets the frames (a settings update, a flush).
    void reset();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// Which analyses see the picture at full resolution, and which faces they hand on to the cheaper
// ones between them.
//
// With a model that spends its work on the picture only (not on the letterbox's grey border), an
// analysis of the picture at half the scale costs about 40 % of a full one. When asked to, only
// every n-th analysis sees the picture at full resolution and finds small faces; the coarse ones
// between keep every face of the last full one that they do not see again themselves, grown a
// little per analysis since, so a small face stays covered until the next full analysis looks again.
#pragma once

#include "base/face_box.hpp"

#include <cstdint>

// The scale of a coarse analysis relative to a full one.
inline constexpr float coarse_scale = 0.5f;

class analysis_cycle {
  public:
    // Whether the next analysis sees the picture at full resolution: always when full_every is 1
    // or less or the model gains nothing from a smaller picture; else the first after restart()
    // and then every full_every-th.
    bool next_is_full(int32_t full_every, bool model_trims) const;

    // After an analysis: a full one remembers its faces; a coarse one gets each remembered face it
    // did not find itself added to `faces`, grown by an eighth of its size on each side per
    // analysis since the full one.
    void complete(bool was_full, face_list &faces);

    // The next analysis is a full one and nothing is carried (a flush, a settings update).
    void restart();

  private:
    bool have_full_ = false;
    int32_t since_full_ = 0;
    face_list carried_;
};

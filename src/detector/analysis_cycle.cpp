/*
 * Counts the analyses since the last full one and keeps that one's faces, so that complete() can
 * hand a coarse analysis the faces it missed. next_is_full() only reads this state, so complete()
 * must follow an analysis for the count to advance.
 */
#include "detector/analysis_cycle.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

// The same face when the boxes overlap, or their centres are no further apart than the wider box.
bool same_face(const face_box &a, const face_box &b) {
    const int32_t x1 = std::max(a.x, b.x);
    const int32_t y1 = std::max(a.y, b.y);
    const int32_t x2 = std::min(a.x + a.width, b.x + b.width);
    const int32_t y2 = std::min(a.y + a.height, b.y + b.height);
    if (x2 > x1 && y2 > y1)
        return true;
    // Doubled centres stay integers: boxes 40 wide at x 0 and 40 give 80, within the reach of 80;
    // at x 60 they give 120.
    const int64_t dx = std::llabs(2LL * a.x + a.width - (2LL * b.x + b.width));
    const int64_t dy = std::llabs(2LL * a.y + a.height - (2LL * b.y + b.height));
    const int64_t reach = 2LL * std::max(a.width, b.width);
    return dx <= reach && dy <= reach;
}

face_box grown(face_box face, int32_t steps) {
    const int32_t dx = face.width / 8 * steps;
    const int32_t dy = face.height / 8 * steps;
    face.x -= dx;
    face.y -= dy;
    face.width += 2 * dx;
    face.height += 2 * dy;
    return face;
}

} // namespace

bool analysis_cycle::next_is_full(int32_t full_every, bool model_trims) const {
    // With full_every 3 the order is full, coarse, coarse, full.
    return full_every <= 1 || !model_trims || !have_full_ || since_full_ + 1 >= full_every;
}

void analysis_cycle::complete(bool was_full, face_list &faces) {
    if (was_full) {
        carried_ = faces;
        have_full_ = true;
        since_full_ = 0;
        return;
    }
    ++since_full_;
    const size_t found = faces.size();
    for (const face_box &face : carried_) {
        // Only the analysis's own faces are compared, so one carried face never hides another;
        // begin() is taken anew because push_back may move the storage.
        const auto seen = std::any_of(faces.begin(), faces.begin() + static_cast<std::ptrdiff_t>(found),
                                      [&](const face_box &f) { return same_face(f, face); });
        if (!seen)
            faces.push_back(grown(face, since_full_));
    }
}

void analysis_cycle::restart() {
    have_full_ = false;
    since_full_ = 0;
    carried_.clear();
}

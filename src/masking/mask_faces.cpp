/*
 * Masks the faces of a frame one by one in list order, each through mask_face with its own
 * strength from face_mask_for. When some are to stay sharp, a ranking by area first yields one
 * flag per face, in the order of the list, and the loop skips the flagged ones.
 */
#include "masking/mask_faces.hpp"

#include "masking/face_strength.hpp"
#include "masking/mask_face.hpp"

#include <algorithm>
#include <numeric>

std::vector<bool> protected_faces(const face_list &faces, int32_t protect_count) {
    const size_t n = faces.size();
    std::vector<bool> spared(n, false);
    // A negative count becomes 0 before the cast, which would turn it into a huge one; 5 asked of
    // 3 faces gives k = 3.
    const size_t k = std::min(static_cast<size_t>(std::max(protect_count, 0)), n);
    if (k == 0)
        return spared; // nobody is spared: no ranking needed on this frame

    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), uint64_t{0});
    auto area = [&faces](uint64_t i) { return int64_t{faces[i].width} * int64_t{faces[i].height}; };
    // Indices are sorted, not faces: areas 100, 400, 225 with k = 2 give the order 1, 2, 0 and the
    // flags false, true, true.
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return area(a) > area(b); });
    for (size_t i = 0; i < k; ++i)
        spared[order[i]] = true;
    return spared;
}

masking_count mask_faces(const obs_source_frame &frame, const face_list &faces,
                         const mask_settings &settings) noexcept {
    masking_count count;
    if (!settings.enabled || faces.empty())
        return count;
    // Nobody spared (the default): no list of who is, so a frame allocates nothing here.
    std::vector<bool> spared;
    if (settings.protect_largest > 0) {
        try {
            spared = protected_faces(faces, settings.protect_largest);
        } catch (...) {
            spared.clear(); // nobody spared rather than somebody unmasked
        }
    }
    for (size_t i = 0; i < faces.size(); ++i)
        if (spared.empty() || !spared[i]) {
            const mask_outcome outcome = mask_face(
                frame, faces[i],
                face_mask_for(faces[i], settings.style, settings.strength, settings.relative_percent));
            ++(outcome == mask_outcome::filled_instead ? count.filled_instead : count.masked);
        }
    return count;
}

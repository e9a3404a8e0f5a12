/*
 * Pairs the chosen boxes with the tracked ones, grows each paired box to the union of both, then
 * appends the tracked boxes left over.
 */
#include "scheduling/joined_boxes.hpp"

#include <algorithm>
#include <cstdint>

void join_tracked(const face_list &tracked, coverage_scratch &scratch, face_list &faces) {
    const auto &pairs = match_faces(faces, tracked, 0.0, scratch);
    scratch.paired_after.assign(tracked.size(), 0);
    for (const auto &[i, j] : pairs) {
        face_box &face = faces[i];
        const face_box &other = tracked[j];
        // The far edges are taken before x and y move: x 10, width 20 joined with x 5, width 10
        // gives right 30, then x 5, width 25.
        const int32_t right = std::max(face.x + face.width, other.x + other.width);
        const int32_t bottom = std::max(face.y + face.height, other.y + other.height);
        face.x = std::min(face.x, other.x);
        face.y = std::min(face.y, other.y);
        face.width = right - face.x;
        face.height = bottom - face.y;
        face.confidence = std::max(face.confidence, other.confidence);
        scratch.paired_after[j] = 1;
    }
    for (size_t j = 0; j < tracked.size(); ++j)
        if (!scratch.paired_after[j])
            faces.push_back(tracked[j]);
}

// Matching faces between analyses, the boxes that cover a frame between them and the widening by
// motion.
#include "frame/face_coverage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string text(const face_list &faces) {
    std::string out;
    for (const face_box &f : faces)
        out += "(" + std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.width) + "," +
               std::to_string(f.height) + ")";
    return out;
}

} // namespace

TEST(FaceCoverage, MatchesByOverlapThenByCentreDistance) {
    const face_list earlier{{0, 0, 100, 100, 0.9f}, {400, 400, 50, 50, 0.8f}};
    // The first moved by 30 px (overlap 0.54), the second by 45 px (overlap 0.05, centres within
    // three widths of 50 px), and a newcomer far from both.
    const face_list later{{30, 0, 100, 100, 0.9f}, {445, 400, 50, 50, 0.8f}, {0, 500, 40, 40, 0.7f}};
    const auto pairs = match_faces(earlier, later);
    EXPECT_EQ(pairs, (std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 1}}));

    const face_list far{{560, 400, 50, 50, 0.8f}};
    EXPECT_TRUE(match_faces({{400, 400, 50, 50, 0.8f}}, far).empty());
}

TEST(FaceCoverage, UnionOfMatchedBoxesAndEveryFaceSeenOnce) {
    const face_list before{{100, 100, 50, 50, 0.9f}, {300, 300, 40, 40, 0.6f}};
    const face_list after{{130, 110, 50, 50, 0.8f}, {10, 10, 20, 20, 0.5f}};
    EXPECT_EQ(text(covering_boxes(before, after)), "(100,100,80,60)(300,300,40,40)(10,10,20,20)");
    EXPECT_EQ(text(covering_boxes({}, after)), text(after));
    EXPECT_EQ(text(covering_boxes(before, {})), text(before));
}

TEST(FaceCoverage, WideningFollowsTheMotionAndTheAgeOfTheAnalysis) {
    const face_list previous{{100, 100, 50, 50, 0.9f}};
    const face_list newest{{120, 95, 50, 50, 0.9f}}; // 20 px right, 5 px up in 100 ms
    struct row {
        uint64_t frame_ts;
        std::string expected;
    };
    for (const row &r : std::vector<row>{
             {200, "(120,95,50,50)"},   // the newest analysis itself: as found
             {250, "(110,92,70,56)"},   // half the interval later: 10 and 2.5 (up to 3) px on each side
             {400, "(80,85,130,70)"},   // twice the interval: 40 px each side, 10 px up and down
             {5000, "(70,45,150,150)"}, // capped at the box's own size
         })
        EXPECT_EQ(text(widened_by_motion(previous, 100, newest, 200, r.frame_ts)), r.expected) << r.frame_ts;
    // A face with no partner, or no earlier analysis, stays as found.
    EXPECT_EQ(text(widened_by_motion({}, 100, newest, 200, 300)), text(newest));
    EXPECT_EQ(text(widened_by_motion(previous, 200, newest, 200, 300)), text(newest));
}

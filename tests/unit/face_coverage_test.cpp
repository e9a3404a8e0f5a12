// Matching faces between analyses, the boxes that cover a frame between them and the widening by
// motion.
#include "scheduling/face_coverage.hpp"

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

    // Two faces passing each other in different rows, analyses 300 ms apart: each pairs with
    // itself, never with the other (of another size) that lies nearer; the small fast one moved
    // 415 px, beyond three of its widths, and pairs only within the reach of a fast face.
    const face_list passing_before{{579, 89, 194, 194, 0.9f}, {266, 437, 118, 118, 0.9f}};
    const face_list passing_after{{251, 89, 195, 195, 0.9f}, {681, 437, 118, 118, 0.9f}};
    EXPECT_EQ(match_faces(passing_before, passing_after, 768.0),
              (std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 1}}));
    EXPECT_EQ(match_faces(passing_before, passing_after), (std::vector<std::pair<size_t, size_t>>{{0, 0}}));

    // A face half out over the left edge keeps its height and loses width: it pairs neither with
    // itself whole nor with a smaller face of about its cut width.
    const face_list whole_and_small{{138, 91, 197, 242, 0.9f}, {818, 440, 117, 152, 0.9f}};
    const face_list cut{{1, 89, 118, 248, 0.9f}};
    EXPECT_TRUE(match_faces(whole_and_small, cut, 1e6).empty());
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
             {200, "(120,95,50,50)"},        // the newest analysis itself: as found
             {250, "(110,92,70,56)"},        // half the interval later: 10 and 2.5 (up to 3) px on each side
             {400, "(80,85,130,70)"},        // twice the interval: 40 px each side, 10 px up and down
             {5000, "(-840,-145,1970,530)"}, // as far as it keeps going: 48 intervals on
         })
        EXPECT_EQ(text(widened_by_motion(previous, 100, newest, 200, r.frame_ts)), r.expected) << r.frame_ts;
    // A face with no partner, or no earlier analysis, stays as found.
    EXPECT_EQ(text(widened_by_motion({}, 100, newest, 200, 300)), text(newest));
    EXPECT_EQ(text(widened_by_motion(previous, 200, newest, 200, 300)), text(newest));
}

TEST(FaceCoverage, AFaceSeenByOneAnalysisOnlyGrowsByHowFarItMayHaveMoved) {
    // Analyses 1 s apart; the frame lies half-way between `before` and `after`.
    constexpr uint64_t s = 1'000'000'000ULL;
    const face_list earlier{{100, 100, 50, 50, 0.9f}};
    const face_list before{{120, 100, 50, 50, 0.9f}}; // moved 20 px right since `earlier`
    const face_list none;
    const face_list entering{{400, 300, 60, 60, 0.8f}};
    struct row {
        std::string name;
        const face_list &earlier_faces;
        const face_list &before_faces;
        const face_list &after_faces;
        double unknown_speed; // px per second
        std::string expected;
    };
    for (const row &r : std::vector<row>{
             // Lost at `after` (it left, or was missed): its own motion, half an interval on.
             {"own motion", earlier, before, none, 1000.0, "(110,100,70,50)"},
             // Lost at `after`, never seen before: 40 px per second for half a second on each side.
             {"unknown motion", none, before, none, 40.0, "(100,80,90,90)"},
             // Found at `after` only (it entered): on its way there, half a second earlier.
             {"entering", earlier, none, entering, 40.0, "(380,280,100,100)"},
             // At most its own size on each side.
             {"capped", none, none, entering, 1e6, "(340,240,180,180)"},
             {"no speed", none, none, entering, 0.0, "(400,300,60,60)"},
         })
        EXPECT_EQ(text(covering_boxes({r.earlier_faces, 1 * s}, {r.before_faces, 2 * s},
                                      {r.after_faces, 3 * s}, 2 * s + s / 2, r.unknown_speed)),
                  r.expected)
            << r.name;
    // With the frame known (between two analyses) its way is followed further: near the left edge
    // it may have come in over that edge faster than its own size allows, so a band reaches the
    // edge (150 px of travel, 60 px of growth up and down), and sideways it grows by all 150 px.
    const face_list near_edge{{100, 300, 60, 60, 0.8f}};
    EXPECT_EQ(text(covering_boxes({none, 1 * s}, {none, 2 * s}, {near_edge, 3 * s}, 2 * s + s / 2, 300.0,
                                  {1280, 720})),
              "(0,240,220,180)(0,240,310,180)");
    // Analyses far apart make every edge near: one band to each edge, and sideways across the
    // frame, rather than the whole frame. A face lost at `after` gets the same bands and, its
    // motion measured, its own motion instead of the way across.
    const face_list mid{{600, 300, 60, 60, 0.8f}};
    const std::string cross = "(0,240,720,180)(540,240,740,180)(540,0,180,420)(540,240,180,480)";
    EXPECT_EQ(
        text(covering_boxes({none, 1 * s}, {none, 2 * s}, {mid, 3 * s}, 2 * s + s / 2, 1e6, {1280, 720})),
        cross + "(0,240,1280,180)");
    const face_list mid_earlier{{560, 300, 60, 60, 0.8f}}; // 40 px right in a second
    EXPECT_EQ(text(covering_boxes({mid_earlier, 1 * s}, {mid, 2 * s}, {none, 3 * s}, 2 * s + s / 2, 1e6,
                                  {1280, 720})),
              cross + "(580,300,100,60)");
    // On the frame of an analysis that missed a face the one before saw: its own boxes, and the
    // missed face on its way (here its motion and the band to the near bottom edge).
    const face_list low_before{{600, 600, 60, 60, 0.8f}};
    const face_list low_earlier{{560, 600, 60, 60, 0.8f}};
    EXPECT_EQ(text(boxes_at_analysis({low_earlier, 1 * s}, {low_before, 2 * s}, {entering, 3 * s}, 300.0,
                                     {1280, 720})),
              "(400,300,60,60)(540,540,180,180)(560,600,140,60)");
    EXPECT_EQ(text(boxes_at_analysis({none, 1 * s}, {entering, 2 * s}, {entering, 3 * s}, 1e6, {1280, 720})),
              text(entering));
    // Seen at both: the union, as without motion.
    const face_list after{{130, 110, 50, 50, 0.8f}};
    EXPECT_EQ(text(covering_boxes({earlier, 1 * s}, {before, 2 * s}, {after, 3 * s}, 2 * s + s / 2, 1e6)),
              "(120,100,60,60)");
    // A face the newest analysis found for the first time grows with the analysis' age.
    EXPECT_EQ(text(widened_by_motion({}, 0, entering, 3 * s, 3 * s + s / 4, 40.0)), "(390,290,80,80)");
    // Beyond the newest analysis a face it lost still counts, moved on the way it went: 20 px per
    // second for 1.5 s since `before` on each side across, none up or down.
    EXPECT_EQ(text(boxes_beyond({earlier, 1 * s}, {before, 2 * s}, {entering, 3 * s}, 3 * s + s / 2, 0.0)),
              "(400,300,60,60)(90,100,110,50)");
}

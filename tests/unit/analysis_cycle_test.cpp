// Which analyses see the picture at full resolution, the coarse letterbox, and the faces a full
// analysis hands on to the coarse ones after it.
#include "detector/analysis_cycle.hpp"
#include "detector/model_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs `count` analyses through a cycle and returns their kinds, "F" or "c".
std::string kinds(analysis_cycle &cycle, int count, int32_t full_every, bool trims) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const bool full = cycle.next_is_full(full_every, trims);
        out += full ? "F" : "c";
        face_list none;
        cycle.complete(full, none);
    }
    return out;
}

} // namespace

TEST(AnalysisCycle, EveryNthAnalysisIsFullAndOnlyWithAModelThatGainsFromIt) {
    struct row {
        int32_t full_every;
        bool trims;
        const char *expected;
    };
    for (const row &r : {row{4, true, "FcccFcccF"}, row{1, true, "FFFFFFFFF"}, row{0, true, "FFFFFFFFF"},
                         row{2, true, "FcFcFcFcF"}, row{4, false, "FFFFFFFFF"}}) {
        analysis_cycle cycle;
        EXPECT_EQ(kinds(cycle, 9, r.full_every, r.trims), r.expected) << r.full_every << " " << r.trims;
    }
    // A restart (flush, settings update) makes the next one full again.
    analysis_cycle cycle;
    EXPECT_EQ(kinds(cycle, 2, 4, true), "Fc");
    cycle.restart();
    EXPECT_EQ(kinds(cycle, 3, 4, true), "Fcc");
}

TEST(AnalysisCycle, CoarseAnalysesKeepTheFullOnesFacesTheyDoNotSeeThemselves) {
    analysis_cycle cycle;
    face_list full{{100, 100, 40, 40, 0.9f}, {600, 300, 200, 200, 0.9f}};
    cycle.complete(true, full);
    EXPECT_EQ(full.size(), 2u); // a full analysis's faces stay as they are

    // The coarse one sees the big face (moved a little) but not the small one: the small one is
    // added, grown by an eighth of its size on each side; the big one is not doubled.
    face_list coarse{{620, 310, 196, 196, 0.8f}};
    cycle.complete(false, coarse);
    ASSERT_EQ(coarse.size(), 2u);
    EXPECT_EQ(coarse[1].x, 95);
    EXPECT_EQ(coarse[1].width, 50);
    // One analysis later it has grown by another eighth.
    face_list next;
    cycle.complete(false, next);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].x, 90);
    EXPECT_EQ(next[0].width, 60);

    // The next full analysis replaces what is carried; after a restart nothing is.
    face_list empty_full;
    cycle.complete(true, empty_full);
    face_list after;
    cycle.complete(false, after);
    EXPECT_TRUE(after.empty());
}

TEST(AnalysisCycle, CoarseLetterboxIsTheFullOneAtHalfScaleCentred) {
    const detector::letterbox full = detector::letterbox_for(1138, 640);
    const detector::letterbox coarse = detector::letterbox_for(1138, 640, coarse_scale);
    EXPECT_FLOAT_EQ(coarse.scale, full.scale * 0.5f);
    EXPECT_EQ(coarse.width, 320);
    EXPECT_EQ(coarse.height, 180);
    EXPECT_EQ(coarse.offset_x, 160);
    EXPECT_EQ(coarse.offset_y, 230);
    EXPECT_EQ(detector::letterbox_for(1138, 640, 1.0f), full);
}

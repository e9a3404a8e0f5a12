// The face tracker on synthetic video: a photographed face moved and zoomed over a textured
// background, written into frames of the host's formats.
#include "tracking/face_tracker.hpp"
#include "tracking/luma_sample.hpp"

#include "file_run/frame_from_picture.hpp"
#include "pixels/pixel_format.hpp"
#include "support/frame_builder.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

using test_support::test_frame;

namespace {

const char *const astronaut_file = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
constexpr int frame_w = 1280;
constexpr int frame_h = 720;
constexpr uint64_t frame_ns = 33'333'333;

// The astronaut's face and hair.
const cv::Mat &face_patch() {
    static const cv::Mat patch = [] {
        const cv::Mat photo = cv::imread(astronaut_file, cv::IMREAD_COLOR);
        return photo.empty() ? cv::Mat() : photo(cv::Rect(150, 25, 150, 180)).clone();
    }();
    return patch;
}

// Smooth colour noise: texture at several scales, the same on every run.
cv::Mat textured_background(uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat coarse(frame_h / 8, frame_w / 8, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 40, 220);
    cv::Mat out;
    cv::resize(coarse, out, cv::Size(frame_w, frame_h), 0, 0, cv::INTER_CUBIC);
    cv::Mat fine(frame_h, frame_w, CV_8UC3);
    rng.fill(fine, cv::RNG::NORMAL, 0, 12);
    cv::Mat fine_signed;
    fine.convertTo(fine_signed, CV_16SC3);
    cv::Mat sum;
    out.convertTo(sum, CV_16SC3);
    sum += fine_signed;
    sum.convertTo(out, CV_8UC3);
    return out;
}

const cv::Mat &background() {
    static const cv::Mat b = textured_background(7);
    return b;
}

// The background with the face scaled into `box` (the part of it inside the picture).
cv::Mat scene_with_face(const cv::Rect2f &box, const cv::Mat &under = background()) {
    cv::Mat out = under.clone();
    const cv::Rect r(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height));
    cv::Mat face;
    cv::resize(face_patch(), face, r.size(), 0, 0, cv::INTER_AREA);
    const cv::Rect seen = r & cv::Rect(0, 0, out.cols, out.rows);
    if (seen.area() > 0)
        face(seen - r.tl()).copyTo(out(seen));
    return out;
}

std::unique_ptr<test_frame> frame_of(const cv::Mat &bgr, video_format format, uint64_t timestamp,
                                     uint32_t padding = 0) {
    auto f = std::make_unique<test_frame>(format, static_cast<uint32_t>(bgr.cols),
                                          static_cast<uint32_t>(bgr.rows), padding);
    write_picture(f->frame(), picture_of_bgr(bgr));
    f->frame().timestamp = timestamp;
    return f;
}

face_box detection(const cv::Rect2f &box, float confidence = 0.9f) {
    return {cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height), confidence};
}

cv::Rect2f rect_of(const face_box &b) {
    return {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.width),
            static_cast<float>(b.height)};
}

const tracker_settings settings{0.5f, 0.25f, 500'000'000};

class FaceTracker : public testing::Test {
  protected:
    void SetUp() override {
        if (face_patch().empty())
            GTEST_SKIP() << astronaut_file << " missing (python3-skimage)";
    }

    // Follows the scene as a frame of `format` at frame index i; true on a cut.
    bool follow(const cv::Mat &bgr, int i, video_format format = VIDEO_FORMAT_NV12) {
        const auto f = frame_of(bgr, format, static_cast<uint64_t>(i) * frame_ns);
        return tracker.follow(f->frame());
    }

    face_list boxes() const {
        face_list out;
        tracker.boxes(out);
        return out;
    }

    face_tracker tracker;
};

// The luma the tracker reads of a picture: the Y plane for YUV formats, BT.601 weights of the
// colours for RGB formats, each grey pixel the mean of two samples of its cell's middle row; cells
// of 2 x 2 pixels, 3 x 3 for formats of three or four bytes a pixel.
TEST(LumaSample, EveryFormatReadsTheSameGreyPicture) {
    const cv::Mat bgr = textured_background(3)(cv::Rect(0, 0, 642, 362)).clone();
    const frame_picture picture = picture_of_bgr(bgr);
    for (const pixel_format &format : pixel_formats()) {
        SCOPED_TRACE(std::string(format.name));
        const auto f = frame_of(bgr, format.format, 0, 12);
        cv::Mat grey;
        uint32_t step = 0;
        ASSERT_TRUE(read_luma(f->frame(), grey, step));
        const bool rgb = format.channel_of(0, sample_role::luma) < 0 && format.layout != pixel_layout::v210;
        const bool wide = rgb || format.format == VIDEO_FORMAT_AYUV;
        const int s = wide ? 3 : 2;
        ASSERT_EQ(step, static_cast<uint32_t>(s));
        ASSERT_EQ(grey.size(), wide ? cv::Size(214, 120) : cv::Size(321, 181));
        const auto luma = [&](int x, int y) {
            if (!rgb)
                return int{picture.y.at<uint8_t>(y, x)};
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            return (77 * p[2] + 150 * p[1] + 29 * p[0]) >> 8;
        };
        int worst = 0;
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x) {
                const int row = s * y + s / 2;
                const int expected = (luma(s * x + s / 4, row) + luma(s * x + 3 * s / 4, row) + 1) / 2;
                worst = std::max(worst, std::abs(grey.at<uint8_t>(y, x) - expected));
            }
        EXPECT_LE(worst, 1);
    }
}

// Odd sizes at a step of one (two for formats of wide pixels): every sample read lies inside the rows the
// host lays out (the frames' padding and tails are poisoned under AddressSanitizer), packed 4:2:2 rows
// holding only whole macropixels.
TEST(LumaSample, OddFramesAreReadInsideTheirRows) {
    for (const pixel_format &format : pixel_formats()) {
        SCOPED_TRACE(std::string(format.name));
        test_frame f(format.format, 37, 23, 4);
        cv::Mat grey;
        uint32_t step = 0;
        ASSERT_TRUE(read_luma(f.frame(), grey, step));
        const int cols = format.layout == pixel_layout::packed_422 ? 36 : 37;
        EXPECT_EQ(grey.size(), cv::Size(cols / static_cast<int>(step), 23 / static_cast<int>(step)));
    }
}

TEST(LumaSample, FramesItCannotReadAreRefused) {
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(9));
    uint32_t step = 0;
    test_frame unknown(VIDEO_FORMAT_NONE, 64, 64);
    test_frame dropped(VIDEO_FORMAT_I420, 64, 64);
    dropped.drop_plane(0);
    test_frame tiny(VIDEO_FORMAT_I420, 8, 8);
    for (const test_frame *f : {&unknown, &dropped, &tiny}) {
        EXPECT_FALSE(read_luma(f->frame(), grey, step));
        EXPECT_EQ(grey.size(), cv::Size(4, 4)); // left as it was
    }
}

struct format_case {
    video_format format;
    const char *name;
};

class FaceTrackerFormats : public FaceTracker, public testing::WithParamInterface<format_case> {};

// 10 frames of a face moving 7 px right and 4 down per frame while it grows 2 % per frame: the
// box stays on it.
TEST_P(FaceTrackerFormats, BoxFollowsAMovingZoomingFace) {
    const video_format format = GetParam().format;
    cv::Rect2f truth(400, 200, 180, 216);
    follow(scene_with_face(truth), 0, format);
    tracker.correct({detection(truth)}, settings);
    for (int i = 1; i <= 10; ++i) {
        const float grow = 1.02f;
        truth =
            cv::Rect2f(truth.x + 7 - truth.width * (grow - 1) / 2,
                       truth.y + 4 - truth.height * (grow - 1) / 2, truth.width * grow, truth.height * grow);
        EXPECT_FALSE(follow(scene_with_face(truth), i, format));
        const face_list b = boxes();
        ASSERT_EQ(b.size(), 1u) << "frame " << i;
        const cv::Rect2f got = rect_of(b[0]);
        SCOPED_TRACE(testing::Message() << "frame " << i << ": tracked " << got << ", true " << truth);
        EXPECT_NEAR(got.x + got.width / 2, truth.x + truth.width / 2, 4.0);
        EXPECT_NEAR(got.y + got.height / 2, truth.y + truth.height / 2, 4.0);
        EXPECT_NEAR(got.width / truth.width, 1.0, 0.04);
        EXPECT_NEAR(got.height / truth.height, 1.0, 0.04);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FaceTrackerFormats,
    testing::Values(format_case{VIDEO_FORMAT_NV12, "NV12"}, format_case{VIDEO_FORMAT_I420, "I420"},
                    format_case{VIDEO_FORMAT_YUY2, "YUY2"}, format_case{VIDEO_FORMAT_BGRA, "BGRA"},
                    format_case{VIDEO_FORMAT_P010, "P010"}, format_case{video_format_v210, "V210"},
                    format_case{video_format_r10l, "R10L"}),
    [](const testing::TestParamInfo<format_case> &p) { return p.param.name; });

// A track whose face can no longer be followed grows each frame, never shrinks, stays within three
// times its size and inside the frame; ways to lose it, for a face near the frame's corner.
struct loss_case {
    const char *name;
    int lost_from; // first frame index on which the face cannot be followed
    // The frame to follow at index i (from lost_from on, the face's points are lost).
    std::unique_ptr<test_frame> (*frame)(const cv::Rect2f &face, int i);
};

cv::Mat flat_face(const cv::Rect2f &face) {
    cv::Mat out = background().clone();
    out(cv::Rect(face)).setTo(cv::Scalar(128, 128, 128));
    return out;
}

const loss_case loss_cases[] = {
    {"face turns flat grey", 1,
     [](const cv::Rect2f &face, int i) {
         return frame_of(i < 1 ? scene_with_face(face) : flat_face(face), VIDEO_FORMAT_NV12,
                         static_cast<uint64_t>(i) * frame_ns);
     }},
    {"frames of a format not handled", 1,
     [](const cv::Rect2f &face, int i) {
         auto f = frame_of(scene_with_face(face), VIDEO_FORMAT_NV12, static_cast<uint64_t>(i) * frame_ns);
         if (i >= 1)
             f->frame().format = VIDEO_FORMAT_NONE;
         return f;
     }},
    {"clock jumps back", 1,
     [](const cv::Rect2f &face, int i) {
         // From frame 1 on the clock runs from 1 s earlier and the face has moved: no flow across
         // the jump, and none of the face after it.
         const uint64_t t = i < 1 ? 10'000'000'000 : 9'000'000'000 + static_cast<uint64_t>(i) * frame_ns;
         return frame_of(i < 1 ? scene_with_face(face) : scene_with_face(cv::Rect2f(500, 300, 150, 180)),
                         VIDEO_FORMAT_NV12, t);
     }},
};

TEST_F(FaceTracker, LostTrackGrowsWithinItsCapAndTheFrame) {
    for (const loss_case &c : loss_cases) {
        SCOPED_TRACE(c.name);
        tracker.reset();
        const cv::Rect2f face(1080, 40, 150, 180);
        const auto first = c.frame(face, 0);
        tracker.follow(first->frame());
        tracker.correct({detection(face)}, settings);
        cv::Rect2f last = face;
        for (int i = 1; i <= 12; ++i) {
            const auto f = c.frame(face, i);
            EXPECT_FALSE(tracker.follow(f->frame()));
            const face_list b = boxes();
            ASSERT_EQ(b.size(), 1u) << "frame " << i;
            const cv::Rect2f got = rect_of(b[0]);
            SCOPED_TRACE(testing::Message() << "frame " << i << ": " << got << " after " << last);
            EXPECT_EQ(got & last, last) << "shrank or moved";
            EXPECT_GE(got.x, 0.0f);
            EXPECT_GE(got.y, 0.0f);
            EXPECT_LE(got.x + got.width, static_cast<float>(frame_w));
            EXPECT_LE(got.y + got.height, static_cast<float>(frame_h));
            EXPECT_LE(got.width, 3 * face.width + 1);
            EXPECT_LE(got.height, 3 * face.height + 1);
            if (i == c.lost_from) {
                EXPECT_GT(got.area(), face.area()) << "did not grow";
            }
            last = got;
        }
        // After 12 frames (400 ms) the cap is reached: the box holds the face three times over
        // on every side that the frame allows.
        EXPECT_EQ(last, cv::Rect2f(930, 0, 350, 400));
    }
}

// A fast face that can no longer be followed (it turns flat, as a smeared one does) stays inside
// its box until the next analysis would come at 10 a second: the box goes on with the motion the
// analyses before measured and sweeps along it, and stays within three times the face's size.
TEST_F(FaceTracker, LostFastFaceStaysCoveredByItsCarriedBox) {
    const struct {
        const char *name;
        cv::Point2f step; // per frame
    } cases[] = {{"right", {40, 0}}, {"left", {-40, 0}}, {"down", {0, 30}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tracker.reset();
        const auto at = [&](int i) {
            return cv::Rect2f(cv::Point2f(560, 260) + c.step * i, cv::Size2f(150, 180));
        };
        for (int i = 0; i <= 2; ++i) {
            follow(scene_with_face(at(i)), i);
            if (i != 1) // analyses on frames 0 and 2; frame 1 is followed
                tracker.correct({detection(at(i))}, settings);
        }
        for (int i = 3; i <= 5; ++i) {
            EXPECT_FALSE(follow(flat_face(at(i)), i));
            const face_list b = boxes();
            ASSERT_EQ(b.size(), 1u) << "frame " << i;
            const cv::Rect2f got = rect_of(b[0]);
            SCOPED_TRACE(testing::Message() << "frame " << i << ": " << got << ", true " << at(i));
            EXPECT_EQ(got & at(i), at(i)) << "face not covered";
            EXPECT_LE(got.width, 3 * at(i).width);
            EXPECT_LE(got.height, 3 * at(i).height);
        }
    }
}

// A face entering over the frame's edge is seen in part: its box covers the part that comes in on
// the next frames, before an analysis sees it whole. A face leaving fast is covered while a part
// of it is in the frame, and its track ends once its motion has carried it out (long before
// miss_ns).
TEST_F(FaceTracker, FaceAtTheEdgeIsCoveredWhereItGoes) {
    const cv::Size2f size(150, 180);
    const struct {
        const char *name;
        cv::Point2f first;                   // of the face's box on frame 0
        cv::Point2f step;                    // per frame
        std::initializer_list<int> analysed; // frames whose detections correct the tracks
        int covered_to;                      // the face is checked up to this frame
    } cases[] = {
        {"entering left", {-100, 260}, {60, 0}, {0}, 2},
        {"entering right", {frame_w - 50.0f, 260}, {-60, 0}, {0}, 2},
        {"entering top", {560, -120}, {0, 60}, {0}, 2},
        {"entering bottom", {560, frame_h - 60.0f}, {0, -60}, {0}, 2},
        {"leaving right", {frame_w - 200.0f, 260}, {40, 0}, {0, 2}, 4},
    };
    const cv::Rect2f picture(0, 0, frame_w, frame_h);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tracker.reset();
        const auto at = [&](int i) { return cv::Rect2f(c.first + c.step * i, size); };
        for (int i = 0; i <= 10; ++i) {
            EXPECT_FALSE(follow(scene_with_face(at(i)), i)) << "frame " << i;
            if (std::find(c.analysed.begin(), c.analysed.end(), i) != c.analysed.end())
                tracker.correct({detection(at(i) & picture)}, settings);
            const cv::Rect2f seen = at(i) & picture;
            if (i > c.covered_to || seen.area() <= 0)
                continue;
            const face_list b = boxes();
            ASSERT_EQ(b.size(), 1u) << "frame " << i;
            const cv::Rect2f got = rect_of(b[0]);
            SCOPED_TRACE(testing::Message() << "frame " << i << ": " << got << ", in the frame " << seen);
            EXPECT_EQ(got & seen, seen) << "face not covered";
        }
        if (c.analysed.size() > 1) {
            EXPECT_EQ(tracker.track_count(), 0u) << "the track of the face that left is still there";
        }
    }
}

// An analysis that misses the face leaves its track where it is; the track ends once no analysis
// has matched it for longer than miss_ns, measured on the frames' timestamps (after a jump of the
// clock back, from the jump).
TEST_F(FaceTracker, MissedFaceStaysUntilMissTimeThenEnds) {
    const cv::Rect2f face(400, 200, 180, 216);
    const cv::Mat picture = scene_with_face(face);
    const tracker_settings s{0.5f, 0.25f, 200'000'000}; // 6 frame intervals of 33.3 ms
    struct clock_case {
        const char *name;
        uint64_t first;  // timestamp of the frame analysed with the face
        uint64_t origin; // of frame i's timestamp origin + i * frame_ns, from frame 1 on
        int last_kept;   // the last frame with the track
    };
    const clock_case clocks[] = {
        {"steady clock", 0, 0, 6},
        {"clock jumps back a minute", 60'000'000'000, 0, 7}, // counted from frame 1
    };
    for (const clock_case &c : clocks) {
        SCOPED_TRACE(c.name);
        tracker.reset();
        const auto first = frame_of(picture, VIDEO_FORMAT_NV12, c.first);
        tracker.follow(first->frame());
        tracker.correct({detection(face)}, s);
        for (int i = 1; i <= c.last_kept + 1; ++i) {
            const auto f =
                frame_of(picture, VIDEO_FORMAT_NV12, c.origin + static_cast<uint64_t>(i) * frame_ns);
            tracker.follow(f->frame());
            if (i % 2 == 0)
                tracker.correct({}, s);
            ASSERT_EQ(tracker.track_count(), i <= c.last_kept ? 1u : 0u) << "frame " << i;
            if (i <= c.last_kept) { // where it was (grown after the jump: no flow across it)
                EXPECT_GE((rect_of(boxes()[0]) & face).area(), 0.97f * face.area()) << "frame " << i;
            }
        }
    }
}

// A detection between the low threshold and the threshold continues the track it matches (it then
// lives on from that analysis), but never starts one; one below the low threshold does neither.
TEST_F(FaceTracker, WeakDetectionContinuesATrackButStartsNone) {
    const cv::Rect2f face(400, 200, 180, 216);
    const cv::Rect2f other(900, 300, 150, 180);
    const cv::Mat picture = scene_with_face(face);
    const tracker_settings s{0.5f, 0.25f, 100'000'000};
    follow(picture, 0);
    tracker.correct({detection(face, 0.4f)}, s);
    EXPECT_EQ(tracker.track_count(), 0u);
    tracker.correct({detection(face, 0.6f)}, s);
    ASSERT_EQ(tracker.track_count(), 1u);
    for (int i = 1; i <= 9; ++i) {
        follow(picture, i);
        // Every third frame an analysis with a weak detection of the face, a weak one elsewhere and
        // one below the low threshold elsewhere.
        if (i % 3 == 0)
            tracker.correct({detection(face, 0.3f), detection(other, 0.45f), detection(other, 0.2f)}, s);
        ASSERT_EQ(tracker.track_count(), 1u) << "frame " << i;
        EXPECT_NEAR(rect_of(boxes()[0]).x, face.x, 1.0f);
    }
    for (int i = 10; i <= 13; ++i) {
        follow(picture, i);
        tracker.correct({detection(face, 0.2f)}, s);
    }
    EXPECT_EQ(tracker.track_count(), 0u) << "a detection below the low threshold kept the track";
}

// Two faces side by side, the analysis listing them the other way round and each moved by a third
// of its width: each detection continues its own face's track.
TEST_F(FaceTracker, DetectionsContinueTheTracksOfTheirOwnFaces) {
    const cv::Rect2f left(300, 250, 150, 180);
    const cv::Rect2f right(480, 250, 150, 180);
    follow(scene_with_face(right, scene_with_face(left)), 0);
    tracker.correct({detection(left), detection(right)}, settings);
    ASSERT_EQ(tracker.track_count(), 2u);
    const cv::Rect2f left_moved(left.x - 50, left.y, left.width, left.height);
    const cv::Rect2f right_moved(right.x + 50, right.y, right.width, right.height);
    tracker.correct({detection(right_moved, 0.8f), detection(left_moved, 0.7f)}, settings);
    const face_list b = boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(rect_of(b[0]), left_moved);
    EXPECT_FLOAT_EQ(b[0].confidence, 0.7f);
    EXPECT_EQ(rect_of(b[1]), right_moved);
    EXPECT_FLOAT_EQ(b[1].confidence, 0.8f);
}

// A cut to another picture ends every track; a flash and a fast pan are no cut, and the box stays
// on the face through them.
TEST_F(FaceTracker, CutEndsTracksButFlashAndPanDoNot) {
    const cv::Rect2f face(400, 200, 180, 216);
    const cv::Mat picture = scene_with_face(face);
    struct change {
        const char *name;
        cv::Mat next;
        bool cut;
        float moved = 0; // the face's shift to the right
    };
    cv::Mat flash;
    picture.convertTo(flash, -1, 1.3, 40);
    cv::Mat pan(picture.size(), picture.type());
    const int shift = 40; // frame pixels in one frame
    cv::Mat wide;
    cv::copyMakeBorder(picture, wide, 0, 0, shift, 0, cv::BORDER_REFLECT);
    wide(cv::Rect(0, 0, frame_w, frame_h)).copyTo(pan);
    cv::Mat other;
    cv::flip(textured_background(11), other, 1);
    const change changes[] = {
        {"cut to another picture", scene_with_face(cv::Rect2f(700, 300, 180, 216), other), true},
        {"cut to another picture without faces", other, true},
        {"flash", flash, false, 0},
        {"pan", pan, false, shift},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.name);
        tracker.reset();
        follow(picture, 0);
        tracker.correct({detection(face)}, settings);
        follow(picture, 1);
        EXPECT_EQ(follow(c.next, 2), c.cut);
        ASSERT_EQ(tracker.track_count(), c.cut ? 0u : 1u);
        if (!c.cut) {
            const cv::Rect2f got = rect_of(boxes()[0]);
            EXPECT_NEAR(got.x, face.x + c.moved, 3.0f);
            EXPECT_NEAR(got.width, face.width, 5.0f);
        }
    }
}

// An analysis of a frame kept three frames back is carried to the frame followed last.
TEST_F(FaceTracker, LateAnalysisIsCarriedToTheCurrentFrame) {
    const auto at = [](int i) { return cv::Rect2f(300 + 12.0f * i, 200 + 5.0f * i, 180, 216); };
    follow(scene_with_face(at(0)), 0);
    tracker.keep_for_analysis(0);
    for (int i = 1; i <= 3; ++i)
        follow(scene_with_face(at(i)), i);
    tracker.correct_late({detection(at(0))}, 0, settings);
    ASSERT_EQ(tracker.track_count(), 1u);
    const cv::Rect2f got = rect_of(boxes()[0]);
    EXPECT_NEAR(got.x, at(3).x, 3.0f);
    EXPECT_NEAR(got.y, at(3).y, 3.0f);
    EXPECT_NEAR(got.width, at(3).width, 5.0f);

    // An analysis of a frame before a cut finds faces of the scene before it: they start nothing.
    tracker.keep_for_analysis(3 * frame_ns);
    cv::Mat other;
    cv::flip(textured_background(11), other, 1);
    ASSERT_TRUE(follow(other, 4));
    tracker.correct_late({detection(at(3))}, 3 * frame_ns, settings);
    EXPECT_EQ(tracker.track_count(), 0u);

    // Without a kept frame of that timestamp the detection is taken as it is.
    face_tracker fresh;
    const auto f = frame_of(scene_with_face(at(3)), VIDEO_FORMAT_NV12, 3 * frame_ns);
    fresh.follow(f->frame());
    fresh.correct_late({detection(at(0))}, 0, settings);
    face_list b;
    fresh.boxes(b);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(rect_of(b[0]), at(0));
}

} // namespace

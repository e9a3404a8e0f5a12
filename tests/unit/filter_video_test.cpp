// The per-frame pass driven with real frames, real ONNX Runtime sessions on fixture models and the
// real conversion, detection and blur.
#include "masking/mask_face.hpp"
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "plugin/filter_observer.hpp"
#include "support/filter_fixture.hpp"
#include "support/frame_builder.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t ms = 1'000'000ULL;
constexpr uint64_t hold_frame_ns = 33'333'333ULL;

// A frame whose planes own their memory, filled with noise so that any blur changes them.
struct owned_frame {
    obs_source_frame frame{};
    std::vector<std::vector<uint8_t>> planes;

    owned_frame(video_format format, uint32_t width, uint32_t height, uint64_t timestamp = 0) {
        frame.format = format;
        frame.width = width;
        frame.height = height;
        frame.timestamp = timestamp;
        std::vector<std::pair<uint32_t, uint32_t>> geometry; // linesize, rows
        if (format == VIDEO_FORMAT_BGRA || format == VIDEO_FORMAT_RGBA)
            geometry = {{width * 4, height}};
        else if (format == VIDEO_FORMAT_I420)
            geometry = {{width, height}, {width / 2, height / 2}, {width / 2, height / 2}};
        else if (format == VIDEO_FORMAT_NV12)
            geometry = {{width, height}, {width, height / 2}};
        std::mt19937 rng(42);
        for (size_t p = 0; p < geometry.size(); ++p) {
            planes.emplace_back(size_t{geometry[p].first} * geometry[p].second);
            for (auto &b : planes.back())
                b = static_cast<uint8_t>(rng());
            frame.data[p] = planes.back().data();
            frame.linesize[p] = geometry[p].first;
        }
    }

    // True when any byte of plane 0 inside the rectangle differs from the reference.
    bool changed_in(const owned_frame &reference, int x, int y, int w, int h) const {
        const size_t bpp = frame.linesize[0] / frame.width;
        for (int row = y; row < y + h; ++row)
            if (std::memcmp(planes[0].data() + row * frame.linesize[0] + x * bpp,
                            reference.planes[0].data() + row * frame.linesize[0] + x * bpp, w * bpp) != 0)
                return true;
        return false;
    }
};

using test_support::attach_model;
using test_support::instance_ptr;
using test_support::new_instance;

void apply(filter_instance &instance, void (*edit)(obs_data_t *)) {
    test_support::apply_settings(instance, edit);
}

// Frames up to `until`, at most a second apart (no clock jump), none of them due for an analysis;
// the last one stamped `until`.
void frames_without_analysis(filter_instance &instance, uint64_t from, uint64_t until) {
    for (uint64_t ts = std::min(from + 1'000 * ms, until);; ts = std::min(ts + 1'000 * ms, until)) {
        instance.next_analysis_ts = ts + 1; // the frame falls short of the mark: no jump, not due
        owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, ts);
        filter_video(&instance, &f.frame);
        if (ts == until)
            return;
    }
}

bool faces_equal(const face_box &a, const face_box &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

struct schedule_case {
    int fps;
    uint64_t step_ns;
    int frames;
    std::vector<uint64_t> analysed;
};

class Schedule : public testing::TestWithParam<schedule_case> {};

TEST_P(Schedule, AnalysesWhenTheFrameReachesTheMark) {
    const schedule_case c = GetParam();
    instance_ptr instance = new_instance();
    instance->sample_fps = c.fps;
    std::vector<uint64_t> analysed;
    for (int i = 0; i < c.frames; ++i) {
        owned_frame f(VIDEO_FORMAT_BGRA, 16, 16, i * c.step_ns);
        const uint64_t before = instance->next_analysis_ts.load();
        EXPECT_EQ(filter_video(instance.get(), &f.frame), &f.frame);
        if (instance->next_analysis_ts.load() != before)
            analysed.push_back(f.frame.timestamp);
    }
    EXPECT_EQ(analysed, c.analysed);
}

INSTANTIATE_TEST_SUITE_P(
    FilterVideo, Schedule,
    testing::Values(schedule_case{20, 10 * ms, 16, {0, 50 * ms, 100 * ms, 150 * ms}},
                    // 1e9 / 60 = 16,666,666 ns: the frame at 16,666,666 ns lands on the mark exactly.
                    schedule_case{60, 16'666'666, 4, {0, 16'666'666, 33'333'332, 49'999'998}},
                    schedule_case{7, 71'428'571, 5, {0, 142'857'142, 285'714'284}},
                    // A source that stamps every frame 0: only the first frame is analysed.
                    schedule_case{20, 0, 5, {0}}));

TEST(FilterVideo, AClockThatGoesBackIsAResetAndTheFrameIsAnalysedAtOnce) {
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_one_face.onnx");
    owned_frame first(VIDEO_FORMAT_BGRA, 640, 640, 10'000 * ms);
    filter_video(instance.get(), &first.frame);
    ASSERT_EQ(instance->faces.size(), 1u);

    // A media source that restarts: without the reset nothing would be analysed for ten seconds.
    owned_frame restarted(VIDEO_FORMAT_BGRA, 640, 640, 20 * ms);
    filter_video(instance.get(), &restarted.frame);
    EXPECT_EQ(instance->next_analysis_ts.load(), 70 * ms);
    EXPECT_EQ(instance->last_detection_ts, 20 * ms);
    EXPECT_EQ(instance->faces.size(), 1u);

    // Held boxes age on the new clock when the analysis of the reset frame fails.
    attach_model(*instance, "pass_bad_shape.onnx");
    owned_frame again(VIDEO_FORMAT_BGRA, 640, 640, 5 * ms);
    filter_video(instance.get(), &again.frame);
    EXPECT_EQ(instance->next_analysis_ts.load(), 55 * ms);
    EXPECT_EQ(instance->faces.size(), 1u);
    instance->next_analysis_ts = 5 * ms + 121 * hold_frame_ns + 1; // no analysis in between
    owned_frame later(VIDEO_FORMAT_BGRA, 640, 640, 5 * ms + 121 * hold_frame_ns);
    filter_video(instance.get(), &later.frame);
    EXPECT_TRUE(instance->faces.empty());

    // Frames that only fall short of the mark are no reset.
    instance->next_analysis_ts = 1'000 * ms;
    owned_frame early(VIDEO_FORMAT_BGRA, 640, 640, 951 * ms);
    filter_video(instance.get(), &early.frame);
    EXPECT_EQ(instance->next_analysis_ts.load(), 1'000 * ms);
}

TEST(FilterVideo, HoldRuleClearsOnlyAfterTheHoldTime) {
    instance_ptr instance = new_instance();
    // A detection at timestamp 0 is a detection like any other: its boxes expire too.
    for (const uint64_t last : {5'000 * ms, uint64_t{0}}) {
        for (const auto &[offset, kept] : std::vector<std::pair<uint64_t, bool>>{
                 {0, true}, {120 * hold_frame_ns, true}, {120 * hold_frame_ns + 1, false}}) {
            instance->faces = {{10, 10, 20, 20, 0.9f}};
            instance->last_detection_ts = last;
            instance->has_detection = true;
            instance->next_analysis_ts = last + offset + 1; // no analysis in between
            owned_frame f(VIDEO_FORMAT_BGRA, 64, 64, last + offset);
            filter_video(instance.get(), &f.frame);
            EXPECT_EQ(instance->faces.size(), kept ? 1u : 0u) << "last " << last << " offset " << offset;
        }
    }

    // With no analysis completed since the last reset nothing is ever dropped.
    instance->faces = {{10, 10, 20, 20, 0.9f}};
    instance->last_detection_ts = 0;
    instance->has_detection = false;
    instance->next_analysis_ts = 1'000'000 * ms + 1;
    owned_frame late(VIDEO_FORMAT_BGRA, 64, 64, 1'000'000 * ms);
    filter_video(instance.get(), &late.frame);
    EXPECT_EQ(instance->faces.size(), 1u);
}

TEST(FilterVideo, BoxesFoundOnAFrameStampedZeroExpire) {
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_one_face.onnx");
    owned_frame first(VIDEO_FORMAT_BGRA, 640, 640, 0);
    filter_video(instance.get(), &first.frame);
    ASSERT_EQ(instance->faces.size(), 1u);
    frames_without_analysis(*instance, 0, 121 * hold_frame_ns);
    EXPECT_TRUE(instance->faces.empty());
}

TEST(FilterVideo, BoxesOfAShrunkAnalysisAreScaledBackToTheFrame) {
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_scaleback.onnx");
    owned_frame f(VIDEO_FORMAT_I420, 1920, 1080, 0);
    filter_video(instance.get(), &f.frame);
    ASSERT_EQ(instance->faces.size(), 1u);
    EXPECT_TRUE(faces_equal(instance->faces[0], {169, 84, 108, 62, 0}))
        << instance->faces[0].x << "," << instance->faces[0].y << "," << instance->faces[0].width << ","
        << instance->faces[0].height;

    // An analysis height at or above the frame height, or 0, neither shrinks nor scales.
    for (int32_t height : {1080, 4000, 0, -5}) {
        instance->analysis_height = height;
        instance->next_analysis_ts = 0;
        owned_frame g(VIDEO_FORMAT_I420, 1920, 1080, 0);
        filter_video(instance.get(), &g.frame);
        ASSERT_EQ(instance->faces.size(), 1u);
        EXPECT_NE(instance->faces[0].width, 108) << "height " << height;
    }
}

TEST(FilterVideo, LargestFacesStaySharpAndTheOthersAreBlurred) {
    // Areas in list order: 100, 400, 400 and 50 (x 100 px^2); two protected.
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_four_faces.onnx");
    instance->protect_largest_faces = 2;
    owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, 0);
    const owned_frame original = f;
    filter_video(instance.get(), &f.frame);
    ASSERT_EQ(instance->faces.size(), 4u);
    // Check inside each box, away from the margins of neighbouring faces.
    EXPECT_TRUE(f.changed_in(original, 20, 20, 60, 60));     // position 0: blurred
    EXPECT_FALSE(f.changed_in(original, 190, 40, 120, 120)); // position 1: sharp
    EXPECT_FALSE(f.changed_in(original, 440, 40, 120, 120)); // position 2: sharp
    EXPECT_TRUE(f.changed_in(original, 110, 420, 30, 60));   // position 3: blurred
}

TEST(FilterVideo, ProtectionAtOrAboveTheFaceCountBlursNothingAndZeroBlursAll) {
    for (const auto &[protect, expect_blur] :
         std::vector<std::pair<int, bool>>{{0, true}, {4, false}, {5, false}}) {
        instance_ptr instance = new_instance();
        attach_model(*instance, "pass_four_faces.onnx");
        instance->protect_largest_faces = protect;
        owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, 0);
        const owned_frame original = f;
        filter_video(instance.get(), &f.frame);
        EXPECT_EQ(f.changed_in(original, 190, 40, 120, 120), expect_blur) << "protect " << protect;
        EXPECT_EQ(f.changed_in(original, 20, 20, 60, 60), expect_blur) << "protect " << protect;
    }
}

// A face whose style fails is filled, not left sharp, and the frame says so: it is not counted as
// masked, the filter counts it as filled instead and logs the fault, throttled.
TEST(FilterVideo, AFaceWhoseMaskingFailsIsFilledCountedAndLogged) {
    test_support::start_obs(); // captures the log
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_one_face.onnx");
    test_support::clear_log();
    set_mask_styles_failing(true);
    for (uint64_t n = 0; n < 3; ++n) {
        owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, n * 50 * ms);
        filter_video(instance.get(), &f.frame);
        // The face (260..380) with its margin: every colour sample black, the alpha kept.
        for (int y = 260; y < 380; ++y)
            for (int x = 260; x < 380; ++x) {
                const uint8_t *px = f.planes[0].data() + size_t(y) * f.frame.linesize[0] + size_t(x) * 4;
                ASSERT_EQ(px[0] | px[1] | px[2], 0) << x << "," << y;
            }
        const filter_observation seen = observe_filter(*instance);
        EXPECT_EQ(seen.faces_masked, 0u);
        EXPECT_EQ(seen.faces_filled_instead, n + 1);
    }
    set_mask_styles_failing(false);
    const std::string line =
        "[Nebulix YOLO26] Fehler beim Weichzeichnen (%llu. Mal): Maskierung fehlgeschlagen, "
        "Bereich stattdessen gefüllt";
    for (const char *n : {"1", "2"})
        EXPECT_TRUE(
            test_support::log_contains(LOG_ERROR, std::string(line).replace(line.find("%llu"), 4, n)));
    EXPECT_FALSE(test_support::log_contains(LOG_ERROR, std::string(line).replace(line.find("%llu"), 4, "3")));

    owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, 150 * ms);
    filter_video(instance.get(), &f.frame);
    EXPECT_EQ(observe_filter(*instance).faces_masked, 1u);
}

TEST(FilterVideo, AnalysisThatFindsNothingStopsTheBlurAtOnce) {
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_no_faces.onnx");
    instance->faces = {{100, 100, 200, 200, 0.9f}};
    instance->last_detection_ts = 1;
    owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, 2);
    const owned_frame original = f;
    filter_video(instance.get(), &f.frame);
    EXPECT_TRUE(instance->faces.empty());
    EXPECT_FALSE(f.changed_in(original, 0, 0, 640, 640));
    EXPECT_EQ(instance->last_detection_ts, 2u);
}

TEST(FilterVideo, FailingAnalysisKeepsHeldBoxesAndReportsTheError) {
    test_support::start_obs(); // captures the log
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_bad_shape.onnx");
    instance->faces = {{100, 100, 200, 200, 0.9f}};
    instance->last_detection_ts = 1;
    instance->has_detection = true;
    test_support::clear_log();

    owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, 10 * ms);
    const owned_frame original = f;
    filter_video(instance.get(), &f.frame);

    const std::string expected = "YOLO26 Inferenzfehler: Unerwartetes YOLO26-ONNX-Ausgabeformat";
    EXPECT_EQ(instance->status_text.load().rfind(expected, 0), 0u) << instance->status_text.load();
    EXPECT_EQ(instance->faces.size(), 1u); // held boxes stay
    EXPECT_EQ(instance->last_detection_ts, 1u);
    EXPECT_EQ(instance->next_analysis_ts.load(), 60 * ms);   // the next attempt one period later
    EXPECT_TRUE(f.changed_in(original, 120, 120, 160, 160)); // and are still blurred

    const auto error_lines = [&] {
        int n = 0;
        for (const auto &line : test_support::captured_log())
            n += line.level == LOG_ERROR && line.text.rfind("[Nebulix YOLO26] " + expected, 0) == 0;
        return n;
    };
    EXPECT_EQ(error_lines(), 1);

    // The same fault on every due frame is logged now and then, not each time: 100 failures give
    // the first line and those of the 2nd, 4th, ... 64th.
    for (uint64_t i = 1; i < 100; ++i) {
        owned_frame g(VIDEO_FORMAT_BGRA, 64, 64, 10 * ms + i * 50 * ms);
        filter_video(instance.get(), &g.frame);
    }
    EXPECT_EQ(error_lines(), 7);

    // The error text gives way to the load status once an analysis succeeds again.
    const std::string load_status = instance->load_status;
    attach_model(*instance, "pass_one_face.onnx");
    owned_frame g(VIDEO_FORMAT_BGRA, 640, 640, 10'000 * ms);
    filter_video(instance.get(), &g.frame);
    EXPECT_EQ(instance->faces.size(), 1u);
    EXPECT_EQ(instance->status_text.load(), load_status);

    // A fault after that is news again and is logged at once.
    attach_model(*instance, "pass_bad_shape.onnx");
    owned_frame h(VIDEO_FORMAT_BGRA, 640, 640, 10'100 * ms);
    filter_video(instance.get(), &h.frame);
    EXPECT_EQ(error_lines(), 8);
}

TEST(FilterVideo, WithoutSessionTheScheduleAdvancesButNothingIsDetected) {
    instance_ptr instance = new_instance();
    ASSERT_FALSE(instance->session);
    owned_frame f(VIDEO_FORMAT_I420, 64, 64, 7 * ms);
    filter_video(instance.get(), &f.frame);
    EXPECT_EQ(instance->next_analysis_ts.load(), 57 * ms);
    EXPECT_TRUE(instance->faces.empty());
    EXPECT_EQ(instance->last_detection_ts, 0u);
}

TEST(FilterVideo, FrameWithoutFirstPlaneIsReturnedUntouched) {
    instance_ptr instance = new_instance();
    owned_frame f(VIDEO_FORMAT_BGRA, 64, 64, 5 * ms);
    f.frame.data[0] = nullptr;
    EXPECT_EQ(filter_video(instance.get(), &f.frame), &f.frame);
    EXPECT_EQ(instance->next_analysis_ts.load(), 0u);
    EXPECT_EQ(filter_video(nullptr, &f.frame), &f.frame);
    EXPECT_EQ(filter_video(instance.get(), nullptr), nullptr);
}

TEST(FilterVideo, BlurOffLeavesFacesSharpButTheHoldRuleStillRuns) {
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_one_face.onnx");
    apply(*instance, [](obs_data_t *s) { obs_data_set_bool(s, "blur_enabled", false); });
    owned_frame f(VIDEO_FORMAT_BGRA, 640, 640, 1'000 * ms);
    const owned_frame original = f;
    filter_video(instance.get(), &f.frame);
    EXPECT_EQ(instance->faces.size(), 1u);
    EXPECT_FALSE(f.changed_in(original, 0, 0, 640, 640));

    frames_without_analysis(*instance, 1'000 * ms, 1'000 * ms + 121 * hold_frame_ns);
    EXPECT_TRUE(instance->faces.empty());
}

TEST(FilterVideo, FirstFrameAfterAnUpdateIsAnalysedWhateverItsTimestamp) {
    instance_ptr instance = new_instance();
    attach_model(*instance, "pass_one_face.onnx");
    owned_frame a(VIDEO_FORMAT_BGRA, 640, 640, 900 * ms);
    filter_video(instance.get(), &a.frame);
    apply(*instance, [](obs_data_t *) {});
    EXPECT_TRUE(instance->faces.empty());
    owned_frame b(VIDEO_FORMAT_BGRA, 640, 640, 901 * ms);
    filter_video(instance.get(), &b.frame);
    EXPECT_EQ(instance->last_detection_ts, 901 * ms);
    EXPECT_EQ(instance->faces.size(), 1u);
}

// A frame the filter cannot handle passes unchanged and says so in the status text, with one log
// line per format; the next handled frame brings the earlier status back.
TEST(FilterVideo, UnhandledFramesAreReportedAndPassUnchanged) {
    test_support::start_obs(); // captures the log
    instance_ptr instance = new_instance();
    instance->faces = {{10, 10, 30, 30, 0.9f}};
    const std::string status = instance->status_text.load();
    test_support::clear_log();

    struct refused {
        video_format format;
        uint32_t linesize_cut; // bytes taken off plane 0's line size
        const char *text;
    };
    const refused frames[] = {
        {VIDEO_FORMAT_NONE, 0, "Format nicht unterstützt: None"},
        {VIDEO_FORMAT_NONE, 0, "Format nicht unterstützt: None"},
        {VIDEO_FORMAT_YUY2, 2, "Format nicht unterstützt: YUY2"},
        {VIDEO_FORMAT_NONE, 0, "Format nicht unterstützt: None"},
    };
    for (const refused &r : frames) {
        test_support::test_frame f(r.format, 64, 48, 0);
        f.frame().linesize[0] -= r.linesize_cut;
        f.frame().timestamp = 5 * ms;
        const auto before = f.block(0);
        EXPECT_EQ(filter_video(instance.get(), &f.frame()), &f.frame());
        EXPECT_EQ(f.block(0), before);
        EXPECT_EQ(instance->status_text.load(), r.text);
        EXPECT_EQ(instance->next_analysis_ts.load(), 0u); // not analysed
    }
    std::vector<std::string> warnings;
    for (const auto &line : test_support::captured_log())
        if (line.level == LOG_WARNING)
            warnings.push_back(line.text);
    EXPECT_EQ(warnings, (std::vector<std::string>{"[Nebulix YOLO26] Format nicht unterstützt: None",
                                                  "[Nebulix YOLO26] Format nicht unterstützt: YUY2"}));

    test_support::test_frame good(VIDEO_FORMAT_YUY2, 64, 48, 0);
    const auto before = good.block(0);
    filter_video(instance.get(), &good.frame());
    EXPECT_EQ(instance->status_text.load(), status);
    EXPECT_NE(good.block(0), before); // the held face is blurred again
}

// With the debug overlay on, a frame refused for a missing chroma plane shows the refusal on its
// luma plane; nothing else of it changes.
TEST(FilterVideo, RefusedFramesShowTheStatusInTheOverlay) {
    instance_ptr instance = new_instance();
    apply(*instance, [](obs_data_t *s) { obs_data_set_bool(s, "debug", true); });
    test_support::test_frame f(VIDEO_FORMAT_I420, 640, 480, 0);
    f.drop_plane(2);
    const cv::Mat luma = f.pixels(0);
    const auto chroma = f.block(1);

    filter_video(instance.get(), &f.frame());

    EXPECT_EQ(instance->status_text.load(), "Format nicht unterstützt: I420");
    EXPECT_GT(cv::countNonZero(f.pixels(0).rowRange(0, 20) != luma.rowRange(0, 20)), 0);
    EXPECT_EQ(cv::countNonZero(f.pixels(0).rowRange(40, 480) != luma.rowRange(40, 480)), 0);
    EXPECT_EQ(f.block(1), chroma);
}

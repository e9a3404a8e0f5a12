// The lookahead and background modes with real frames, a real model (tens of milliseconds a run,
// tests/fixtures/make_slow_models.py) and the real passes, stepped by the test: the test says when
// an analysis finishes, when a kept frame is masked and what the clock reads, so each assertion
// states a rule (order, coverage, the delay cap, flushes, the first analysis after one) whatever
// the machine's speed. The last test runs the whole chain on its own threads in real time and
// asserts only what speed cannot change.
#include "scheduling/threaded_passes.hpp"
#include "support/filter_fixture.hpp"
#include "support/frame_accounting.hpp"
#include "support/frame_builder.hpp"
#include "support/image_checks.hpp"
#include "support/manual_clock.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace test_support;

namespace {

constexpr uint64_t ms = 1'000'000ULL;
constexpr uint64_t frame_ns = 33'333'333ULL; // 30 fps
constexpr int side = 640;                    // the model's input: boxes come back in frame pixels

// A 640x640 BGRA frame of noise whose red stays at or below 100, with a "face": a square of noise
// whose red is at least 150. The model finds the square.
struct scene_frame {
    std::unique_ptr<test_frame> frame;
    cv::Mat original;
    cv::Rect face;
    obs_source_frame *ptr() const { return &frame->frame(); }
};

scene_frame make_scene(uint64_t timestamp, cv::Rect face, int seed) {
    scene_frame s{std::make_unique<test_frame>(VIDEO_FORMAT_BGRA, side, side, 0), {}, face};
    cv::Mat pixels(side, side, CV_8UC4);
    cv::theRNG().state = static_cast<uint64_t>(seed) + 1;
    cv::randu(pixels, cv::Scalar(0, 0, 0, 255), cv::Scalar(256, 256, 101, 256));
    if (!face.empty())
        cv::randu(pixels(face), cv::Scalar(0, 0, 150, 255), cv::Scalar(256, 256, 256, 256));
    s.frame->set_pixels(0, pixels);
    s.frame->frame().timestamp = timestamp;
    s.original = s.frame->pixels(0).reshape(4, side);
    return s;
}

std::vector<scene_frame> scenes(int count, uint64_t first_ts, cv::Rect face, int dx = 0) {
    std::vector<scene_frame> out;
    for (int i = 0; i < count; ++i)
        out.push_back(
            make_scene(first_ts + static_cast<uint64_t>(i) * frame_ns, face + cv::Point(dx * i, 0), i));
    return out;
}

// Share of the rectangle's pixels that the filter changed.
double changed_share(const scene_frame &s, cv::Rect rect) {
    return changed_pixel_share(s.frame->pixels(0).reshape(4, side), s.original, rect);
}

const cv::Rect whole{0, 0, side, side};

std::vector<obs_source_frame *> frames_of(const std::vector<scene_frame> &list) {
    std::vector<obs_source_frame *> out;
    for (const scene_frame &s : list)
        out.push_back(s.ptr());
    return out;
}

void update_settings(filter_instance &instance, analysis_mode mode, int32_t max_delay_ms, bool blur_enabled) {
    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    obs_data_set_int(settings, "analysis_mode", static_cast<int64_t>(mode));
    obs_data_set_int(settings, "max_delay_ms", max_delay_ms);
    obs_data_set_bool(settings, "blur_enabled", blur_enabled);
    filter_update(&instance, settings);
    obs_data_release(settings);
}

class ThreadedModes : public testing::Test {
  protected:
    void SetUp() override {
        start_obs(); // captures the log
        instance = new_instance();
        attach_model(*instance, "slow_bright_square.onnx");
        passes = &threaded_passes_of(*instance, {threading::stepped, clock.source()});
        passes->set_give_back([this](obs_source_frame *f) { ++given_back[f]; });
    }

    void set_mode(analysis_mode mode, int32_t max_delay_ms) {
        instance->mode = mode;
        instance->max_delay_ms = max_delay_ms;
    }

    // filter_video for a frame that arrives one frame interval after the one before, keeping what
    // comes out and how long it waited.
    void feed(const scene_frame &s) {
        clock.advance(frame_ns);
        arrived[s.ptr()] = clock.now();
        fed.push_back(s.ptr());
        if (obs_source_frame *out = filter_video(instance.get(), s.ptr())) {
            out_frames.push_back(out);
            longest_wait = std::max(longest_wait, clock.now() - arrived[out]);
        }
        check_step();
    }
    // The analysis that was started last finishes now.
    void finish_analysis() {
        ASSERT_TRUE(passes->step_worker());
        check_step();
    }
    // The mask thread masks every frame handed to it so far.
    void mask_handed() {
        while (passes->step_mask())
            check_step();
    }
    void drain() {
        while (obs_source_frame *out = passes->drain()) {
            out_frames.push_back(out);
            check_step();
        }
        EXPECT_EQ(passes->read_figures().held, 0u);
    }

    // What holds after every step: the pass's structures agree, every frame left at most once (on
    // or back), those that went on keep the order they came in, and every other frame is kept.
    void check_step() {
        ASSERT_TRUE(passes->lookahead_in_step());
        std::map<obs_source_frame *, int> left = given_back;
        for (obs_source_frame *f : out_frames)
            ++left[f];
        for (const auto &[frame, times] : left)
            ASSERT_EQ(times, 1) << "a frame left " << times << " times";
        size_t next = 0;
        for (obs_source_frame *f : out_frames) {
            const auto at = std::find(fed.begin() + static_cast<std::ptrdiff_t>(next), fed.end(), f);
            ASSERT_NE(at, fed.end()) << "a frame went on out of order";
            next = static_cast<size_t>(at - fed.begin()) + 1;
        }
        ASSERT_EQ(fed.size() - left.size(), passes->read_figures().held);
    }

    manual_clock clock;
    instance_ptr instance;
    threaded_passes *passes = nullptr;
    std::map<obs_source_frame *, int> given_back;
    std::map<obs_source_frame *, uint64_t> arrived;
    std::vector<obs_source_frame *> fed;
    std::vector<obs_source_frame *> out_frames;
    uint64_t longest_wait = 0; // of the frames filter_video handed on
};

} // namespace

TEST_F(ThreadedModes, LookaheadCoversAFaceMovingBetweenAnalysesAndKeepsTheOrder) {
    set_mode(analysis_mode::lookahead, 2000);
    // 12 px per frame: across the frame in under two seconds; an analysis ends every fourth frame.
    const std::vector<scene_frame> list = scenes(40, 0, {20, 200, 60, 60}, 12);
    for (size_t i = 0; i < list.size(); ++i) {
        feed(list[i]);
        if (i % 4 == 3)
            finish_analysis();
        mask_handed();
    }
    drain();

    EXPECT_EQ(out_frames, frames_of(list)); // each once, oldest first
    EXPECT_TRUE(given_back.empty());
    const threaded_passes::figures figures = passes->read_figures();
    EXPECT_EQ(figures.estimated, 0u);
    EXPECT_EQ(figures.held, 0u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_GE(changed_share(list[i], list[i].face), 0.9) << "frame " << i;
        EXPECT_EQ(changed_share(list[i], {0, 500, 640, 140}), 0.0) << "frame " << i; // far from the path
    }
}

TEST_F(ThreadedModes, AFrameAtTheLongestDelayGoesOnWithEstimatedBoxesAndNeverLater) {
    set_mode(analysis_mode::lookahead, 100);
    instance->sample_fps = 2; // the next analysis is due 15 frames on, and never finishes here
    clear_log();
    const std::vector<scene_frame> list = scenes(36, 0, {300, 300, 60, 60});
    feed(list[0]);
    finish_analysis();
    for (size_t i = 1; i < list.size(); ++i)
        feed(list[i]);
    const size_t out_while_live = out_frames.size();
    drain();

    EXPECT_EQ(out_frames, frames_of(list));
    EXPECT_GE(out_while_live, list.size() - 4); // 100 ms are three frames
    EXPECT_LE(longest_wait, 100 * ms);
    const threaded_passes::figures figures = passes->read_figures();
    EXPECT_GT(figures.estimated, 0u);
    EXPECT_LE(figures.peak_held, 5u);
    EXPECT_TRUE(
        log_contains(LOG_WARNING, "[Nebulix YOLO26] Vorausschau: 1. Bild ohne fertige Analyse nach 100 ms"));
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_GE(changed_share(list[i], list[i].face), 0.9) << "frame " << i;
}

TEST_F(ThreadedModes, AFrameAtTheLongestDelayBeforeAnyAnalysisIsMaskedWhole) {
    set_mode(analysis_mode::lookahead, 100);
    const std::vector<scene_frame> list = scenes(12, 0, {300, 300, 60, 60});
    for (const scene_frame &s : list)
        feed(s); // the first analysis never finishes while they come in

    ASSERT_GE(out_frames.size(), list.size() - 4);
    EXPECT_LE(longest_wait, 100 * ms);
    EXPECT_LE(passes->read_figures().peak_held, 5u);
    for (size_t i = 0; i < out_frames.size(); ++i) {
        EXPECT_EQ(out_frames[i], list[i].ptr());
        EXPECT_GE(changed_share(list[i], whole), 0.9) << "frame " << i;
    }
    drain(); // the rest waits for that analysis and goes on with its boxes
    EXPECT_EQ(out_frames, frames_of(list));
}

TEST_F(ThreadedModes, FramesKeptLongerThanTheLongestDelayGoBackInsteadOfLate) {
    set_mode(analysis_mode::lookahead, 400);
    clear_log();
    const std::vector<scene_frame> list = scenes(7, 0, {300, 300, 60, 60});
    for (size_t i = 0; i < 6; ++i)
        feed(list[i]);
    ASSERT_TRUE(out_frames.empty());
    clock.advance(600 * ms); // the frame thread stalled
    feed(list[6]);

    EXPECT_TRUE(out_frames.empty());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(given_back[list[i].ptr()], 1) << "frame " << i;
    EXPECT_EQ(passes->read_figures().overdue, 6u);
    EXPECT_EQ(passes->read_figures().held, 1u);
    EXPECT_TRUE(
        log_contains(LOG_WARNING, "[Nebulix YOLO26] Vorausschau: 1. Bild nach mehr als 400 ms nicht mehr"));
    drain();
    EXPECT_EQ(out_frames, std::vector<obs_source_frame *>{list[6].ptr()});
}

struct flush_case {
    std::string name;
    uint64_t next_ts; // timestamp of the frame after the first four
    void (*change)(filter_instance &);
};

class ThreadedFlush : public ThreadedModes, public testing::WithParamInterface<flush_case> {};

TEST_P(ThreadedFlush, GivesBackEveryKeptFrameOnceAndStartsAfresh) {
    set_mode(analysis_mode::lookahead, 2000);
    const std::vector<scene_frame> before = scenes(4, 5'000 * ms, {100, 100, 60, 60});
    for (const scene_frame &s : before)
        feed(s);
    ASSERT_TRUE(out_frames.empty()); // the first analysis has not finished

    GetParam().change(*instance);
    const std::vector<scene_frame> after = scenes(3, GetParam().next_ts, {100, 100, 60, 60});
    for (const scene_frame &s : after) {
        feed(s);
        passes->step_worker(); // none runs in the sync mode
        mask_handed();
    }
    drain();

    // The kept frames went back at once (the worker reads a copy), each exactly once.
    for (const scene_frame &s : before)
        EXPECT_EQ(given_back[s.ptr()], 1) << GetParam().name;
    EXPECT_EQ(given_back.size(), before.size());
    EXPECT_EQ(out_frames, frames_of(after));
    for (const scene_frame &s : after)
        EXPECT_GE(changed_share(s, s.face), 0.9) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    ThreadedModes, ThreadedFlush,
    testing::Values(
        flush_case{"clock_backwards", 40 * ms, [](filter_instance &) {}},
        flush_case{"clock_forward_over_a_second", 7'000 * ms, [](filter_instance &) {}},
        flush_case{"update", 5'133 * ms,
                   [](filter_instance &i) { update_settings(i, analysis_mode::lookahead, 2000, true); }},
        flush_case{"sync_mode", 5'133 * ms, [](filter_instance &i) { i.mode = analysis_mode::sync; }}),
    [](const testing::TestParamInfo<flush_case> &p) { return p.param.name; });

struct handed_case {
    std::string name;
    void (*change)(filter_instance &);
    friend void PrintTo(const handed_case &c, std::ostream *out) { *out << c.name; }
};

class HandedFrames : public ThreadedModes, public testing::WithParamInterface<handed_case> {};

// Frames already handed to the mask thread, masked or still waiting, go back once each as well.
TEST_P(HandedFrames, GoBackOnceOnAFlushOrARemoval) {
    set_mode(analysis_mode::lookahead, 2000);
    const std::vector<scene_frame> list = scenes(8, 5'000 * ms, {100, 100, 60, 60});
    for (size_t i = 0; i < list.size(); ++i) {
        feed(list[i]);
        if (i == 3 || i == 5)
            finish_analysis();
    }
    ASSERT_TRUE(passes->step_mask()); // the oldest is masked, the others handed still wait
    check_step();
    ASSERT_TRUE(out_frames.empty());

    GetParam().change(*instance);
    if (GetParam().name != "removal")
        feed(scenes(1, 5'300 * ms, {100, 100, 60, 60})[0]); // the next frame flushes the rest
    check_step();

    // Every frame kept went back exactly once, the masked one as well as those not masked yet.
    for (const scene_frame &s : list)
        EXPECT_EQ(given_back[s.ptr()], 1) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    ThreadedModes, HandedFrames,
    testing::Values(handed_case{"update",
                                [](filter_instance &i) {
                                    update_settings(i, analysis_mode::lookahead, 2000, true);
                                }},
                    handed_case{"sync_mode", [](filter_instance &i) { i.mode = analysis_mode::sync; }},
                    handed_case{"removal", [](filter_instance &i) { filter_remove(&i, nullptr); }}),
    [](const testing::TestParamInfo<handed_case> &p) { return p.param.name; });

// The clock rule of the sync mode holds here too: a frame stamped back, but not behind the frame
// whose analysis set the mark, is no jump. Nothing is flushed, and every frame goes on once, masked.
TEST_F(ThreadedModes, AStepBackThatStaysAfterTheAnalysedFrameIsNoJump) {
    set_mode(analysis_mode::lookahead, 2000);
    std::vector<scene_frame> list = scenes(3, 5'000 * ms, {100, 100, 60, 60}); // 5000 ms is analysed
    list.push_back(make_scene(5'010 * ms, {100, 100, 60, 60}, 3));
    for (const scene_frame &s : list)
        feed(s);
    finish_analysis();
    mask_handed();
    drain();

    EXPECT_TRUE(given_back.empty());
    EXPECT_EQ(out_frames, frames_of(list));
    for (const scene_frame &s : list)
        EXPECT_GE(changed_share(s, s.face), 0.9);
}

TEST_F(ThreadedModes, AfterAFlushTheOldestKeptFrameIsAnalysedFirst) {
    set_mode(analysis_mode::lookahead, 2000);
    // The face is on the first frame after the flush (a clock that went back) only: it leaves
    // before the next analysis, which comes once the analysis of an older frame has ended.
    const scene_frame before[] = {make_scene(5'000 * ms, {}, 0), make_scene(5'100 * ms, {}, 1)};
    std::vector<scene_frame> after = scenes(3, 40 * ms, {});
    after[0] = make_scene(40 * ms, {100, 100, 60, 60}, 10);
    feed(before[0]);
    finish_analysis();
    feed(before[1]); // takes that result and starts an analysis of this frame
    feed(after[0]);  // the clock went back while that analysis runs
    finish_analysis();
    feed(after[1]);
    finish_analysis();
    feed(after[2]);
    mask_handed();
    drain();

    EXPECT_GE(changed_share(after[0], after[0].face), 0.9);
    for (const scene_frame &s : before) // went on, or back with the flush: once either way
        EXPECT_EQ(std::count(out_frames.begin(), out_frames.end(), s.ptr()) + given_back[s.ptr()], 1);
    EXPECT_EQ(std::vector<obs_source_frame *>(out_frames.end() - 3, out_frames.end()), frames_of(after));
}

TEST_F(ThreadedModes, BackgroundPassesEveryFrameAtOnceAndMasksOnceAnAnalysisIsIn) {
    set_mode(analysis_mode::background, 400);
    const std::vector<scene_frame> list = scenes(3, 0, {300, 300, 60, 60});
    feed(list[0]);
    EXPECT_EQ(changed_share(list[0], list[0].face), 0.0); // no analysis has finished yet
    finish_analysis();
    feed(list[1]);
    feed(list[2]);

    EXPECT_EQ(out_frames, frames_of(list));
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_GE(changed_share(list[i], list[i].face), 0.9) << i;
    EXPECT_EQ(passes->read_figures().held, 0u);
    EXPECT_TRUE(given_back.empty());
}

// A settings update that lands after a frame's boxes are decided and before it is masked (the hook
// between the two steps) changes later frames only: that frame is masked as decided.
class DecidedFrame : public ThreadedModes, public testing::WithParamInterface<analysis_mode> {};

TEST_P(DecidedFrame, IsMaskedAsDecidedWhateverUpdateLandsBeforeItsMask) {
    const analysis_mode mode = GetParam();
    set_mode(mode, 2000);
    bool armed = mode == analysis_mode::sync; // the sync mode decides its first frame with an analysis
    int updates = 0;
    instance->before_masking = [&](const obs_source_frame &, const frame_plan &) {
        if (armed && updates++ == 0)
            update_settings(*instance, mode, 2000, false); // masking off, and every held box dropped
    };
    const std::vector<scene_frame> list = scenes(3, 0, {300, 300, 60, 60});
    feed(list[0]);
    if (mode != analysis_mode::sync)
        finish_analysis();
    armed = true;
    feed(list[1]);
    mask_handed();
    feed(list[2]);
    mask_handed();
    drain();

    ASSERT_EQ(updates, mode == analysis_mode::sync ? 3 : 2);
    const scene_frame &decided = mode == analysis_mode::background ? list[1] : list[0];
    EXPECT_GE(changed_share(decided, decided.face), 0.9);
    EXPECT_EQ(changed_share(list[2], whole), 0.0); // decided after the update: masking is off
}

INSTANTIATE_TEST_SUITE_P(ThreadedModes, DecidedFrame,
                         testing::Values(analysis_mode::sync, analysis_mode::lookahead,
                                         analysis_mode::background),
                         [](const testing::TestParamInfo<analysis_mode> &p) {
                             return p.param == analysis_mode::sync        ? std::string("sync")
                                    : p.param == analysis_mode::lookahead ? std::string("lookahead")
                                                                          : std::string("background");
                         });

TEST(ThreadedModesWithoutModel, KeepNothingAndPassFramesAsTheSyncModeDoes) {
    start_obs();
    for (const analysis_mode mode : {analysis_mode::lookahead, analysis_mode::background}) {
        instance_ptr instance = new_instance(); // no model is found
        ASSERT_TRUE(instance);
        ASSERT_FALSE(instance->session);
        instance->mode = mode;
        for (const scene_frame &s : scenes(5, 0, {300, 300, 60, 60})) {
            EXPECT_EQ(filter_video(instance.get(), s.ptr()), s.ptr());
            EXPECT_EQ(changed_share(s, whole), 0.0);
        }
        EXPECT_FALSE(instance->threaded); // no worker, no mask thread, nothing kept
    }
}

// The whole chain on its own threads (the worker and the mask thread run as in the host), the
// clock moved one frame on per frame: however fast those threads run beside the frames, every
// frame leaves once (on, or back when it waited too long), those that go on keep their order, and
// every face on them is masked.
TEST(ThreadedModesInRealTime, LookaheadHandsEveryFrameOnOnceInOrderWithEveryFaceMasked) {
    start_obs();
    instance_ptr instance = new_instance();
    attach_model(*instance, "slow_bright_square.onnx");
    instance->mode = analysis_mode::lookahead;
    instance->max_delay_ms = 400;
    std::map<obs_source_frame *, int> given_back;
    manual_clock clock;
    threaded_passes_of(*instance, {threading::own_threads, clock.source()})
        .set_give_back([&](obs_source_frame *f) { ++given_back[f]; });

    const std::vector<scene_frame> list = scenes(45, 0, {100, 300, 60, 60}, 3);
    std::vector<obs_source_frame *> out;
    for (const scene_frame &s : list) {
        clock.advance(frame_ns);
        if (obs_source_frame *f = filter_video(instance.get(), s.ptr()))
            out.push_back(f);
    }
    while (obs_source_frame *f = instance->threaded->drain())
        out.push_back(f);

    expect_each_frame_left_once(given_back, out, list.size());
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](obs_source_frame *a, obs_source_frame *b) {
        return a->timestamp < b->timestamp;
    }));
    for (const scene_frame &s : list) {
        if (std::count(out.begin(), out.end(), s.ptr()) == 1) {
            EXPECT_GE(changed_share(s, s.face), 0.9) << "frame at " << s.ptr()->timestamp / ms << " ms";
        }
    }
}

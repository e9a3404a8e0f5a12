// The lookahead and background modes with real frames, a real slow model (tens of milliseconds a
// run, tests/fixtures/make_slow_models.py) and the real worker: the order frames go on in, the
// coverage of a moving face between analyses, the delay cap, and flushes on a clock jump, an
// update and a mode change.
#include "scheduling/async_pass.hpp"
#include "support/filter_fixture.hpp"
#include "support/frame_builder.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

constexpr uint64_t ms = 1'000'000ULL;
constexpr uint64_t frame_ns = 33'333'333ULL; // 30 fps
constexpr int side = 640;                    // the model's input: boxes come back in frame pixels

// A 640x640 BGRA frame of noise whose red stays at or below 100, with a "face": a square of noise
// whose red is at least 150. The slow model finds the square.
struct scene_frame {
    std::unique_ptr<test_frame> frame;
    cv::Mat original;
    cv::Rect face;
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

// Share of the rectangle's pixels that the filter changed.
double changed_share(const scene_frame &s, cv::Rect rect) {
    const cv::Mat now = s.frame->pixels(0).reshape(4, side);
    cv::Mat diff;
    cv::absdiff(now(rect), s.original(rect), diff);
    cv::Mat any;
    cv::transform(diff, any, cv::Matx<float, 1, 4>(1, 1, 1, 1));
    return static_cast<double>(cv::countNonZero(any)) / rect.area();
}

class AsyncPass : public testing::Test {
  protected:
    void SetUp() override {
        start_obs(); // captures the log
        instance = new_instance();
        attach_model(*instance, "slow_bright_square.onnx");
        instance->async = std::make_unique<async_pass>(*instance);
        instance->async->set_give_back([this](obs_source_frame *f) { ++given_back[f]; });
    }

    // filter_video, keeping what comes out.
    void feed(scene_frame &s) {
        if (obs_source_frame *out = filter_video(instance.get(), &s.frame->frame()))
            out_frames.push_back(out);
    }
    void drain() {
        while (obs_source_frame *out = instance->async->drain())
            out_frames.push_back(out);
    }
    void set_mode(int32_t mode, int32_t max_delay_ms) {
        instance->analysis_mode = mode;
        instance->max_delay_ms = max_delay_ms;
    }

    instance_ptr instance;
    std::map<obs_source_frame *, int> given_back;
    std::vector<obs_source_frame *> out_frames;
};

std::vector<obs_source_frame *> frames_of(const std::vector<scene_frame> &scenes) {
    std::vector<obs_source_frame *> out;
    for (const scene_frame &s : scenes)
        out.push_back(&s.frame->frame());
    return out;
}

} // namespace

TEST_F(AsyncPass, LookaheadCoversAFaceMovingBetweenAnalysesAndKeepsTheOrder) {
    set_mode(1, 2000);
    // 12 px per frame at 30 fps: across a 640-pixel frame in under two seconds. Frames arrive in
    // real time, faster than the model runs, so analyses lie a few frames apart.
    std::vector<scene_frame> scenes;
    for (int i = 0; i < 40; ++i)
        scenes.push_back(make_scene(static_cast<uint64_t>(i) * frame_ns, {20 + 12 * i, 200, 60, 60}, i));
    for (scene_frame &s : scenes) {
        feed(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    drain();

    EXPECT_EQ(out_frames, frames_of(scenes)); // each once, oldest first
    EXPECT_TRUE(given_back.empty());
    const async_pass::figures figures = instance->async->read_figures();
    EXPECT_GE(figures.analyses, 2u);
    EXPECT_LT(figures.analyses, 40u); // the worker skipped frames it could not keep up with
    EXPECT_EQ(figures.estimated, 0u);
    EXPECT_EQ(figures.held, 0u);
    for (size_t i = 0; i < scenes.size(); ++i) {
        EXPECT_GE(changed_share(scenes[i], scenes[i].face), 0.9) << "frame " << i;
        EXPECT_EQ(changed_share(scenes[i], {0, 500, 640, 140}), 0.0) << "frame " << i; // far from the path
    }
}

TEST_F(AsyncPass, AFrameKeptForTheLongestDelayGoesOnWithEstimatedBoxes) {
    set_mode(1, 100);
    instance->sample_fps = 2; // an analysis every 15 frames: most frames would wait far longer
    clear_log();
    std::vector<scene_frame> scenes;
    for (int i = 0; i < 36; ++i)
        scenes.push_back(make_scene(static_cast<uint64_t>(i) * frame_ns, {300, 300, 60, 60}, i));
    for (scene_frame &s : scenes) {
        feed(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(33)); // as a live source delivers them
    }
    drain();

    EXPECT_EQ(out_frames, frames_of(scenes));
    const async_pass::figures figures = instance->async->read_figures();
    EXPECT_GT(figures.estimated, 0u);
    EXPECT_EQ(instance->estimated_frames.load(), figures.estimated);
    // 100 ms are 3 frames; without the cap they would wait for the next analysis, 15 frames on.
    EXPECT_LE(figures.peak_held, 10u);
    EXPECT_TRUE(
        log_contains(LOG_WARNING, "[Nebulix YOLO26] Vorausschau: 1. Bild ohne fertige Analyse nach 100 ms"));
    for (size_t i = 0; i < scenes.size(); ++i)
        EXPECT_GE(changed_share(scenes[i], scenes[i].face), 0.9) << "frame " << i;
}

struct flush_case {
    std::string name;
    uint64_t next_ts; // timestamp of the frame after the first four
    void (*change)(filter_instance &);
};

class AsyncFlush : public AsyncPass, public testing::WithParamInterface<flush_case> {};

TEST_P(AsyncFlush, GivesBackEveryKeptFrameOnceAndStartsAfresh) {
    set_mode(1, 2000);
    std::vector<scene_frame> before;
    for (int i = 0; i < 4; ++i)
        before.push_back(make_scene(5'000 * ms + static_cast<uint64_t>(i) * frame_ns, {100, 100, 60, 60}, i));
    for (scene_frame &s : before)
        feed(s);
    ASSERT_TRUE(out_frames.empty()); // the first analysis is still running

    GetParam().change(*instance);
    std::vector<scene_frame> after;
    for (int i = 0; i < 3; ++i) {
        after.push_back(
            make_scene(GetParam().next_ts + static_cast<uint64_t>(i) * frame_ns, {100, 100, 60, 60}, 10 + i));
        feed(after.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the analysis of the first frame ends
    }
    if (instance->analysis_mode.load() != 0)
        drain();

    // The kept frames went back at once (the worker reads a copy), each exactly once.
    for (const scene_frame &s : before)
        EXPECT_EQ(given_back[&s.frame->frame()], 1) << GetParam().name;
    EXPECT_EQ(given_back.size(), before.size());
    EXPECT_EQ(out_frames, frames_of(after));
    for (const scene_frame &s : after)
        EXPECT_GE(changed_share(s, s.face), 0.9) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    AsyncPass, AsyncFlush,
    testing::Values(flush_case{"clock_backwards", 40 * ms, [](filter_instance &) {}},
                    flush_case{"clock_forward_over_a_second", 7'000 * ms, [](filter_instance &) {}},
                    flush_case{"update", 5'133 * ms,
                               [](filter_instance &i) {
                                   apply_settings(
                                       i, [](obs_data_t *s) { obs_data_set_int(s, "analysis_mode", 1); });
                                   i.max_delay_ms = 2000;
                               }},
                    flush_case{"mode_0", 5'133 * ms, [](filter_instance &i) { i.analysis_mode = 0; }}),
    [](const testing::TestParamInfo<flush_case> &p) { return p.param.name; });

TEST_F(AsyncPass, AfterAFlushTheOldestKeptFrameIsAnalysedFirst) {
    set_mode(1, 2000);
    // The face is on the first frame after the flush (a clock that went back) only: it leaves
    // before the next analysis, which comes once the analysis of an older frame has ended.
    std::vector<scene_frame> before, after;
    for (int i = 0; i < 2; ++i)
        before.push_back(make_scene(5'000 * ms + static_cast<uint64_t>(i) * 100 * ms, {}, i));
    for (int i = 0; i < 3; ++i)
        after.push_back(make_scene(40 * ms + static_cast<uint64_t>(i) * frame_ns,
                                   i == 0 ? cv::Rect{100, 100, 60, 60} : cv::Rect{}, 10 + i));
    feed(before[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // its analysis ends
    feed(before[1]);               // takes that result and starts an analysis of this frame
    for (scene_frame &s : after) { // the first comes while that analysis still runs
        feed(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    drain();

    EXPECT_GE(changed_share(after.front(), after.front().face), 0.9);
    for (const scene_frame &s : before) { // went on, or back with the flush: once either way
        const auto out = std::count(out_frames.begin(), out_frames.end(), &s.frame->frame());
        EXPECT_EQ(out + given_back[&s.frame->frame()], 1);
    }
    EXPECT_EQ(std::vector<obs_source_frame *>(out_frames.end() - 3, out_frames.end()), frames_of(after));
}

TEST_F(AsyncPass, BackgroundPassesEveryFrameAtOnceAndBlursOnceAnAnalysisIsIn) {
    set_mode(2, 400);
    std::vector<scene_frame> scenes;
    for (int i = 0; i < 3; ++i)
        scenes.push_back(make_scene(static_cast<uint64_t>(i) * frame_ns, {300, 300, 60, 60}, i));

    EXPECT_EQ(filter_video(instance.get(), &scenes[0].frame->frame()), &scenes[0].frame->frame());
    EXPECT_EQ(changed_share(scenes[0], scenes[0].face), 0.0); // no analysis has finished yet
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (size_t i = 1; i < scenes.size(); ++i) {
        EXPECT_EQ(filter_video(instance.get(), &scenes[i].frame->frame()), &scenes[i].frame->frame());
        EXPECT_GE(changed_share(scenes[i], scenes[i].face), 0.9) << i;
    }
    EXPECT_EQ(instance->async->read_figures().held, 0u);
    EXPECT_TRUE(given_back.empty());
}

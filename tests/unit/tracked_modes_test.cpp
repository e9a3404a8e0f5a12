// Faces followed between analyses, in each mode, with the real passes and a real model
// (tests/fixtures/make_slow_models.py: it finds the square of bright red). A textured face moves
// fast over a textured background while only every sixth frame is analysed; with track_faces on,
// the inside of the face is masked on every frame that has had an analysis before it; without it
// the sync mode's frames between analyses leave it partly sharp (the other modes widen or join
// boxes instead, at the cost of larger masks). The threaded modes are stepped by the test,
// so what is analysed when does not depend on the machine's speed.
#include "scheduling/threaded_passes.hpp"
#include "support/filter_fixture.hpp"
#include "support/frame_builder.hpp"
#include "support/image_checks.hpp"
#include "support/manual_clock.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

using namespace test_support;

namespace {

constexpr uint64_t frame_ns = 33'333'333ULL; // 30 fps
constexpr int side = 640;                    // the model's input: boxes come back in frame pixels
constexpr int face_side = 96;
constexpr int step_px = 16; // per frame: 80 pixels between two analyses

// Fixed textures, so that the face's pixels move with it from frame to frame: the background's red
// stays at or below 100, the face's is at least 150.
struct textures {
    cv::Mat background = cv::Mat(side, side, CV_8UC4);
    cv::Mat face = cv::Mat(face_side, face_side, CV_8UC4);
    textures() {
        cv::theRNG().state = 11;
        cv::randu(background, cv::Scalar(0, 0, 0, 255), cv::Scalar(256, 256, 101, 256));
        cv::randu(face, cv::Scalar(0, 0, 150, 255), cv::Scalar(256, 256, 256, 256));
    }
};

struct scene_frame {
    std::unique_ptr<test_frame> frame;
    cv::Mat original;
    cv::Rect face;
};

scene_frame make_frame(const textures &t, int index) {
    scene_frame s{std::make_unique<test_frame>(VIDEO_FORMAT_BGRA, side, side, 0),
                  {},
                  {40 + step_px * index, 200 + index * 2, face_side, face_side}};
    cv::Mat pixels = t.background.clone();
    t.face.copyTo(pixels(s.face));
    s.frame->set_pixels(0, pixels);
    s.frame->frame().timestamp = static_cast<uint64_t>(index) * frame_ns;
    s.original = pixels;
    return s;
}

// The inner 60 % of the face, as the coverage judge counts it.
cv::Rect inner(cv::Rect face) {
    const int dx = face.width / 5, dy = face.height / 5;
    return {face.x + dx, face.y + dy, face.width - 2 * dx, face.height - 2 * dy};
}

// Share of the rectangle's pixels that the filter changed.
double changed_share(const scene_frame &s, cv::Rect rect) {
    return changed_pixel_share(s.frame->pixels(0).reshape(4, side), s.original, rect);
}

struct tracked_case {
    analysis_mode mode;
    bool track;
};

class TrackedModes : public testing::TestWithParam<tracked_case> {
  protected:
    void SetUp() override {
        start_obs();
        instance = new_instance();
        attach_model(*instance, "slow_bright_square.onnx");
        passes = &threaded_passes_of(*instance, {threading::stepped, clock.source()});
        passes->set_give_back([](obs_source_frame *) { ADD_FAILURE() << "a frame went back"; });
        obs_data_t *settings = obs_data_create();
        filter_defaults(settings);
        obs_data_set_int(settings, "analysis_mode", static_cast<int64_t>(GetParam().mode));
        obs_data_set_int(settings, "sample_fps", 5);
        obs_data_set_int(settings, "max_delay_ms", 2000);
        obs_data_set_int(settings, "mask_style", 2); // fill: every masked pixel changes
        obs_data_set_bool(settings, "track_faces", GetParam().track);
        filter_update(instance.get(), settings);
        obs_data_release(settings);
    }

    // Every frame through filter_video, each analysis finished as soon as it is started (the
    // background mode takes its result on the next frame), each handed frame masked; then the
    // kept frames drained.
    void run(std::vector<scene_frame> &frames) {
        for (scene_frame &s : frames) {
            clock.advance(frame_ns);
            filter_video(instance.get(), &s.frame->frame());
            passes->step_worker();
            while (passes->step_mask()) {
            }
        }
        while (passes->drain()) {
        }
    }

    manual_clock clock;
    instance_ptr instance;
    threaded_passes *passes = nullptr;
};

TEST_P(TrackedModes, InsideOfAFastFaceMaskedOnEveryFrameOnlyWhenTracked) {
    const textures t;
    std::vector<scene_frame> frames;
    for (int i = 0; i < 24; ++i)
        frames.push_back(make_frame(t, i));
    run(frames);

    // The background mode has no analysis for its first frame.
    const size_t first = GetParam().mode == analysis_mode::background ? 1 : 0;
    double least = 1.0;
    for (size_t i = first; i < frames.size(); ++i) {
        const double share = changed_share(frames[i], inner(frames[i].face));
        least = std::min(least, share);
        if (GetParam().track) {
            EXPECT_GE(share, 0.99) << "frame " << i;
        }
    }
    if (!GetParam().track) {
        EXPECT_LT(least, 0.5) << "the stale boxes of the last analysis covered the moving face";
    }
}

std::string case_name(const testing::TestParamInfo<tracked_case> &param) {
    static const char *const modes[] = {"Sync", "Lookahead", "Background"};
    return std::string(modes[static_cast<int>(param.param.mode)]) +
           (param.param.track ? "Tracked" : "Untracked");
}

INSTANTIATE_TEST_SUITE_P(Modes, TrackedModes,
                         testing::Values(tracked_case{analysis_mode::sync, true},
                                         tracked_case{analysis_mode::sync, false},
                                         tracked_case{analysis_mode::lookahead, true},
                                         tracked_case{analysis_mode::background, true}),
                         case_name);

} // namespace

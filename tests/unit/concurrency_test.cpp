// The frame pass on one thread while others change settings, click the toggle and build the panel,
// as the host's video and UI threads do. Meant for the ThreadSanitizer build, which reports any
// data race and any second locking of the instance lock.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "scheduling/threaded_passes.hpp"
#include "support/filter_fixture.hpp"
#include "support/frame_accounting.hpp"
#include "support/frame_builder.hpp"
#include "support/manual_clock.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

TEST(Concurrency, FramePassSettingsToggleAndPanelRunTogether) {
    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    auto *instance = static_cast<filter_instance *>(filter_create(settings, nullptr));
    ASSERT_NE(instance, nullptr);
    // A model whose every analysis fails also exercises the error text shared with the panel.
    test_support::attach_model(*instance, "pass_bad_shape.onnx");

    std::atomic<bool> done{false};
    std::thread video([&] {
        std::vector<uint8_t> plane(160 * 4 * 120, 128);
        for (uint64_t i = 0; i < 60; ++i) {
            obs_source_frame frame{};
            frame.format = VIDEO_FORMAT_BGRA;
            frame.width = 160;
            frame.height = 120;
            frame.linesize[0] = 160 * 4;
            frame.data[0] = plane.data();
            frame.timestamp = i * 10'000'000ULL;
            filter_video(instance, &frame);
        }
        done = true;
    });
    std::thread ui([&] {
        int round = 0;
        while (!done) {
            obs_data_set_int(settings, "sample_fps", 10 + round % 50);
            obs_data_set_bool(settings, "debug", round % 2 == 0);
            obs_data_set_int(settings, "analysis_height", round % 3 == 0 ? 60 : 640);
            obs_data_set_bool(settings, "track_faces", round % 4 < 2);
            filter_update(instance, settings);
            obs_properties_t *props = filter_properties(instance);
            EXPECT_FALSE(toggle_blur_clicked(props, obs_properties_get(props, "toggle_blur"), instance));
            obs_properties_destroy(props);
            ++round;
        }
    });
    video.join();
    ui.join();

    filter_destroy(instance);
    obs_data_release(settings);
}

// The worker of the lookahead and background modes reads kept frames and a copy while the frame
// thread blurs others (faces tracked or not), the UI thread switches modes, changes settings,
// clicks the toggle and builds the panel, and at the end the filter is removed with frames still kept.
TEST(Concurrency, WorkerAgainstFramesUpdatesTogglePanelAndRemoval) {
    test_support::instance_ptr instance = test_support::new_instance();
    ASSERT_TRUE(instance);
    test_support::attach_model(*instance, "slow_bright_square.onnx");
    instance->mode = analysis_mode::lookahead;
    // The frame thread moves the clock one frame on per frame: which frames wait or go on is then
    // decided by the frames, not by how fast this machine runs the threads.
    test_support::manual_clock clock;
    threaded_passes_of(*instance, {threading::own_threads, clock.source()});
    std::mutex given_back_lock;
    std::map<obs_source_frame *, int> given_back;
    threaded_passes_of(*instance).set_give_back([&](obs_source_frame *f) {
        std::lock_guard guard(given_back_lock);
        ++given_back[f];
    });

    constexpr int frame_count = 90;
    std::vector<std::unique_ptr<test_support::test_frame>> frames;
    for (int i = 0; i < frame_count; ++i) {
        frames.push_back(std::make_unique<test_support::test_frame>(VIDEO_FORMAT_BGRA, 320, 240, 16));
        cv::Mat pixels(240, 320, CV_8UC4, cv::Scalar(40, 40, 40, 255));
        pixels(cv::Rect(20 + 2 * i, 80, 40, 40)).setTo(cv::Scalar(200, 200, 220, 255));
        frames.back()->set_pixels(0, pixels);
        frames.back()->frame().timestamp = static_cast<uint64_t>(i) * 33'333'333ULL;
    }

    std::atomic<bool> done{false};
    std::vector<obs_source_frame *> returned;
    std::thread video([&] {
        for (auto &f : frames) {
            clock.advance(33'333'333ULL);
            if (obs_source_frame *out = filter_video(instance.get(), &f->frame()))
                returned.push_back(out);
        }
        done = true;
    });
    std::thread ui([&] {
        obs_data_t *settings = obs_data_create();
        filter_defaults(settings);
        for (int round = 0; !done; ++round) {
            obs_data_set_int(settings, "analysis_mode", round % 7 == 3 ? 0 : round % 5 == 4 ? 2 : 1);
            obs_data_set_bool(settings, "track_faces", round % 4 < 2);
            obs_data_set_int(settings, "max_delay_ms", 100 + 50 * (round % 8));
            obs_data_set_int(settings, "sample_fps", 5 + round % 30);
            obs_data_set_bool(settings, "debug", round % 2 == 0);
            filter_update(instance.get(), settings);
            obs_properties_t *props = filter_properties(instance.get());
            EXPECT_FALSE(
                toggle_blur_clicked(props, obs_properties_get(props, "toggle_blur"), instance.get()));
            obs_properties_destroy(props);
        }
        obs_data_release(settings);
    });
    video.join();
    ui.join();
    filter_remove(instance.get(), nullptr);

    // Every frame came back exactly once: returned by filter_video or given back.
    test_support::expect_each_frame_left_once(given_back, returned, frames.size());
    EXPECT_EQ(instance->threaded->read_figures().held, 0u);
}

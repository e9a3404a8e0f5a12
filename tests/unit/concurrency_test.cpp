// The frame pass on one thread while others change settings, click the toggle and build the panel,
// as the host's video and UI threads do. Meant for the ThreadSanitizer build, which reports any
// data race and any second locking of the instance lock.
#include "filter_callbacks.hpp"
#include "filter_instance.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

TEST(Concurrency, FramePassSettingsToggleAndPanelRunTogether) {
    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    auto *instance = static_cast<filter_instance *>(filter_create(settings, nullptr));
    ASSERT_NE(instance, nullptr);
    {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        const std::string path = test_support::fixture_path("pass_bad_shape.onnx");
        // A model whose every analysis fails also exercises the error text shared with the panel.
        instance->session = std::make_unique<Ort::Session>(instance->ort_env, path.c_str(), options);
        Ort::AllocatorWithDefaultOptions allocator;
        instance->input_name = instance->session->GetInputNameAllocated(0, allocator).get();
        instance->output_name = instance->session->GetOutputNameAllocated(0, allocator).get();
    }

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

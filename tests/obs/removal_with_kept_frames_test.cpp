// Frames kept by the lookahead mode go back to the parent through libobs when the host removes the
// filter or destroys its source: each exactly once, after the worker has stopped.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "scheduling/threaded_passes.hpp"
#include "support/filter_fixture.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

using namespace test_support;

namespace {

constexpr const char *filter_id = "nebulix_yolo26_filter";
constexpr const char *parent_id = "nebulix_test_async_source";

// An asynchronous video source that does nothing itself: frames are handed to the filter directly.
void register_parent_type() {
    static std::once_flag once;
    std::call_once(once, [] {
        static obs_source_info info = {};
        info.id = parent_id;
        info.type = OBS_SOURCE_TYPE_INPUT;
        info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
        info.get_name = [](void *) { return "test async source"; };
        info.create = [](obs_data_t *, obs_source_t *source) -> void * { return source; };
        info.destroy = [](void *) {};
        obs_register_source(&info);
    });
}

struct host_setup {
    obs_source_t *parent = nullptr;
    obs_source_t *filter = nullptr;
    filter_instance *instance = nullptr;
};

host_setup make_parent_with_filter() {
    load_module();
    register_parent_type();
    host_setup h;
    h.parent = obs_source_create_private(parent_id, "parent", nullptr);
    obs_data_t *settings = obs_data_create();
    obs_data_set_int(settings, "analysis_mode", 1);
    obs_data_set_int(settings, "max_delay_ms", 2000);
    h.filter = obs_source_create_private(filter_id, "blur", settings);
    obs_data_release(settings);
    obs_source_filter_add(h.parent, h.filter);
    h.instance = static_cast<filter_instance *>(obs_obj_get_data(h.filter));
    attach_model(*h.instance, "slow_bright_square.onnx");
    // Stepped: no analysis finishes and no frame is masked unless a test says so, so every lent
    // frame stays kept however fast or slow the machine is.
    threaded_passes_of(*h.instance, {threading::stepped});
    return h;
}

// Frames as libobs lends them to a filter: one reference of the source and one added for the call.
std::vector<obs_source_frame *> lend_frames(filter_instance &instance, int count) {
    std::vector<obs_source_frame *> frames;
    for (int i = 0; i < count; ++i) {
        obs_source_frame *f = obs_source_frame_create(VIDEO_FORMAT_BGRA, 640, 640);
        std::memset(f->data[0], 60, size_t{f->linesize[0]} * 640);
        f->timestamp = static_cast<uint64_t>(i) * 33'333'333ULL;
        f->refs = 2;
        frames.push_back(f);
        if (obs_source_frame *out = filter_video(&instance, f))
            out->refs = out->refs - 1; // libobs drops its reference of a returned frame
    }
    return frames;
}

void expect_each_given_back_once(const std::vector<obs_source_frame *> &frames) {
    for (obs_source_frame *f : frames) {
        EXPECT_EQ(f->refs, 1); // 2 when leaked, 0 (or a crash) when given back twice
        obs_source_frame_destroy(f);
    }
}

} // namespace

TEST(FilterRemove, RemovingTheFilterGivesBackEveryKeptFrameOnce) {
    host_setup h = make_parent_with_filter();
    const std::vector<obs_source_frame *> frames = lend_frames(*h.instance, 6);
    ASSERT_EQ(h.instance->threaded->read_figures().held, frames.size());

    obs_source_filter_remove(h.parent, h.filter); // the host calls filter_remove with the parent
    EXPECT_EQ(h.instance->threaded->read_figures().held, 0u);
    expect_each_given_back_once(frames);
    obs_source_release(h.filter);
    obs_source_release(h.parent);
}

TEST(FilterRemove, DestroyingTheSourceGivesBackEveryKeptFrameOnce) {
    host_setup h = make_parent_with_filter();
    const std::vector<obs_source_frame *> frames = lend_frames(*h.instance, 6);
    ASSERT_EQ(h.instance->threaded->read_figures().held, frames.size());

    obs_source_release(h.parent); // its filters are removed while it still exists
    EXPECT_EQ(h.instance->threaded->read_figures().held, 0u);
    expect_each_given_back_once(frames);
    obs_source_release(h.filter);
}

// OpenCV's thread pool is not built with ThreadSanitizer: its hand-over of loop jobs between its
// own threads is invisible to it and reads as a race inside the pool. Under ThreadSanitizer the
// loops run on the calling thread instead, so what is checked is our threads: the frame thread,
// the analysis worker and the mask thread.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
#define NEBULIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NEBULIX_THREAD_SANITIZER 1
#endif
#endif

#ifdef NEBULIX_THREAD_SANITIZER
namespace {

class opencv_loops_on_the_calling_thread : public testing::Environment {
  public:
    void SetUp() override { cv::setNumThreads(0); }
};

[[maybe_unused]] testing::Environment *const registered =
    testing::AddGlobalTestEnvironment(new opencv_loops_on_the_calling_thread);

} // namespace
#endif

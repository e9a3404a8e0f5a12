#include "filter_callbacks.hpp"
#include "filter_instance.hpp"

// Placeholder until the frame pass is built: frames pass through unchanged.
obs_source_frame *filter_video(void * /*data*/, obs_source_frame *frame) {
    return frame;
}

#include "filter_callbacks.hpp"
#include "filter_instance.hpp"

// Placeholder until the frame pass is wired to the detector and the blur: frames pass through.
obs_source_frame *filter_video(void * /*data*/, obs_source_frame *frame) { return frame; }

// What a filter instance reports back: the status text the panel shows and the log throttles
// behind it, the counts a caller may observe, and the source kept frames go back to. The filter's
// callbacks and its threaded passes (through instance_events) write here; nothing here reaches
// into the rest of the instance.
#pragma once

#include "base/guarded_text.hpp"
#include "base/log_throttle.hpp"
#include "scheduling/frame_plan.hpp"

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char *status_loading = "Modell wird geladen";

struct filter_feedback {
    obs_source_t *source = nullptr;
    // Written by load_model before the host sees the instance, later by the analyses (one that
    // fails, the next one that succeeds); read by the properties panel.
    guarded_text status_text{status_loading};
    // What load_model reported; the status returns to it once analyses succeed again.
    std::string load_status{status_loading};
    // Whether the status shows an analysis error.
    std::atomic<bool> analysis_failed{false};
    log_throttle analysis_errors;
    log_throttle mask_errors;
    log_throttle pass_errors;
    // What a caller may observe of the last frame (see filter_observer.hpp).
    std::atomic<uint64_t> analyses_run{0};
    std::atomic<uint32_t> faces_masked{0};
    // Faces whose style failed and that got the neutral fill instead, all frames together.
    std::atomic<uint64_t> faces_filled_instead{0};
    // Tests and the file runner's record of boxes: called once a frame's boxes and settings are
    // decided, just before it is masked with them (on the thread that masks it).
    std::function<void(const obs_source_frame &, const frame_plan &)> before_masking;
};

// What the passes of the lookahead and background modes tell the filter that owns them. Every
// call comes from the frame thread (or whoever calls drain() or remove()), except frame_masked()
// and before_masking(), which come from the thread that masks the frame.
#pragma once

#include "scheduling/frame_plan.hpp"

#include <obs-module.h>

#include <cstdint>

class pass_events {
  public:
    virtual ~pass_events() = default;
    virtual void analysis_started() noexcept = 0;
    virtual void analysis_succeeded() noexcept = 0;
    virtual void analysis_failed(const char *message) noexcept = 0;
    // A kept frame leaves the filter without going on (a flush, the removal, a frame past the
    // longest delay): back to the host, exactly once.
    virtual void give_back(obs_source_frame *frame) noexcept = 0;
    // Once the frame's boxes and settings are decided, just before it is masked with them.
    virtual void before_masking(const obs_source_frame &, const frame_plan &) noexcept {}
    virtual void frame_masked(const masking_count &count) noexcept = 0;
    // Faults to log (throttled by the owner): masking a frame, and the pass's own steps.
    virtual void mask_failed(const char *message) noexcept = 0;
    virtual void pass_failed(const char *message) noexcept = 0;
};

// Steps of the frame pass that the lookahead and background modes share with the frame thread's
// own pass (frame/filter_video.cpp).
#pragma once

#include <obs-module.h>

#include <cstdint>

struct filter_instance;

// The blur step: applies the hold rule to instance.faces, blurs them (sparing the largest as set)
// and draws the overlay, under the instance lock. Raises nothing.
void blur_and_draw(filter_instance &instance, const obs_source_frame &frame, int32_t fps) noexcept;

// A failed analysis: the status text and the log line, as in the frame thread's own pass.
void report_analysis_error(filter_instance &instance, const char *message) noexcept;

// A successful analysis (clears an earlier error text where the pass does so).
void note_analysis_success(filter_instance &instance) noexcept;

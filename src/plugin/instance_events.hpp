// What the threaded passes report, applied to the instance's feedback: the status text and its
// log lines, the counts the observer reads, and frames given back to the filter's parent source.
#pragma once

#include "scheduling/pass_events.hpp"

#include "plugin/filter_feedback.hpp"

#include <obs-module.h>

#include <cstdint>

class instance_events final : public pass_events {
  public:
    explicit instance_events(filter_feedback &instance) : instance_(instance) {}

    void analysis_started() noexcept override;
    void analysis_succeeded() noexcept override;
    void analysis_failed(const char *message) noexcept override;
    void give_back(obs_source_frame *frame) noexcept override;
    void before_masking(const obs_source_frame &frame, const frame_plan &plan) noexcept override;
    void frame_masked(const masking_count &count) noexcept override;
    void mask_failed(const char *message) noexcept override;
    void pass_failed(const char *message) noexcept override;

  private:
    filter_feedback &instance_;
};

// A failed analysis: the status text and the log line (the first of each message, then now and
// then). The same in every mode.
void report_analysis_error(filter_feedback &instance, const char *message) noexcept;
// A successful analysis: an error shown before gives way to the model status again.
void note_analysis_success(filter_feedback &instance) noexcept;
// A fault while masking a frame, logged now and then.
void report_mask_error(filter_feedback &instance, const char *message) noexcept;
// What masking a frame did, in the counts the observer reads; faces whose style failed are
// reported as a masking fault.
void note_frame_masked(filter_feedback &instance, const masking_count &count) noexcept;

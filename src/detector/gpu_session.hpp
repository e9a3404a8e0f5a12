// The session when DirectML is attached: DirectML as attached, then DirectML without its graph
// fusion, then the CPU. A DirectML rung is kept only when its Run on the check picture agrees
// with the CPU's (session_check.hpp); the CPU session built for that comparison is the last rung.
#pragma once

#include "detector/session_check.hpp"
#include "detector/session_rungs.hpp"

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace detector {

// The CPU's side of the check: its session, built on first use, and its rows on the picture, run
// once for every rung that is checked. Everything it holds goes with it.
class cpu_reference {
  public:
    cpu_reference(std::function<std::unique_ptr<Ort::Session>()> build, std::filesystem::path picture,
                  check_tolerance tolerance = {});

    // The check of one rung's session.
    std::optional<std::string> check(Ort::Session &candidate);
    // Runs the CPU's side now and lets its session go, keeping only the rows, so that the GPU
    // sessions built next do not add to its memory; the CPU rung then builds its own. A failure
    // here is left for check() to meet and report.
    void run_first() noexcept;
    // The CPU rung: the session the check ran on, or a new one.
    std::unique_ptr<Ort::Session> take_session();

  private:
    // Reads the picture and runs the CPU's side, once.
    void reference_rows();

    std::function<std::unique_ptr<Ort::Session>()> build_;
    std::filesystem::path picture_file_;
    cv::Mat picture_;
    check_tolerance tolerance_;
    std::unique_ptr<Ort::Session> session_;
    std::optional<check_rows> rows_;
};

// The GPU rungs in order, each checked against `reference`, then the CPU's own session as the last
// rung. The CPU's side runs first, before any GPU session is built.
rung_choice climb_checked(cpu_reference &reference, std::vector<session_rung> gpu_rungs);

struct gpu_session_choice {
    std::unique_ptr<Ort::Session> session; // never null: the CPU's own failure throws
    bool gpu = false;
};

// With `attached` the options DirectML was attached to and `options` a maker of the plain ones.
// Throws the CPU session's error when no rung gives a session.
gpu_session_choice choose_gpu_session(Ort::Env &env, const std::filesystem::path &model,
                                      Ort::SessionOptions attached,
                                      const std::function<Ort::SessionOptions()> &options);

} // namespace detector

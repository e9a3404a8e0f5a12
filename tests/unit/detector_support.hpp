// Shared by the detector tests: log capture through libobs's handler, temporary folders and the
// filter's sessions on fixture models.
#pragma once

#include "detector/detect_faces.hpp"
#include "detector/load_model.hpp"
#include "platform/platform.hpp"
#include "plugin/filter_instance.hpp"
#include "support/obs_harness.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace detector_test {

namespace fs = std::filesystem;

struct logged {
    int level;
    std::string text;
    bool operator==(const logged &) const = default;
};

inline void PrintTo(const logged &line, std::ostream *out) {
    *out << "{" << line.level << ", \"" << line.text << "\"}";
}

// Every line that blog() writes while this lives; the previous handler is put back afterwards.
class log_capture {
  public:
    log_capture() {
        base_get_log_handler(&previous_, &previous_param_);
        base_set_log_handler(&log_capture::handle, this);
    }
    ~log_capture() { base_set_log_handler(previous_, previous_param_); }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    const std::vector<logged> &lines() const { return lines_; }

  private:
    static void handle(int level, const char *format, va_list args, void *param) {
        char buffer[8192];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(buffer, sizeof buffer, format, copy);
        va_end(copy);
        static_cast<log_capture *>(param)->lines_.push_back({level, buffer});
    }

    log_handler_t previous_ = nullptr;
    void *previous_param_ = nullptr;
    std::vector<logged> lines_;
};

// A temporary folder of this suite's own name.
class temp_folder : public test_support::temp_folder {
  public:
    temp_folder() : test_support::temp_folder("nebulix-detector-") {}
};

inline fs::path fixture(const std::string &name) {
    const fs::path path = test_support::fixture_path(name);
    EXPECT_TRUE(fs::exists(path)) << path << " missing: run ctest, which builds the fixture models first";
    return path;
}

// An instance with the filter's own session on a fixture model.
inline std::unique_ptr<filter_instance> instance_with_model(const std::string &name) {
    auto instance = std::make_unique<filter_instance>();
    open_session(*instance, fixture(name));
    return instance;
}

} // namespace detector_test

// One detection pass with the instance's session and threshold, as the analysis step runs it; the
// highest confidence goes to the instance.
inline face_list detect_faces(filter_instance &instance, const cv::Mat &image) {
    if (!instance.session || image.empty())
        return {};
    const detection_inputs inputs{*instance.session, instance.input_name, instance.output_name,
                                  instance.threshold};
    return detect_faces(inputs, image, instance.max_confidence, Ort::RunOptions{nullptr});
}

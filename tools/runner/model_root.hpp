// The chosen model file, shown to the filter's unchanged model loader: a temporary installation
// root T with T/models/yolo26n-face.onnx linked to the model, and T/bin/64bit/nebulix-blur
// reported as the running executable while this object lives.
#pragma once

#include <filesystem>

namespace nebulix::tools {

// The default model: .deps/models/yolo26n-face.onnx of the source tree, looked for next to the
// tool's own location first (build folder inside the tree, or an installation with a models
// folder), then in the tree the tool was built from. Empty when none exists.
std::filesystem::path default_model_path();

class model_root {
  public:
    // Throws tool_error when the model is missing or not a file, or the root cannot be made.
    explicit model_root(const std::filesystem::path &model);
    ~model_root();
    model_root(const model_root &) = delete;
    model_root &operator=(const model_root &) = delete;

    const std::filesystem::path &model() const { return model_; }

  private:
    std::filesystem::path model_;
    std::filesystem::path root_;
};

} // namespace nebulix::tools

// The runner's model: the default one it looks for, and the chosen file, checked before the filter
// opens it there (the filter tries only that place).
#pragma once

#include <filesystem>

namespace nebulix::tools {

// The default model: .deps/models/yolo26n-face.onnx of the source tree, looked for next to the
// tool's own location first (build folder inside the tree, an installation with a models
// folder, or the plug-in's data folder of a system installation), then in the tree the tool was
// built from. Empty when none exists.
std::filesystem::path default_model_path();

// The model file as an absolute path. Throws tool_error when it is missing, not a file or cannot
// be resolved.
std::filesystem::path checked_model(const std::filesystem::path &model);

} // namespace nebulix::tools

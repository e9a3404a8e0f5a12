/*
 * Finds the default face model by trying a fixed list of places, and validates a chosen model
 * before use. default_model_path() reports failure as an empty path, while checked_model() throws.
 */
#include "runner/model_path.hpp"

#include "platform/platform.hpp"
#include "runner/tool_error.hpp"

#include <string>
#include <system_error>
#include <vector>

namespace nebulix::tools {
namespace fs = std::filesystem;

namespace {

constexpr const char *model_file = "yolo26n-face.onnx";

// Errors count as "not a file", so an unreadable place is passed over in the search.
bool is_file(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

fs::path default_model_path() {
    std::vector<fs::path> candidates;
    // The tool's own file.
    const platform::executable_path_result self = platform::executable_path();
    // When the executable's path is unknown, only the source tree's candidate remains.
    if (self.ok) {
        const fs::path folder = self.path.parent_path();
        // For <tree>/build/nebulix-blur, folder is <tree>/build and its parent is <tree>.
        candidates.push_back(folder.parent_path() / ".deps" / "models" / model_file); // <tree>/build/
        candidates.push_back(folder / "models" / model_file);
        candidates.push_back(folder.parent_path() / "models" / model_file);
        // Installed beside the plug-in: <prefix>/bin/nebulix-blur and the plug-in's data folder.
        candidates.push_back(folder.parent_path() / "share" / "obs" / "obs-plugins" / "nebulix_YOLO26" /
                             "models" / model_file);
    }
    candidates.push_back(fs::path(NEBULIX_SOURCE_DIR) / ".deps" / "models" / model_file);
    // The first hit wins, so the order of the push_back calls is the order of preference.
    for (const fs::path &candidate : candidates)
        if (is_file(candidate))
            return candidate;
    return {};
}

fs::path checked_model(const fs::path &model) {
    std::error_code error;
    // Tested apart from is_file() so that a missing path and a folder get different messages.
    if (!fs::exists(model, error))
        throw tool_error("model file not found: " + model.string());
    if (!is_file(model))
        throw tool_error("model is not a file: " + model.string());
    // Makes the result independent of later changes of the working directory.
    fs::path absolute = fs::absolute(model, error);
    if (error)
        throw tool_error("cannot resolve the model path " + model.string() + ": " + error.message());
    return absolute;
}

} // namespace nebulix::tools

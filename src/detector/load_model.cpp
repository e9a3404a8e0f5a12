// Model location and inference session set-up, once per filter instance.
#include "detector/load_model.hpp"

#include "base/log_prefix.hpp"
#include "platform/platform.hpp"
#include "plugin/filter_instance.hpp"
#include "plugin/plugin_module.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char *status_path_failed = "OBS-Installationspfad konnte nicht ermittelt werden";
constexpr const char *status_model_missing = "YOLO26-Modell fehlt: OBS-Ordner\\models\\yolo26n-face.onnx";
constexpr const char *status_directml = "YOLO26 OK | DirectML aktiv";
constexpr const char *status_cpu = "YOLO26 OK | CPU-Fallback";
constexpr const char *status_load_error = "Modell-Ladefehler: ";

void log_path_failure(unsigned long error_code) {
    const std::string text = nebulix::platform::executable_path_failure_text(error_code);
    blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s", text.c_str());
}

void report_load_error(filter_instance &instance, const std::string &message) {
    instance.session.reset();
    const std::string status = status_load_error + message;
    instance.status_text.store(status);
    blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s", status.c_str());
}

// Installation root: three levels above the executable (file, its folder, that folder's parent).
fs::path model_file_below_root(const fs::path &executable) {
    const fs::path root = executable.parent_path().parent_path().parent_path();
    return root / ORT_TSTR("models") / ORT_TSTR("yolo26n-face.onnx");
}

// Runs once the model file is known to be there.
void open_session(filter_instance &instance, const fs::path &model) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    options.DisableMemPattern();
    options.SetIntraOpNumThreads(1); // the host's frame thread does the work; no pool of our own

    try {
        nebulix::platform::append_gpu_provider(options);
        instance.directml_active = true;
    } catch (const Ort::Exception &e) {
        instance.directml_active = false;
        blog(LOG_WARNING, NEBULIX_LOG_PREFIX "DirectML nicht verfügbar: %s", e.what());
    }

    instance.session.reset();
    instance.session = std::make_unique<Ort::Session>(instance.ort_env, model.c_str(), options);

    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::AllocatedStringPtr input = instance.session->GetInputNameAllocated(0, allocator);
    const Ort::AllocatedStringPtr output = instance.session->GetOutputNameAllocated(0, allocator);
    instance.input_name = input.get();
    instance.output_name = output.get();

    const std::string status = instance.directml_active ? status_directml : status_cpu;
    instance.status_text.store(status);
    blog(LOG_INFO, NEBULIX_LOG_PREFIX "Modell geladen: %s", status.c_str());
    // Leaving the scope hands the output name, then the input name back to the allocator, then
    // releases the options.
}

void load(filter_instance &instance) {
    const nebulix::platform::executable_path_result executable = nebulix::platform::executable_path();
    if (!executable.ok) {
        instance.status_text.store(status_path_failed);
        log_path_failure(executable.error_code);
        return;
    }

    // The installation root first; then, where the system has one, the plug-in's own data folder.
    std::vector<fs::path> places{model_file_below_root(executable.path)};
    if (nebulix::platform::model_in_plugin_data())
        if (std::optional<fs::path> own = nebulix::plugin_data_file(fs::path("models") / "yolo26n-face.onnx"))
            places.push_back(*own);

    for (const fs::path &model : places) {
        instance.model_path = nebulix::platform::narrow_path(model);
        std::error_code error;
        if (fs::exists(model, error)) { // follows symbolic links; a folder counts as present
            open_session(instance, model);
            return;
        }
        if (error && !nebulix::platform::is_not_found_error(error)) {
            report_load_error(instance, "Modellpfad nicht prüfbar: " + instance.model_path + " (" +
                                            error.message() + ")");
            return;
        }
        blog(LOG_ERROR, NEBULIX_LOG_PREFIX "Modell nicht gefunden: %s", instance.model_path.c_str());
    }
    instance.status_text.store(status_model_missing);
}

} // namespace

void load_model(filter_instance &instance) noexcept {
    // Every failure ends here as a load error: the host must never see an exception.
    try {
        load(instance);
    } catch (const std::exception &e) {
        try {
            report_load_error(instance, e.what());
        } catch (...) {
            instance.session.reset();
        }
    } catch (...) {
        try {
            report_load_error(instance, "unbekannter Fehler");
        } catch (...) {
            instance.session.reset();
        }
    }
    // The status that analyses return to after an error.
    try {
        instance.load_status = instance.status_text.load();
    } catch (...) {
    }
}

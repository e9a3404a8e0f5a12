// Model location and inference session set-up, once per filter instance.
#include "detector/load_model.hpp"

#include "base/log_prefix.hpp"
#include "detector/gpu_session.hpp"
#include "platform/platform.hpp"
#include "platform/plugin_module.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

std::string report_load_error(face_model &model, const std::string &message) {
    model.session.reset();
    std::string status = status_load_error + message;
    blog(LOG_ERROR, NEBULIX_LOG_PREFIX "%s", status.c_str());
    return status;
}

// Installation root: three levels above the executable (file, its folder, that folder's parent).
fs::path model_file_below_root(const fs::path &executable) {
    const fs::path root = executable.parent_path().parent_path().parent_path();
    return root / ORT_TSTR("models") / ORT_TSTR("yolo26n-face.onnx");
}

} // namespace

Ort::SessionOptions filter_session_options() {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    // Off: DirectML needs it so, and on the CPU the planned pattern kept about 35 MB more resident
    // than the arena alone for the bundled model, whose inner shapes follow the picture.
    options.DisableMemPattern();
    options.SetIntraOpNumThreads(1); // the host's frame thread does the work; no pool of our own
    return options;
}

std::unique_ptr<Ort::Session> open_cpu_session(Ort::Env &env, const fs::path &model) {
    return std::make_unique<Ort::Session>(env, model.c_str(), filter_session_options());
}

// Runs once the model file is known to be there.
std::string open_session(face_model &target, const fs::path &model) {
    Ort::SessionOptions options = filter_session_options();
    try {
        nebulix::platform::append_gpu_provider(options);
        target.directml_active = true;
    } catch (const Ort::Exception &e) {
        target.directml_active = false;
        blog(LOG_WARNING, NEBULIX_LOG_PREFIX "DirectML nicht verfügbar: %s", e.what());
    }

    target.session.reset();
    target.trims_letterbox = false;
    if (target.directml_active) {
        target.directml_active = false; // until a DirectML rung is kept; no rung at all throws
        detector::gpu_session_choice choice =
            detector::choose_gpu_session(target.ort_env, model, std::move(options), filter_session_options);
        target.session = std::move(choice.session);
        target.directml_active = choice.gpu;
    } else {
        target.session = std::make_unique<Ort::Session>(target.ort_env, model.c_str(), options);
    }

    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::AllocatedStringPtr input = target.session->GetInputNameAllocated(0, allocator);
    const Ort::AllocatedStringPtr output = target.session->GetOutputNameAllocated(0, allocator);
    target.input_name = input.get();
    target.output_name = output.get();
    const Ort::ModelMetadata metadata = target.session->GetModelMetadata();
    const Ort::AllocatedStringPtr trim =
        metadata.LookupCustomMetadataMapAllocated("letterbox_trim", allocator);
    target.trims_letterbox = trim && std::string_view(trim.get()) == "1";

    nebulix::platform::release_free_heap(); // what building the session's graph used and freed

    std::string status = target.directml_active ? status_directml : status_cpu;
    blog(LOG_INFO, NEBULIX_LOG_PREFIX "Modell geladen: %s", status.c_str());
    // Leaving the scope hands the output name, then the input name back to the allocator, then
    // releases the options.
    return status;
}

model_places host_model_places(const nebulix::platform::executable_path_result &program) {
    model_places places;
    if (!program.ok) {
        places.program_path_error = program.error_code;
        return places;
    }
    // The installation root first, where a model the user put there wins; then the plug-in's own
    // data folder, where the packages put the bundled one (OBS 33's plug-in folder on Windows, the
    // user's plug-in folder on Linux, where a packaged OBS's root is the top of the file system).
    places.paths.push_back(model_file_below_root(program.path));
    if (std::optional<fs::path> own = nebulix::plugin_data_file(fs::path("models") / "yolo26n-face.onnx"))
        places.paths.push_back(*own);
    return places;
}

model_places host_model_places() {
    return host_model_places(nebulix::platform::executable_path());
}

namespace {

std::string load(face_model &target, const model_places &places) {
    if (places.program_path_error) {
        log_path_failure(*places.program_path_error);
        return status_path_failed;
    }

    // A place without the model is an error only when no place has it; before a place that has
    // it, the same line is informational.
    std::vector<std::string> missing;
    const auto log_missing = [&missing](int level) {
        for (const std::string &place : missing)
            blog(level, NEBULIX_LOG_PREFIX "Modell nicht gefunden: %s", place.c_str());
    };
    for (const fs::path &model : places.paths) {
        target.model_path = nebulix::platform::narrow_path(model);
        std::error_code error;
        if (fs::exists(model, error)) { // follows symbolic links; a folder counts as present
            log_missing(LOG_INFO);
            return open_session(target, model);
        }
        if (error && !nebulix::platform::is_not_found_error(error)) {
            log_missing(LOG_ERROR);
            return report_load_error(target, "Modellpfad nicht prüfbar: " + target.model_path + " (" +
                                                 error.message() + ")");
        }
        missing.push_back(target.model_path);
    }
    log_missing(LOG_ERROR);
    return status_model_missing;
}

} // namespace

std::string open_face_model(face_model &model, const model_places &places) noexcept {
    // Every failure ends here as a load error: the host must never see an exception.
    try {
        return load(model, places);
    } catch (const std::exception &e) {
        try {
            return report_load_error(model, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            return report_load_error(model, "unbekannter Fehler");
        } catch (...) {
        }
    }
    model.session.reset();
    return {};
}

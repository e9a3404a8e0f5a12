// Where the model is looked for, and the inference session on it with the filter's options. The
// plug-in, the runner and the tests all open their models through here.
#pragma once

#include "detector/face_model.hpp"
#include "platform/platform.hpp"

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The places the model may be, tried in order: the first that has it is opened.
struct model_places {
    std::vector<std::filesystem::path> paths;
    // Set when the host's program path could not be read, so that no place of the host is known;
    // the system's error code.
    std::optional<unsigned long> program_path_error;
};

// The host's places: the models folder of its installation root, three levels above its program
// (a model the user puts there wins), then the plug-in's own data folder, where the packages put
// the bundled one.
model_places host_model_places(const nebulix::platform::executable_path_result &program);
// The same for the running program.
model_places host_model_places();

// Tries the places in order and opens the first that has the model (open_session). Leaves the
// model with a session or without one; returns the status text that says which and why. Logs
// every failure; never throws.
std::string open_face_model(face_model &model, const model_places &places) noexcept;

// The session on the model file at `model` with the filter's options; sets the model's names and
// DirectML state and returns the status text. Throws what the runtime throws.
std::string open_session(face_model &target, const std::filesystem::path &model);

// The options every session of the filter starts from; each DirectML rung adds its provider to them.
Ort::SessionOptions filter_session_options();
// A CPU session on the model file at `model` in `env` with the filter's options, as the ladder's CPU
// rung builds it. For models opened beside a filter's own (benches, tests). Throws what the runtime
// throws.
std::unique_ptr<Ort::Session> open_cpu_session(Ort::Env &env, const std::filesystem::path &model);

// An opened face model: the inference environment, the session on the model file and the names of
// its input and output. The session is set once, before anything runs on it, and never changes.
//
// Members are released in reverse declaration order, so the session goes before the environment.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <string>

struct face_model {
    face_model(); // creates the inference environment; throws when that fails
    Ort::Env ort_env;
    std::unique_ptr<Ort::Session> session; // null: no model (missing, or it failed to load)
    std::string model_path;
    std::string input_name;
    std::string output_name;
    bool directml_active = false;
    // The model spends its work on the picture only, not on the letterbox's grey border (its
    // metadata says "letterbox_trim": "1"): a smaller picture costs it less.
    bool trims_letterbox = false;
};

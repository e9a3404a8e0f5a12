// Locates the model below the host's installation root, else in the plug-in's data folder, and
// opens the inference session on it.
#pragma once

#include "detector/face_model.hpp"

#include <string>

// Leaves the model with a session or without one; returns the status text that says which and
// why. Logs every failure; never throws.
std::string open_face_model(face_model &model) noexcept;

// The one line of text of the debug overlay, built from the instance's state on every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct status_line_values {
    bool model_loaded;
    bool directml_active;
    bool blur_enabled;
    size_t face_count;
    float max_confidence;
    int32_t sample_fps;
    // Lookahead only: frames sent on after the longest delay with estimated boxes.
    std::optional<uint64_t> estimated_frames = std::nullopt;
};

// "Nebulix YOLO26 | Modell OK | CPU | Blur EIN | Gesichter 2 | MaxConf 0.873 | Analyse 20 FPS", in
// the lookahead mode followed by " | Verspätet 3".
std::string build_status_line(const status_line_values &values);

// The one line of text of the debug overlay, built from the instance's state on every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct status_line_values {
    bool model_loaded;
    bool directml_active;
    bool blur_enabled;
    size_t face_count;
    float max_confidence;
    int32_t sample_fps;
};

// "Nebulix YOLO26 | Modell OK | CPU | Blur EIN | Gesichter 2 | MaxConf 0.873 | Analyse 20 FPS"
std::string build_status_line(const status_line_values &values);

// The one line of text of the debug overlay.
#include "overlay/status_line.hpp"

#include <charconv>
#include <string>

namespace {

// Three decimals, always with a point: std::to_chars ignores the process locale, which the host's
// UI may have set to one that writes a decimal comma.
std::string three_decimals(float value) {
    char buffer[64]; // the widest float, -3.4e38, takes 44 characters here
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, 3);
    if (result.ec != std::errc())
        return "?";
    return std::string(buffer, result.ptr);
}

} // namespace

std::string build_status_line(const status_line_values &values) {
    std::string line = "Nebulix YOLO26 | ";
    line += values.model_loaded ? "Modell OK" : "Modell FEHLER";
    line += " | ";
    line += values.directml_active ? "DirectML" : "CPU";
    line += " | Blur ";
    line += values.blur_enabled ? "EIN" : "AUS";
    line += " | Gesichter ";
    line += std::to_string(values.face_count);
    line += " | MaxConf ";
    line += three_decimals(values.max_confidence);
    line += " | Analyse ";
    line += std::to_string(values.sample_fps);
    line += " FPS";
    if (values.estimated_frames) {
        line += " | Verspätet ";
        line += std::to_string(*values.estimated_frames);
    }
    return line;
}

// The properties panel of the filter and its blur toggle button.
//
// The panel only declares controls: the host stores their values under the settings keys and hands
// them to filter_update. The button is the one control that acts at once, on the live instance.
#include "filter_callbacks.hpp"
#include "filter_instance.hpp"

#include <string>

namespace {

constexpr const char *toggle_blur = "toggle_blur";
constexpr const char *model_info = "model_info";
constexpr const char *model_info_without_instance = "YOLO26";

// Offered heights of the analysis image; filter_update takes any integer, the list only suggests.
constexpr int analysis_heights[] = {320, 640, 720, 1080, 2048};

// The string helpers below may only fail on exhausted memory; the host must not see an exception,
// so the control then gets an empty label instead.
std::string label_of(int height) noexcept {
    try {
        return std::to_string(height) + "p";
    } catch (...) {
        return {};
    }
}

std::string model_status(const filter_instance *instance) noexcept {
    try {
        return instance ? instance->status_text.load() : model_info_without_instance;
    } catch (...) {
        return {};
    }
}

} // namespace

obs_properties_t *filter_properties(void *data) {
    auto *instance = static_cast<filter_instance *>(data);
    obs_properties_t *props = obs_properties_create();

    // Slider ranges equal the clamp ranges of filter_update.
    obs_properties_add_float_slider(props, setting::blur_strength, "Blur-Stärke", 3.0, 81.0, 1.0);
    obs_properties_add_float_slider(props, setting::threshold, "Erkennungsschwelle", 0.05, 0.95, 0.01);
    obs_properties_add_int_slider(props, setting::sample_fps, "Gesichtsanalyse (FPS)", 1, 60, 1);

    obs_property_t *heights =
        obs_properties_add_list(props, setting::analysis_height, "Auflösung für Gesichtsanalyse",
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    for (const int height : analysis_heights)
        obs_property_list_add_int(heights, label_of(height).c_str(), height);

    obs_properties_add_int_slider(props, setting::hold_frames, "Blur-Haltedauer (Frames bei 30 FPS)", 10, 120,
                                  1);
    obs_properties_add_int_slider(props, setting::protect_largest_faces,
                                  "Größte Gesichter vom Blur ausnehmen (0 = niemand)", 0, 5, 1);
    obs_properties_add_button2(props, toggle_blur, "Blur ein-/ausschalten", toggle_blur_clicked, instance);
    obs_properties_add_bool(props, setting::blur_enabled, "Blur aktiviert");
    obs_properties_add_bool(props, setting::debug, "Debug-Anzeige aktivieren");

    // The status as it is now; the panel shows a later change only when the host rebuilds it.
    obs_properties_add_text(props, model_info, model_status(instance).c_str(), OBS_TEXT_INFO);
    return props;
}

bool toggle_blur_clicked(obs_properties_t * /*props*/, obs_property_t * /*property*/, void *data) {
    // A panel built without an instance carries a button with nothing behind it.
    auto *instance = static_cast<filter_instance *>(data);
    if (!instance)
        return false;

    try {
        // Never inside a frame's blur step or a settings update. The stored setting stays as it is,
        // so the next filter_update sets the blur from the checkbox again.
        std::lock_guard guard(instance->lock);
        instance->blur_enabled = !instance->blur_enabled;
    } catch (...) {
        // The mutex could not be taken: leave the blur as it is rather than race the frame pass.
    }
    return false; // the panel's layout is unchanged: no rebuild
}

// The properties panel of the filter and its blur toggle button.
//
// The panel only declares controls: the host stores their values under the settings keys and hands
// them to filter_update. The button is the one control that acts at once, on the live instance.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "settings/settings_table.hpp"

#include <string>

namespace {

constexpr const char *toggle_blur = "toggle_blur";
constexpr const char *model_info = "model_info";
constexpr const char *model_info_without_instance = "YOLO26";
constexpr const char *advanced_group = "advanced";
constexpr const char *advanced_label = "Erweitert";

// The string helper below may only fail on exhausted memory; the host must not see an exception,
// so the control then gets an empty label instead.
std::string model_status(const filter_instance *instance) noexcept {
    try {
        return instance ? instance->status_text.load() : model_info_without_instance;
    } catch (...) {
        return {};
    }
}

// One control for a row of the settings table; slider ranges equal the clamp ranges.
void add_control(obs_properties_t *props, const setting_row &row) {
    obs_property_t *p = nullptr;
    switch (row.kind) {
    case setting_kind::number:
        p = obs_properties_add_float_slider(props, row.key, row.label, row.low, row.high, row.step);
        break;
    case setting_kind::whole:
        p = obs_properties_add_int_slider(props, row.key, row.label, static_cast<int>(row.low),
                                          static_cast<int>(row.high), static_cast<int>(row.step));
        break;
    case setting_kind::choice:
        p = obs_properties_add_list(props, row.key, row.label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
        for (const setting_choice &choice : row.choices)
            obs_property_list_add_int(p, choice.label, choice.value);
        break;
    case setting_kind::flag:
        p = obs_properties_add_bool(props, row.key, row.label);
        break;
    }
    if (p && row.tooltip)
        obs_property_set_long_description(p, row.tooltip);
}

// The first controls: sliders and lists, the toggle button, the checkboxes.
void add_first_controls(obs_properties_t *props, filter_instance *instance) {
    for (const setting_row &row : settings_table)
        if (!row.advanced && row.kind != setting_kind::flag)
            add_control(props, row);
    obs_properties_add_button2(props, toggle_blur, "Blur ein-/ausschalten", toggle_blur_clicked, instance);
    for (const setting_row &row : settings_table)
        if (!row.advanced && row.kind == setting_kind::flag)
            add_control(props, row);
}

void add_advanced_group(obs_properties_t *props) {
    obs_properties_t *group = obs_properties_create();
    bool any = false;
    for (const setting_row &row : settings_table)
        if (row.advanced) {
            add_control(group, row);
            any = true;
        }
    if (any)
        obs_properties_add_group(props, advanced_group, advanced_label, OBS_GROUP_NORMAL, group);
    else
        obs_properties_destroy(group);
}

} // namespace

obs_properties_t *filter_properties(void *data) {
    auto *instance = static_cast<filter_instance *>(data);
    obs_properties_t *props = obs_properties_create();
    add_first_controls(props, instance);
    // The status as it is now; the panel shows a later change only when the host rebuilds it.
    obs_properties_add_text(props, model_info, model_status(instance).c_str(), OBS_TEXT_INFO);
    add_advanced_group(props);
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

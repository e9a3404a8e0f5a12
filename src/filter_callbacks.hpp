// The host callbacks of the filter, placed in its obs_source_info table by the module entry.
#pragma once

#include <obs-module.h>

// Declares the functions OBS calls over a filter's life and the keys its settings are stored
// under. The pointer returned by filter_create comes back as data in later calls until
// filter_destroy deletes it; it is null when the inference environment cannot be made.
const char *filter_get_name(void *type_data);
void *filter_create(obs_data_t *settings, obs_source_t *source);
void filter_destroy(void *data);
void filter_remove(void *data, obs_source_t *parent);
void filter_defaults(obs_data_t *settings);
void filter_update(void *data, obs_data_t *settings);
obs_properties_t *filter_properties(void *data);
bool toggle_blur_clicked(obs_properties_t *props, obs_property_t *property, void *data);
obs_source_frame *filter_video(void *data, obs_source_frame *frame);

// Settings keys.
namespace setting {
// Defaults, panel and filter_update share these constants. Changing a string cuts off values
// already saved under the old key.
inline constexpr const char *blur_strength = "blur_strength";
inline constexpr const char *threshold = "threshold";
inline constexpr const char *sample_fps = "sample_fps";
inline constexpr const char *analysis_height = "analysis_height";
inline constexpr const char *hold_frames = "hold_frames";
inline constexpr const char *protect_largest_faces = "protect_largest_faces";
inline constexpr const char *debug = "debug";
inline constexpr const char *blur_enabled = "blur_enabled";
inline constexpr const char *analysis_mode = "analysis_mode";
inline constexpr const char *max_delay_ms = "max_delay_ms";
} // namespace setting

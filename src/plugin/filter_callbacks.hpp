// The host callbacks of the filter, placed in its obs_source_info table by the module entry.
#pragma once

#include <obs-module.h>

void *filter_create(obs_data_t *settings, obs_source_t *source);
void filter_destroy(void *data);
void filter_remove(void *data, obs_source_t *parent);
void filter_defaults(obs_data_t *settings);
void filter_update(void *data, obs_data_t *settings);
obs_properties_t *filter_properties(void *data);
bool toggle_blur_clicked(obs_properties_t *props, obs_property_t *property, void *data);
obs_source_frame *filter_video(void *data, obs_source_frame *frame);

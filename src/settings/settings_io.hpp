// The settings table applied to a host settings object: defaults declared, values read back
// clamped to their rows.
#pragma once

#include "settings/settings_table.hpp"

#include <obs-module.h>

#include <cstdint>

// Declares every row's default.
void declare_setting_defaults(obs_data_t *settings);

// A floating-point setting clamped to its row; a value that is not finite (a script may hand in
// NaN) takes the default.
double read_number_setting(obs_data_t *settings, const char *key);

// An integer setting clamped to its row as the host's 64-bit value, before any narrowing; rows
// that are not clamped give the value as stored.
int64_t read_whole_setting(obs_data_t *settings, const char *key);

bool read_flag_setting(obs_data_t *settings, const char *key);

/*
 * Each row of the table supplies the kind, default and range used here, so this code holds no
 * values of its own. The number and whole reads look the row up first and throw on a key that has
 * none.
 */
#include "settings/settings_io.hpp"

#include <algorithm>
#include <cmath>

void declare_setting_defaults(obs_data_t *settings) {
    for (const setting_row &row : settings_table) {
        switch (row.kind) {
        case setting_kind::number:
            obs_data_set_default_double(settings, row.key, row.fallback);
            break;
        case setting_kind::whole:
        case setting_kind::choice:
            obs_data_set_default_int(settings, row.key, static_cast<long long>(row.fallback));
            break;
        case setting_kind::flag:
            obs_data_set_default_bool(settings, row.key, row.fallback != 0.0);
            break;
        }
    }
}

double read_number_setting(obs_data_t *settings, const char *key) {
    const setting_row &row = setting_row_of(key);
    const double value = obs_data_get_double(settings, key);
    // This must precede the clamp, which lets NaN through because every comparison with it is
    // false. For the threshold, 2.0 gives 0.95 but NaN or infinity gives 0.25.
    if (!std::isfinite(value))
        return row.fallback;
    return row.clamped ? std::clamp(value, row.low, row.high) : value;
}

int64_t read_whole_setting(obs_data_t *settings, const char *key) {
    const setting_row &row = setting_row_of(key);
    const int64_t value = obs_data_get_int(settings, key);
    // The analysis height has the range 0 to 0, so clamping it would turn every choice into 0.
    if (!row.clamped)
        return value;
    return std::clamp(value, static_cast<int64_t>(row.low), static_cast<int64_t>(row.high));
}

bool read_flag_setting(obs_data_t *settings, const char *key) {
    return obs_data_get_bool(settings, key);
}

// What a caller outside the host (the command-line runner, benchmarks) may observe of a filter
// instance, read without reaching into its fields.
#pragma once

#include <cstdint>
#include <string>

struct filter_instance;

struct filter_observation {
    uint64_t analyses_run = 0;         // due frames so far, whether or not their analysis succeeded
    uint32_t faces_masked = 0;         // faces masked on the last frame
    uint64_t faces_filled_instead = 0; // faces filled because their style failed, so far
    bool has_session = false;          // the model loaded
    std::string status_text;           // as the properties panel shows it
};

filter_observation observe_filter(const filter_instance &instance);

// The command line of nebulix-blur.
#pragma once

#include "settings/settings_table.hpp"

#include <obs-module.h>

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nebulix::tools {

struct runner_options {
    std::filesystem::path input;
    std::filesystem::path output; // empty: <input stem>-blurred next to the input
    std::filesystem::path model;  // empty: the default model
    video_format format = VIDEO_FORMAT_I420;
    bool verbose = false;
    bool help = false;

    // Filter settings given on the command line, in the order given; the others keep the filter's
    // defaults.
    std::vector<std::pair<const setting_row *, double>> settings;
};

// Parses the arguments after the program name. Throws usage_error for an unknown option, a
// missing or malformed value, a value out of range, or a missing or second input file.
runner_options parse_options(std::span<const char *const> args);

// Writes the given settings into a settings object that already holds the filter's defaults.
void apply_settings(const runner_options &options, obs_data_t *settings);

std::string usage_text();

} // namespace nebulix::tools

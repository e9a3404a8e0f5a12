// The command line of nebulix-blur.
#pragma once

#include <obs-module.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace nebulix::tools {

struct runner_options {
    std::filesystem::path input;
    std::filesystem::path output; // empty: <input stem>-blurred next to the input
    std::filesystem::path model;  // empty: the default model
    video_format format = VIDEO_FORMAT_I420;
    bool verbose = false;
    bool help = false;

    // Filter settings given on the command line; the others keep the filter's defaults.
    std::optional<double> blur_strength;
    std::optional<double> threshold;
    std::optional<long long> sample_fps;
    std::optional<long long> analysis_height;
    std::optional<long long> hold_frames;
    std::optional<long long> protect_largest_faces;
    std::optional<bool> debug;
    std::optional<bool> blur_enabled;
};

// Parses the arguments after the program name. Throws usage_error for an unknown option, a
// missing or malformed value, a value out of range, or a missing or second input file.
runner_options parse_options(std::span<const char *const> args);

// Writes the given settings into a settings object that already holds the filter's defaults.
void apply_settings(const runner_options &options, obs_data_t *settings);

std::string usage_text();

} // namespace nebulix::tools

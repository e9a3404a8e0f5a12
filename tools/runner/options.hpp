// The command line of nebulix-blur.
#pragma once

#include "settings/settings_table.hpp"

#include <obs-module.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nebulix::tools {

struct runner_options {
    std::filesystem::path input;  // a file, or a folder to process with everything below it
    std::filesystem::path output; // empty: <input stem>-blurred next to the input
    std::filesystem::path model;  // empty: the default model
    // The format frames are handed to the filter in; nullopt: a video's own (I420 for images).
    std::optional<video_format> format;
    bool verbose = false;
    bool help = false;
    bool version = false;

    // Filter settings given on the command line, in the order given. The others keep the
    // runner's privacy defaults, or with filter_defaults the filter's own.
    std::vector<std::pair<const setting_row *, double>> settings;
    bool filter_defaults = false;

    // How a video is written.
    int crf = 18;
    std::string preset = "fast";
    bool lossless = false;
    bool strip_metadata = false;
    std::filesystem::path boxes; // empty: no record of the boxes
    bool overlap = true;         // reading, filter and writing on their own threads
};

// The settings the runner uses unless told otherwise: what the README recommends for privacy
// (blur, at least 30 % of each face's width), which neither detector of the privacy curve sees
// through at any face size; and every frame masked with the analyses before and after it, with
// faces followed between them (a file has no delay to pay for looking ahead), so that a moving
// face is covered on the frames between analyses too.
struct privacy_default {
    const char *key;
    double value;
};
inline constexpr privacy_default privacy_defaults[] = {
    {setting::mask_style, 0},
    {setting::relative_strength, 30},
    {setting::analysis_mode, 1},
    {setting::track_faces, 1},
};

// Parses the arguments after the program name. Throws usage_error for an unknown option, a
// missing or malformed value, a value out of range, or a missing or second input file.
runner_options parse_options(std::span<const char *const> args);

// Writes the runner's privacy defaults (unless filter_defaults) and then the given settings into a
// settings object that already holds the filter's defaults.
void apply_settings(const runner_options &options, obs_data_t *settings);

// The settings a run uses, for its summary: "blur, strength 10, at least 30 % of each face's
// width, threshold 0.25, 20 analyses/s, sync".
std::string settings_text(obs_data_t *settings);

std::string usage_text();

} // namespace nebulix::tools

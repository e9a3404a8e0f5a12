// What a run did, and the summary printed at its end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace nebulix::tools {

struct run_report {
    std::filesystem::path input;
    std::filesystem::path output;
    std::filesystem::path model;
    std::string format;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    bool image = false; // an image file: one frame, no frame rate
    size_t frames = 0;
    size_t analyses = 0;
    size_t faces_blurred = 0;     // summed over the frames
    std::vector<double> frame_ms; // time inside filter_video, one entry per frame
    double seconds = 0.0;         // the whole run over the frames: decoding, filter and encoding
    std::string status_text;      // the model status at the end
    bool analyses_failed = false; // the status changed from loaded to an inference error

    std::string settings;             // the filter settings used, described
    std::string conversion;           // how frames were converted for the filter; empty: not at all
    std::string encoder;              // a video's codec and pixel format
    int streams_copied = 0;           // other streams copied packet for packet
    std::vector<std::string> dropped; // streams the output container cannot hold
    std::string stopped;              // where and why a damaged or cut input stopped; empty: whole
    bool overlap = true;
};

// One line for a folder run: "ok  a/clip.mp4: 60 frames, 41 faces masked, 24.3 fps".
std::string summary_line(const run_report &report, const std::string &name);

double mean(const std::vector<double> &values);
// The p-th percentile by nearest rank (the smallest value with at least p % of the values at or
// below it); 0 for no values.
double percentile(std::vector<double> values, double p);

void print_summary(std::ostream &out, const run_report &report);

} // namespace nebulix::tools

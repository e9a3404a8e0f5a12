#include "runner/options.hpp"

#include "filter_callbacks.hpp"
#include "runner/frame_planes.hpp"
#include "runner/tool_error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nebulix::tools {
namespace {

constexpr long long max_analysis_height = 16384;

std::string range_text(double lo, double hi) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g..%g", lo, hi);
    return buffer;
}

long long parse_integer(std::string_view option, std::string_view text, long long lo, long long hi) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        throw usage_error(std::string(option) + " needs a whole number, not '" + std::string(text) + "'");
    if (value < lo || value > hi)
        throw usage_error(std::string(option) + " must be within " + std::to_string(lo) + ".." +
                          std::to_string(hi) + ", not " + std::string(text));
    return value;
}

double parse_number(std::string_view option, std::string_view text, double lo, double hi) {
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value))
        throw usage_error(std::string(option) + " needs a number, not '" + copy + "'");
    if (value < lo || value > hi)
        throw usage_error(std::string(option) + " must be within " + range_text(lo, hi) + ", not " + copy);
    return value;
}

} // namespace

runner_options parse_options(std::span<const char *const> args) {
    runner_options options;
    bool have_input = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        bool inline_value = false;
        if (arg.starts_with("--")) {
            if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inline_value = true;
            }
        }
        // The value of an option that takes one: after '=' or the next argument.
        const auto take_value = [&]() -> std::string_view {
            if (inline_value)
                return value;
            if (i + 1 >= args.size())
                throw usage_error(std::string(arg) + " needs a value");
            return args[++i];
        };
        const auto no_value = [&] {
            if (inline_value)
                throw usage_error(std::string(arg) + " takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-o" || arg == "--output") {
            options.output = std::string(take_value());
        } else if (arg == "--model") {
            options.model = std::string(take_value());
        } else if (arg == "--format") {
            const std::string_view name = take_value();
            const std::optional<video_format> format = parse_video_format(name);
            if (!format)
                throw usage_error("--format must be one of " + video_format_names(", ") + ", not '" +
                                  std::string(name) + "'");
            options.format = *format;
        } else if (arg == "--blur-strength") {
            options.blur_strength = parse_number(arg, take_value(), 3.0, 81.0);
        } else if (arg == "--threshold") {
            options.threshold = parse_number(arg, take_value(), 0.05, 0.95);
        } else if (arg == "--sample-fps") {
            options.sample_fps = parse_integer(arg, take_value(), 1, 60);
        } else if (arg == "--analysis-height") {
            options.analysis_height = parse_integer(arg, take_value(), 0, max_analysis_height);
        } else if (arg == "--hold-frames") {
            options.hold_frames = parse_integer(arg, take_value(), 10, 120);
        } else if (arg == "--protect-largest-faces") {
            options.protect_largest_faces = parse_integer(arg, take_value(), 0, 5);
        } else if (arg == "--debug") {
            no_value();
            options.debug = true;
        } else if (arg == "--no-blur") {
            no_value();
            options.blur_enabled = false;
        } else if (arg == "-v" || arg == "--verbose") {
            no_value();
            options.verbose = true;
        } else if (arg.starts_with("-") && arg != "-") {
            throw usage_error("unknown option " + std::string(arg));
        } else if (have_input) {
            throw usage_error("only one input file, got a second: " + std::string(arg));
        } else {
            options.input = std::string(arg);
            have_input = true;
        }
    }
    if (!have_input && !options.help)
        throw usage_error("no input file given");
    return options;
}

void apply_settings(const runner_options &options, obs_data_t *settings) {
    if (options.blur_strength)
        obs_data_set_double(settings, setting::blur_strength, *options.blur_strength);
    if (options.threshold)
        obs_data_set_double(settings, setting::threshold, *options.threshold);
    if (options.sample_fps)
        obs_data_set_int(settings, setting::sample_fps, *options.sample_fps);
    if (options.analysis_height)
        obs_data_set_int(settings, setting::analysis_height, *options.analysis_height);
    if (options.hold_frames)
        obs_data_set_int(settings, setting::hold_frames, *options.hold_frames);
    if (options.protect_largest_faces)
        obs_data_set_int(settings, setting::protect_largest_faces, *options.protect_largest_faces);
    if (options.debug)
        obs_data_set_bool(settings, setting::debug, *options.debug);
    if (options.blur_enabled)
        obs_data_set_bool(settings, setting::blur_enabled, *options.blur_enabled);
}

std::string usage_text() {
    std::string text = R"(Usage: nebulix-blur [options] INPUT

Blurs every face in a video or image file with the Nebulix YOLO26 filter, run through its own
OBS callbacks, and writes the result (a video for a video, an image for an image).

Options (filter settings keep the filter's defaults unless given):
  -o, --output FILE            output file (default: INPUT's name with -blurred, next to it;
                               .mp4 for a video, .png for an image)
  --model FILE                 face model (default: the bundled .deps/models/yolo26n-face.onnx)
  --format FMT                 pixel format the frames are handed over in, the host's name in
                               lower case: i420 (default, like a media source) or one of
                               @FORMATS@
  --blur-strength S            Gaussian sigma in pixels, 3..81 (default 10)
  --threshold T                lowest confidence of a face, 0.05..0.95 (default 0.25)
  --sample-fps N               analyses per second of video time, 1..60 (default 20)
  --analysis-height H          frames taller than H are shrunk to H for the analysis,
                               0..16384, 0 = never (default 640)
  --hold-frames N              detections are held N frames of 30 fps, 10..120 (default 120)
  --protect-largest-faces N    keep the N largest faces sharp, 0..5 (default 0)
  --debug                      draw the status line and an outline around every face
  --no-blur                    do not blur (with --debug: show what is detected)
  -v, --verbose                pass the filter's log lines to stderr
  -h, --help                   this text

Frame i gets the timestamp i * 1e9 / fps ns, fps from the file (30 when it has none).
A summary goes to stdout at the end; a progress bar to stderr when that is a terminal.
Exit status: 0 done, 1 error (one line on stderr), 2 bad command line.
)";
    // The format names come from the formats the filter describes, seven to a line.
    const std::string names = video_format_names(", ");
    std::string wrapped;
    size_t count = 0;
    for (size_t start = 0; start < names.size();) {
        const size_t end = std::min(names.find(", ", start), names.size());
        if (count > 0)
            wrapped += count % 7 == 0 ? ",\n                               " : ", ";
        wrapped += names.substr(start, end - start);
        ++count;
        start = end + 2;
    }
    text.replace(text.find("@FORMATS@"), 9, wrapped);
    return text;
}

} // namespace nebulix::tools

/*
 * Turns the command line into runner_options, writes the chosen filter settings into a libobs
 * settings object, and describes both settings and options as text. Filter options are not spelled
 * out here: parsing, applying and the usage text all walk settings_table, so a row with a
 * cli_option is handled by all three. parse_options() only collects row and value pairs, and
 * apply_settings() later stores them on top of the privacy defaults. Bad input is reported as
 * usage_error with the option's name.
 */
#include "runner/options.hpp"

#include "runner/frame_planes.hpp"
#include "runner/tool_error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

namespace nebulix::tools {
namespace {

// %g drops trailing zeros, so 1 and 60 give "1..60".
std::string range_text(double lo, double hi) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g..%g", lo, hi);
    return buffer;
}

// Both bounds are inclusive. The whole text must be a number: "12x" is refused, as are a leading
// space or plus sign, which from_chars does not accept.
long long parse_integer(std::string_view option, std::string_view text, long long lo, long long hi) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for long long also lands here, as from_chars reports it as an error.
    if (error != std::errc{} || end != text.data() + text.size())
        throw usage_error(std::string(option) + " needs a whole number, not '" + std::string(text) + "'");
    if (value < lo || value > hi)
        throw usage_error(std::string(option) + " must be within " + std::to_string(lo) + ".." +
                          std::to_string(hi) + ", not " + std::string(text));
    return value;
}

double parse_number(std::string_view option, std::string_view text, double lo, double hi) {
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The finite test must come before the range test: every comparison with NaN is false, so
    // "nan" would pass as within range.
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value))
        throw usage_error(std::string(option) + " needs a number, not '" + copy + "'");
    if (value < lo || value > hi)
        throw usage_error(std::string(option) + " must be within " + range_text(lo, hi) + ", not " + copy);
    return value;
}

// The runner's words of a list of choices: "blur, mosaic or fill".
std::string choice_words(const setting_row &row, const char *last_joint) {
    std::string words;
    for (size_t i = 0; i < row.choices.size(); ++i) {
        if (i > 0)
            words += i + 1 == row.choices.size() ? last_joint : ", ";
        // Streams cli_word without a null test, so callers first check that the row has words;
        // they look at the first choice only, so a row has words for all its choices or for none.
        words += row.choices[i].cli_word;
    }
    return words;
}

// Returns null for an unknown name, which lets parse_options go on to its remaining cases. Rows
// without a cli_option cannot be reached from the command line.
const setting_row *row_of_option(std::string_view option) {
    for (const setting_row &row : settings_table)
        if (row.cli_option && option == row.cli_option)
            return &row;
    return nullptr;
}

// The value of a setting's option; `take_value` gives its text, `no_value` refuses one for a flag.
template <typename Take, typename Refuse>
double setting_value(const setting_row &row, std::string_view option, Take take_value, Refuse no_value) {
    // Every kind ends up as a double, the common type of the collected pairs. Exactly one of
    // take_value and no_value is called, since take_value may consume the next argument.
    switch (row.kind) {
    case setting_kind::flag:
        no_value();
        // For a flag, cli_low is not a bound: a row whose option switches something off can hold 0
        // here.
        return row.cli_low; // the value the option sets
    case setting_kind::number:
        return parse_number(option, take_value(), row.cli_low, row.cli_high);
    case setting_kind::choice:
        // A choice is given by word when its choices have words; otherwise it falls through and is
        // read as a whole number within the row's bounds.
        if (!row.choices.empty() && row.choices.front().cli_word) {
            const std::string_view word = take_value();
            for (const setting_choice &choice : row.choices)
                if (word == choice.cli_word)
                    return static_cast<double>(choice.value);
            throw usage_error(std::string(option) + " must be " + choice_words(row, " or ") + ", not '" +
                              std::string(word) + "'");
        }
        [[fallthrough]];
    case setting_kind::whole:
        break;
    }
    return static_cast<double>(parse_integer(option, take_value(), static_cast<long long>(row.cli_low),
                                             static_cast<long long>(row.cli_high)));
}

// Gives the filter's own default as a user would type it: the word for a choice with words,
// otherwise the number. A fallback that matches no choice is shown as a number.
std::string default_text(const setting_row &row) {
    if (row.kind == setting_kind::choice && !row.choices.empty() && row.choices.front().cli_word)
        for (const setting_choice &choice : row.choices)
            if (static_cast<double>(choice.value) == row.fallback)
                return choice.cli_word;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", row.fallback);
    return buffer;
}

// "  --sample-fps N               analyses per second of video time, 1..60 (default 20)"
std::string usage_line(const setting_row &row) {
    // Precondition: the row has a cli_option; usage_text() calls this only for such rows.
    std::string head = std::string("  ") + row.cli_option;
    const bool words =
        row.kind == setting_kind::choice && !row.choices.empty() && row.choices.front().cli_word;
    if (row.cli_value && !words)
        head += std::string(" ") + row.cli_value;
    else if (words)
        head += " WORD";
    std::string text = row.cli_help;
    if (words)
        text += ": " + choice_words(row, " or ") + " (default " + default_text(row) + ")";
    else if (row.kind != setting_kind::flag)
        text += ", " + range_text(row.cli_low, row.cli_high) + " (default " + default_text(row) + ")";
    // Looks for a privacy default that differs from the filter's own one, so that the help shows
    // the value a plain run uses. A flag has no default text yet and gets a note appended.
    for (const privacy_default &d : privacy_defaults)
        if (std::string_view(d.key) == row.key && d.value != row.fallback && row.kind == setting_kind::flag) {
            text += d.value != 0.0 ? " (default on; the filter's own off)"
                                   : " (default off; the filter's own on)";
        } else if (std::string_view(d.key) == row.key && d.value != row.fallback) {
            char own[64];
            std::snprintf(own, sizeof own, "%g", d.value);
            if (words)
                for (const setting_choice &choice : row.choices)
                    if (static_cast<double>(choice.value) == d.value)
                        std::snprintf(own, sizeof own, "%s", choice.cli_word);
            // Replaces the default text appended above, which every row other than a flag has.
            // With a fallback of 20 and a privacy default of 30, "(default 20)" becomes "(default
            // 30; the filter's own 20)". rfind picks the last match, so the same words inside
            // cli_help are left alone.
            text.replace(text.rfind("(default "), std::string::npos,
                         std::string("(default ") + own + "; the filter's own " + default_text(row) + ")");
        }
    constexpr size_t column = 31;
    // "  --sample-fps N" has 16 characters and gets 15 spaces. A head of 31 or more still gets
    // one, so that it never runs into the help text.
    head.append(head.size() < column ? column - head.size() : 1, ' ');
    return head + text + "\n";
}

// The accepted values of --preset, also listed in its error message.
constexpr std::string_view x264_presets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                             "medium",    "slow",      "slower",   "veryslow"};

std::string preset_names() {
    std::string names;
    for (const std::string_view name : x264_presets)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

// The word a choice setting's value has on the command line.
std::string choice_word(const setting_row &row, long long value) {
    for (const setting_choice &choice : row.choices)
        if (choice.value == value && choice.cli_word)
            return choice.cli_word;
    // A value without a word, or one that matches no choice, is shown as its number.
    return std::to_string(value);
}

} // namespace

// Goes through the arguments once, left to right. Options and the input may come in any order, and
// --help does not end the loop, so a bad argument after it still throws.
runner_options parse_options(std::span<const char *const> args) {
    runner_options options;
    bool have_input = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        bool inline_value = false;
        if (arg.starts_with("--")) {
            // Splits at the first '=' only: "--boxes=a=b.json" gives the option "--boxes" and the
            // value "a=b.json". Short options are not split.
            if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inline_value = true;
            }
        }
        // The value of an option that takes one: after '=' or the next argument.
        const auto take_value = [&]() -> std::string_view {
            // An empty inline value, as in "--output=", is returned as it is and does not take the
            // next argument.
            if (inline_value)
                return value;
            if (i + 1 >= args.size())
                throw usage_error(std::string(arg) + " needs a value");
            // i is captured by reference, so this also moves the loop past the value.
            return args[++i];
        };
        const auto no_value = [&] {
            // Refuses "--lossless=1" rather than ignoring the value.
            if (inline_value)
                throw usage_error(std::string(arg) + " takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            no_value();
            options.version = true;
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
        } else if (arg == "--filter-defaults") {
            no_value();
            options.filter_defaults = true;
        } else if (arg == "--crf") {
            options.crf = static_cast<int>(parse_integer(arg, take_value(), 0, 51));
        } else if (arg == "--preset") {
            const std::string_view name = take_value();
            if (std::find(std::begin(x264_presets), std::end(x264_presets), name) == std::end(x264_presets))
                throw usage_error("--preset must be one of " + preset_names() + ", not '" +
                                  std::string(name) + "'");
            options.preset = std::string(name);
        } else if (arg == "--lossless") {
            no_value();
            options.lossless = true;
        } else if (arg == "--strip-metadata") {
            no_value();
            options.strip_metadata = true;
        } else if (arg == "--boxes") {
            options.boxes = std::string(take_value());
        } else if (arg == "--no-overlap") {
            no_value();
            options.overlap = false;
        } else if (arg == "--no-track-faces") {
            no_value();
            // Stored as a pair like any table option, so its place on the command line counts
            // against other settings of the same key.
            options.settings.emplace_back(&setting_row_of(setting::track_faces), 0.0);
        } else if (const setting_row *row = row_of_option(arg)) {
            // Keeps a pointer into settings_table, not a copy of the row.
            options.settings.emplace_back(row, setting_value(*row, arg, take_value, no_value));
        } else if (arg == "-v" || arg == "--verbose") {
            no_value();
            // Only options unknown to all the cases above reach the next test. A lone "-" passes
            // it and counts as the input path.
            options.verbose = true;
        } else if (arg.starts_with("-") && arg != "-") {
            throw usage_error("unknown option " + std::string(arg));
        } else if (have_input) {
            throw usage_error("only one input file or folder, got a second: " + std::string(arg));
        } else {
            options.input = std::string(arg);
            have_input = true;
        }
    }
    // Help and version are answered without an input, so only a real run needs one.
    if (!have_input && !options.help && !options.version)
        throw usage_error("no input file given");
    return options;
}

// Stores values with the obs_data setters, which take precedence over defaults held in the same
// object.
void apply_settings(const runner_options &options, obs_data_t *settings) {
    std::vector<std::pair<const setting_row *, double>> chosen;
    if (!options.filter_defaults)
        for (const privacy_default &d : privacy_defaults)
            chosen.emplace_back(&setting_row_of(d.key), d.value);
    // Appended after the privacy defaults, so that a given option overrides them. For a repeated
    // option the last one wins: "--sample-fps 10 --sample-fps 5" stores 5.
    chosen.insert(chosen.end(), options.settings.begin(), options.settings.end());
    for (const auto &[row, value] : chosen) {
        // The setter must fit the row's kind, because libobs keeps numbers and booleans as
        // different types and a getter of another type would not find the value.
        switch (row->kind) {
        case setting_kind::number:
            obs_data_set_double(settings, row->key, value);
            break;
        case setting_kind::whole:
        case setting_kind::choice:
            obs_data_set_int(settings, row->key, static_cast<long long>(value));
            break;
        case setting_kind::flag:
            obs_data_set_bool(settings, row->key, value != 0.0);
            break;
        }
    }
}

// Reads the values back from the settings object rather than from the options, so the line shows
// what the filter gets, defaults included.
std::string settings_text(obs_data_t *settings) {
    const setting_row &style = setting_row_of(setting::mask_style);
    const setting_row &mode = setting_row_of(setting::analysis_mode);
    char text[256];
    // The temporary string behind c_str() lives until the end of this full expression, so the
    // pointer is valid during the call.
    std::snprintf(text, sizeof text, "%s, strength %g, ",
                  obs_data_get_bool(settings, setting::blur_enabled)
                      ? choice_word(style, obs_data_get_int(settings, setting::mask_style)).c_str()
                      : "no masking",
                  obs_data_get_double(settings, setting::blur_strength));
    std::string line = text;
    // 0 or less means no relative strength; 30 gives "at least 30 % of each face's width, ".
    const long long relative = obs_data_get_int(settings, setting::relative_strength);
    if (relative > 0)
        line += "at least " + std::to_string(relative) + " % of each face's width, ";
    else
        line += "no relative strength, ";
    std::snprintf(text, sizeof text, "threshold %g, %lld analyses/s, %s",
                  obs_data_get_double(settings, setting::threshold),
                  obs_data_get_int(settings, setting::sample_fps),
                  choice_word(mode, obs_data_get_int(settings, setting::analysis_mode)).c_str());
    line += text;
    // The last two parts bring their own leading comma, as either can be absent.
    if (obs_data_get_bool(settings, setting::track_faces))
        line += ", faces tracked between analyses";
    if (const long long spared = obs_data_get_int(settings, setting::protect_largest_faces); spared > 0)
        line += ", largest " + std::to_string(spared) + " spared";
    return line;
}

// Joins a fixed head, one line per table row and a fixed tail, then fills in the format names.
// Options handled directly in parse_options() are listed by hand in the fixed parts and must be
// kept in step with it.
std::string usage_text() {
    std::string text = R"(Usage: nebulix-blur [options] INPUT
       nebulix-blur [options] FOLDER -o OUTFOLDER

Masks every face in a video or image file with the Nebulix YOLO26 filter, run through its own
OBS callbacks, and writes the result (a video for a video, an image for an image). A video keeps
its sound, subtitles and every other stream, each frame's own time, its frame rate, colour
properties and metadata. A folder is processed with everything below it into a mirrored tree.

Options (filter settings keep the runner's privacy defaults unless given: blur with at least
30 % of each face's width, every frame masked from the analyses before and after it, faces
tracked between analyses; --filter-defaults takes the filter's own defaults instead):
  -o, --output PATH            output file or folder (default: INPUT's name with -blurred, next
                               to it; a video keeps its .mp4, .mov or .mkv, others become .mkv;
                               an image becomes .png)
  --model FILE                 face model (default: the bundled one, from the plug-in's data
                               folder when installed, else .deps/models/yolo26n-face.onnx)
  --filter-defaults            the filter's own default settings instead of the runner's
  --crf N                      H.264 quality, 0..51, lower is better (default 18)
  --preset NAME                x264 preset, ultrafast..veryslow (default fast)
  --lossless                   FFV1 instead of H.264 (needs a .mkv output; default name .mkv)
  --strip-metadata             drop the title, dates, places and other tags, and the chapters
                               (the rotation stays: it is how the picture is shown)
  --boxes FILE                 a JSON line per frame with its time and the masked and the
                               spared boxes
  --no-overlap                 read, filter and write one frame after the other on one thread
                               (as before the overlap; for comparisons)
  --format FMT                 pixel format the frames are handed over in, the host's name in
                               lower case (default: a video's own when the filter handles it,
                               i420 for an image) or one of
                               @FORMATS@
)";
    for (const setting_row &row : settings_table)
        if (row.cli_option)
            text += usage_line(row);
    text += R"(  --no-track-faces             do not follow faces between analyses
  -v, --verbose                pass the filter's log lines to stderr
  -h, --help                   this text
  --version                    the runner's version

Each frame's timestamp is its own presentation time in ns, from the start of the video.
A summary goes to stdout at the end; a progress bar to stderr when that is a terminal.
Exit status: 0 done, 1 error (one line on stderr; in a folder run, any file failed), 2 bad
command line.
)";
    // The format names come from the formats the filter describes, seven to a line.
    const std::string names = video_format_names(", ");
    std::string wrapped;
    size_t count = 0;
    for (size_t start = 0; start < names.size();) {
        // The last name has no separator after it; find then gives npos, and min turns that into
        // the end of the text.
        const size_t end = std::min(names.find(", ", start), names.size());
        // Breaks before the 8th, 15th and each further seventh name. The 31 spaces match the
        // column usage_line() pads to.
        if (count > 0)
            wrapped += count % 7 == 0 ? ",\n                               " : ", ";
        wrapped += names.substr(start, end - start);
        ++count;
        // Skips the two characters of ", "; after the last name it passes the end and stops the
        // loop.
        start = end + 2;
    }
    // 9 is the length of "@FORMATS@". The marker must stay in the text above, since replace()
    // throws when find() gives npos.
    text.replace(text.find("@FORMATS@"), 9, wrapped);
    return text;
}

} // namespace nebulix::tools

// The runner's command line: every filter setting under its own key and range, and one clear
// message for each kind of bad argument.
#include "plugin/filter_callbacks.hpp"
#include "runner/filter_host.hpp"
#include "runner/options.hpp"
#include "runner/summary.hpp"
#include "runner/tool_error.hpp"
#include "settings/settings_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nebulix::tools::parse_options;
using nebulix::tools::runner_options;
using nebulix::tools::usage_error;

// Takes the vector by value so that a test can pass a braced list of literals. The list holds the
// arguments alone, without a program name in front, and a usage_error from parse_options passes
// straight through to the caller.
runner_options parse(std::vector<const char *> args) {
    return parse_options(args);
}

// One command line mixes both spellings, "--name value" and "--name=value". The numbers sit on the
// ends of their ranges (81 of 3..81, 0.05 of 0.05..0.95, 1 of 1..60, 10 of 10..120, 5 of 0..5), so
// this also pins that the ends themselves are accepted.
TEST(RunnerOptions, SettingsReachTheFilterUnderItsOwnKeys) {
    const runner_options options = parse({"--blur-strength",
                                          "81",
                                          "--threshold=0.05",
                                          "--sample-fps",
                                          "1",
                                          "--analysis-height",
                                          "0",
                                          "--hold-frames",
                                          "10",
                                          "--protect-largest-faces",
                                          "5",
                                          "--debug",
                                          "--no-blur",
                                          "--format",
                                          "nv12",
                                          "--model",
                                          "m.onnx",
                                          "-o",
                                          "out.mp4",
                                          "in.mp4"});
    EXPECT_EQ(options.input, "in.mp4");
    EXPECT_EQ(options.output, "out.mp4");
    EXPECT_EQ(options.model, "m.onnx");
    EXPECT_EQ(options.format, VIDEO_FORMAT_NV12);

    // Parsing and applying are separate steps: the settings object starts out with the filter's
    // defaults, then apply_settings writes the parsed options over them. The pointer keeps
    // ownership, and the calls here only borrow it through get().
    const nebulix::tools::settings_ptr settings = nebulix::tools::default_settings();
    nebulix::tools::apply_settings(options, settings.get());
    EXPECT_EQ(obs_data_get_double(settings.get(), setting::blur_strength), 81.0);
    // An exact comparison works because the text 0.05 and the literal round to the same double. A
    // detour through float would give about 0.05000000075 and fail.
    EXPECT_EQ(obs_data_get_double(settings.get(), setting::threshold), 0.05);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::sample_fps), 1);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::analysis_height), 0);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::hold_frames), 10);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::protect_largest_faces), 5);
    EXPECT_TRUE(obs_data_get_bool(settings.get(), setting::debug));
    // The option is negative but the key is positive: --no-blur has to arrive as blur_enabled =
    // false.
    EXPECT_FALSE(obs_data_get_bool(settings.get(), setting::blur_enabled));
}

TEST(RunnerOptions, AdvancedOptionsTakeTheirWordsAndRanges) {
    const runner_options options = parse({"--mask-style", "mosaic", "--relative-strength=20",
                                          "--analysis-mode", "lookahead", "--max-delay-ms", "800", "in.mp4"});
    const nebulix::tools::settings_ptr settings = nebulix::tools::default_settings();
    nebulix::tools::apply_settings(options, settings.get());
    // Words on the command line become numbers in the settings: mosaic is stored as 1, and so is
    // lookahead further down. The words blur and sync stand for 0.
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::mask_style), 1);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::relative_strength), 20);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::analysis_mode), 1);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::max_delay_ms), 800);
}

TEST(RunnerOptions, HelpNamesEverySettingWithItsRangeAndDefault) {
    // Each piece is searched for on its own, so the layout and order of the help may change
    // freely, but the wording of ranges and defaults may not. Where the runner's default differs
    // from the filter's, the help has to give both.
    const std::string help = nebulix::tools::usage_text();
    for (const char *line :
         {"--blur-strength S", "3..81 (default 10)", "--threshold T", "0.05..0.95 (default 0.25)",
          "--analysis-height H", "0..16384 (default 640)", "--no-blur", "--debug", "--mask-style WORD",
          "blur, mosaic or fill (default blur)", "--analysis-mode WORD",
          "sync, lookahead or background (default lookahead; the filter's own sync)", "--max-delay-ms MS",
          "100..2000 (default 400)", "--relative-strength P", "--track-faces",
          "(default on; the filter's own off)", "--no-track-faces"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

// Unset options keep the filter's defaults, except the runner's privacy defaults (at least 30 % of
// each face's width, blur), which --filter-defaults turns off and a given option overrides.
TEST(RunnerOptions, UnsetOptionsKeepTheDefaultsAndThePrivacyDefaults) {
    const runner_options options = parse({"in.png"});
    // An empty optional means that no format was asked for, which keeps "not given" apart from any
    // real format value. For the output and model strings, empty plays that part.
    EXPECT_FALSE(options.format.has_value());
    EXPECT_TRUE(options.overlap);
    EXPECT_EQ(options.crf, 18);
    EXPECT_TRUE(options.output.empty());
    EXPECT_TRUE(options.model.empty());

    const nebulix::tools::settings_ptr settings = nebulix::tools::default_settings();
    nebulix::tools::apply_settings(options, settings.get());
    // obs_data getters fall back to the default when a key has no user value, so reading a value
    // can't show whether it was written. Asking for a user value does: apply_settings must leave
    // these keys untouched when their options are missing.
    for (const char *key :
         {setting::blur_strength, setting::threshold, setting::sample_fps, setting::analysis_height,
          setting::hold_frames, setting::protect_largest_faces, setting::debug, setting::blur_enabled})
        EXPECT_FALSE(obs_data_has_user_value(settings.get(), key)) << key;
    EXPECT_EQ(obs_data_get_double(settings.get(), setting::blur_strength), 10.0);
    EXPECT_TRUE(obs_data_get_bool(settings.get(), setting::blur_enabled));
    // Here the runner departs from the filter: 30 instead of 0, tracking on instead of off, and
    // analysis mode 1 instead of 0. The --filter-defaults case further down reads the filter's own
    // values from the same keys.
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::relative_strength), 30);
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::mask_style), 0);
    EXPECT_TRUE(obs_data_get_bool(settings.get(), setting::track_faces));
    EXPECT_EQ(obs_data_get_int(settings.get(), setting::analysis_mode), 1);
    EXPECT_NE(nebulix::tools::settings_text(settings.get())
                  .find("blur, strength 10, at least 30 % of each face's width"),
              std::string::npos);
    EXPECT_NE(nebulix::tools::settings_text(settings.get()).find("faces tracked between analyses"),
              std::string::npos);

    // Each variant needs a fresh settings object. In a reused one the 30 written above would still
    // be there as a user value, and the next check would fail.
    const nebulix::tools::settings_ptr own = nebulix::tools::default_settings();
    nebulix::tools::apply_settings(parse({"--filter-defaults", "in.png"}), own.get());
    EXPECT_FALSE(obs_data_has_user_value(own.get(), setting::relative_strength));
    EXPECT_EQ(obs_data_get_int(own.get(), setting::relative_strength), 0);
    EXPECT_FALSE(obs_data_get_bool(own.get(), setting::track_faces));
    EXPECT_EQ(obs_data_get_int(own.get(), setting::analysis_mode), 0);

    // Turning one of these defaults off leaves the others alone: tracking goes, the 30 % stays.
    const nebulix::tools::settings_ptr untracked = nebulix::tools::default_settings();
    nebulix::tools::apply_settings(parse({"--no-track-faces", "in.png"}), untracked.get());
    EXPECT_FALSE(obs_data_get_bool(untracked.get(), setting::track_faces));
    EXPECT_EQ(obs_data_get_int(untracked.get(), setting::relative_strength), 30);

    // A given value wins even when it is weaker than the runner's default: 10 stays 10 and is not
    // raised to 30.
    const nebulix::tools::settings_ptr given = nebulix::tools::default_settings();
    nebulix::tools::apply_settings(parse({"--relative-strength", "10", "in.png"}), given.get());
    EXPECT_EQ(obs_data_get_int(given.get(), setting::relative_strength), 10);
}

TEST(RunnerOptions, VideoOptions) {
    // These values are read from the parsed options directly, without going through the filter's
    // settings. The parser accepts --crf, --preset and --lossless side by side and keeps all
    // three.
    const runner_options options =
        parse({"--crf", "23", "--preset", "veryfast", "--lossless", "--strip-metadata", "--boxes", "b.jsonl",
               "--no-overlap", "--format", "nv12", "in.mp4"});
    EXPECT_EQ(options.crf, 23);
    EXPECT_EQ(options.preset, "veryfast");
    EXPECT_TRUE(options.lossless);
    EXPECT_TRUE(options.strip_metadata);
    EXPECT_EQ(options.boxes, "b.jsonl");
    EXPECT_FALSE(options.overlap);
    EXPECT_EQ(options.format, VIDEO_FORMAT_NV12);
}

// A command line that must be refused, and a piece of text that the error has to contain. The
// piece may be shorter than the whole message.
struct bad_case {
    std::vector<const char *> args;
    const char *message;
};

TEST(RunnerOptions, BadArgumentsAreRefusedWithTheirReason) {
    // Range cases lie just outside the ends, such as 2.9 and 81.5 for 3..81. "nan" must fail as a
    // number, since NaN compares false with both ends and could slip through a range check. The
    // twenty-digit value exceeds 64 bits and must be refused, not wrapped or clamped. "-1" after
    // an option counts as its value, not as another option. Format names are case-sensitive, and
    // modes are given as words, never as their stored number. For "--boxes" alone, the missing
    // value is reported ahead of the missing input.
    const std::vector<bad_case> cases{
        {{}, "no input file given"},
        {{"a.mp4", "b.mp4"}, "only one input file"},
        {{"--bogus", "a.mp4"}, "unknown option --bogus"},
        {{"a.mp4", "--blur-strength"}, "--blur-strength needs a value"},
        {{"--blur-strength", "2.9", "a.mp4"}, "--blur-strength must be within 3..81, not 2.9"},
        {{"--blur-strength", "81.5", "a.mp4"}, "within 3..81"},
        {{"--blur-strength", "nan", "a.mp4"}, "--blur-strength needs a number"},
        {{"--threshold", "0.96", "a.mp4"}, "--threshold must be within 0.05..0.95"},
        {{"--threshold", "0.5x", "a.mp4"}, "--threshold needs a number, not '0.5x'"},
        {{"--sample-fps", "0", "a.mp4"}, "--sample-fps must be within 1..60, not 0"},
        {{"--sample-fps", "61", "a.mp4"}, "within 1..60"},
        {{"--sample-fps", "2.5", "a.mp4"}, "--sample-fps needs a whole number"},
        {{"--sample-fps", "99999999999999999999", "a.mp4"}, "--sample-fps needs a whole number"},
        {{"--hold-frames", "9", "a.mp4"}, "--hold-frames must be within 10..120"},
        {{"--hold-frames", "121", "a.mp4"}, "within 10..120"},
        {{"--protect-largest-faces", "-1", "a.mp4"}, "--protect-largest-faces must be within 0..5"},
        {{"--protect-largest-faces", "6", "a.mp4"}, "within 0..5"},
        {{"--analysis-height", "-1", "a.mp4"}, "--analysis-height must be within 0..16384"},
        {{"--format", "yuv9", "a.mp4"},
         "--format must be one of i420, nv12, yvyu, yuy2, uyvy, rgba, bgra, bgrx, y800, i444, bgr3, i422, "
         "i40a, i42a, yuva, ayuv, i010, p010, i210, i412, ya2l, p216, p416, v210, r10l, not 'yuv9'"},
        {{"--format", "I420", "a.mp4"}, "--format must be"},
        {{"--debug=yes", "a.mp4"}, "--debug takes no value"},
        {{"--mask-style", "sparkle", "a.mp4"}, "--mask-style must be blur, mosaic or fill, not 'sparkle'"},
        {{"--analysis-mode", "1", "a.mp4"}, "--analysis-mode must be sync, lookahead or background"},
        {{"--max-delay-ms", "99", "a.mp4"}, "--max-delay-ms must be within 100..2000, not 99"},
        {{"--relative-strength", "51", "a.mp4"}, "--relative-strength must be within 0..50"},
        {{"--crf", "52", "a.mp4"}, "--crf must be within 0..51, not 52"},
        {{"--preset", "quick", "a.mp4"}, "--preset must be one of ultrafast, superfast"},
        {{"--lossless=1", "a.mp4"}, "--lossless takes no value"},
        {{"--boxes"}, "--boxes needs a value"},
    };
    for (const bad_case &c : cases) {
        // The arguments joined into one line, so that a failure shows which case it belongs to.
        std::string joined;
        for (const char *a : c.args)
            joined += std::string(a) + " ";
        try {
            parse(c.args);
            // Reached only when parse returned normally, which is the failure here. ADD_FAILURE
            // does not end the test, so the remaining cases still run. An exception of another
            // type is not caught and would end the loop.
            ADD_FAILURE() << "accepted: " << joined;
        } catch (const usage_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << joined << "-> " << e.what() << " (expected " << c.message << ")";
        }
    }
}

TEST(RunnerOptions, HelpAndVersionNeedNoInput) {
    // Without an input file, parsing otherwise ends in "no input file given". These two options
    // must return normally with their flag set instead.
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

TEST(RunnerSummary, PercentileIsTheNearestRank) {
    // Filled from 20 down to 1, so percentile has to put the values in order itself. Taking them
    // as they come would give 2 at rank 19.
    std::vector<double> twenty;
    for (int i = 20; i >= 1; --i)
        twenty.push_back(i);
    // The rank is the share of the count, rounded up: 95 % of 20 is 19, so the 19th smallest value
    // is returned as it is, with no interpolation between neighbours.
    EXPECT_EQ(nebulix::tools::percentile(twenty, 95.0), 19.0);
    EXPECT_EQ(nebulix::tools::percentile(twenty, 100.0), 20.0);
    // With one value, 95 % of 1 is 0.95, which rounds up to rank 1.
    EXPECT_EQ(nebulix::tools::percentile({7.0}, 95.0), 7.0);
    // An empty list has no rank to pick, and the agreed result is 0.
    EXPECT_EQ(nebulix::tools::percentile({}, 95.0), 0.0);
    // The sum 9 divided by 3 is exact in a double, so plain equality is enough.
    EXPECT_EQ(nebulix::tools::mean({1.0, 2.0, 6.0}), 3.0);
}

} // namespace

// Defaults, clamped settings and the detection reset of filter_update, on real libobs settings.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <memory>

namespace {

// Real libobs settings go into the filter's create and update callbacks, and the tests then read
// the instance's fields to see what was stored. Cases start from a settings object holding the
// declared defaults, put chosen values on top, create an instance and, where the update path
// matters, call filter_update as well. Two parameterised suites run the integer and floating-point
// limits through that same path. Settings and instance sit in owning pointers, with the settings
// declared first, so the instance is destroyed before its settings are released.
struct settings_deleter {
    void operator()(obs_data_t *d) const { obs_data_release(d); }
};
using settings_ptr = std::unique_ptr<obs_data_t, settings_deleter>;

// Holds defaults but no user values: a later obs_data_set call puts a user value over the default,
// and keys left alone still read as the default.
settings_ptr defaults_only() {
    settings_ptr s(obs_data_create());
    filter_defaults(s.get());
    return s;
}

struct instance_deleter {
    void operator()(filter_instance *i) const { filter_destroy(i); }
};
using instance_ptr = std::unique_ptr<filter_instance, instance_deleter>;

// filter_create hands back an untyped pointer, so the cast must name the type it made. The source
// argument is null, so these tests run without an OBS source.
instance_ptr create_instance(obs_data_t *settings) {
    return instance_ptr(static_cast<filter_instance *>(filter_create(settings, nullptr)));
}

} // namespace

// The test never calls filter_update, so the values checked below can have come through
// filter_create alone.
TEST(FilterInstance, CreateAppliesTheStoredSettings) {
    // OBS restores a filter from a scene collection through create() alone; its settings must hold
    // from the first frame on, not from the user's next change.
    settings_ptr s = defaults_only();
    // Each value set here differs from its default (5 against 20 for sample_fps, false against
    // true for blur_enabled), so a setting that create failed to read would show up.
    obs_data_set_int(s.get(), "sample_fps", 5);
    obs_data_set_int(s.get(), "hold_frames", 30);
    obs_data_set_double(s.get(), "blur_strength", 140.0);
    obs_data_set_double(s.get(), "threshold", 0.7);
    obs_data_set_int(s.get(), "protect_largest_faces", 3);
    obs_data_set_int(s.get(), "analysis_height", 320);
    obs_data_set_bool(s.get(), "debug", true);
    obs_data_set_bool(s.get(), "blur_enabled", false);

    instance_ptr inst = create_instance(s.get());
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->sample_fps.load(), 5);
    EXPECT_EQ(inst->hold_frames.load(), 30);
    EXPECT_EQ(inst->blur_strength, 81.0); // clamped like any update
    // The setting is a double and the field a float, so the expected value is the float nearest to
    // 0.7, not the double.
    EXPECT_EQ(inst->threshold, 0.7f);
    EXPECT_EQ(inst->protect_largest_faces, 3);
    EXPECT_EQ(inst->analysis_height.load(), 320);
    EXPECT_TRUE(inst->debug);
    EXPECT_FALSE(inst->blur_enabled);
    EXPECT_FALSE(inst->directml_active);
    EXPECT_EQ(inst->max_confidence, 0.0f);
    EXPECT_EQ(inst->next_analysis_ts.load(), 0u);
    EXPECT_EQ(inst->last_detection_ts, 0u);
}

// Null settings leave nothing to read, so these numbers are the instance's own initial values.
// They match the defaults declared to the host in the next test; a change to one set needs the
// same change in the other.
TEST(FilterInstance, CreateWithoutSettingsKeepsTheBuiltInValues) {
    instance_ptr inst = create_instance(nullptr);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->sample_fps.load(), 20);
    EXPECT_EQ(inst->hold_frames.load(), 120);
    EXPECT_EQ(inst->blur_strength, 10.0);
    EXPECT_EQ(inst->threshold, 0.25f);
    EXPECT_EQ(inst->protect_largest_faces, 0);
    EXPECT_EQ(inst->analysis_height.load(), 640);
    EXPECT_FALSE(inst->debug);
    EXPECT_TRUE(inst->blur_enabled);
}

TEST(FilterInstance, DefaultsDeclaredToTheHost) {
    settings_ptr s = defaults_only();
    // The get_default calls read the default layer and ignore user values, so this checks what
    // filter_defaults registered and not what an instance stored.
    EXPECT_EQ(obs_data_get_default_double(s.get(), "blur_strength"), 10.0);
    EXPECT_EQ(obs_data_get_default_double(s.get(), "threshold"), 0.25);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "sample_fps"), 20);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "analysis_height"), 640);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "hold_frames"), 120);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "protect_largest_faces"), 0);
    EXPECT_FALSE(obs_data_get_default_bool(s.get(), "debug"));
    EXPECT_TRUE(obs_data_get_default_bool(s.get(), "blur_enabled"));
    // The options added later are off by default.
    EXPECT_EQ(obs_data_get_default_int(s.get(), "analysis_mode"), 0);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "max_delay_ms"), 400);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "mask_style"), 0);
    EXPECT_EQ(obs_data_get_default_int(s.get(), "relative_strength"), 0);
}

// One setting with the value handed in and the value expected in the instance. The input is 64
// bits wide, like an obs_data integer, so that it can hold numbers beyond int32_t.
struct int_clamp_case {
    const char *key;
    long long given;
    int32_t expected;
};

class IntegerClamp : public testing::TestWithParam<int_clamp_case> {};

// Order matters for (1 << 32) + 30: narrowed first it would become 30, which is in range and would
// be kept; clamped first it becomes 60, the upper limit.
TEST_P(IntegerClamp, ClampsThe64BitValueBeforeNarrowing) {
    const int_clamp_case c = GetParam();
    settings_ptr s = defaults_only();
    obs_data_set_int(s.get(), c.key, c.given);
    instance_ptr inst = create_instance(s.get());
    ASSERT_TRUE(inst);
    // Creation has already applied the value; the second pass sends the same settings through the
    // update callback, and the check sees the state after both.
    filter_update(inst.get(), s.get());
    const std::string key = c.key;
    // Picks the field that belongs to the key. A key without its own branch falls through to
    // analysis_height, so a new setting in the table needs a branch here too.
    const int32_t stored = key == "sample_fps"              ? inst->sample_fps.load()
                           : key == "hold_frames"           ? inst->hold_frames.load()
                           : key == "protect_largest_faces" ? inst->protect_largest_faces
                           : key == "analysis_mode"         ? static_cast<int32_t>(inst->mode.load())
                           : key == "max_delay_ms"          ? inst->max_delay_ms.load()
                           : key == "mask_style"            ? static_cast<int32_t>(inst->style)
                           : key == "relative_strength"     ? inst->relative_strength
                                                            : inst->analysis_height.load();
    EXPECT_EQ(stored, c.expected) << c.key << " = " << c.given;
}

// Most rows step just outside a limit or sit inside the range: hold_frames 9 becomes 10, and 500
// becomes 120. analysis_height is the exception, as 0, -5 and 100000 are all stored unchanged.
INSTANTIATE_TEST_SUITE_P(
    Settings, IntegerClamp,
    testing::Values(int_clamp_case{"sample_fps", 0, 1}, int_clamp_case{"sample_fps", -7, 1},
                    int_clamp_case{"sample_fps", 61, 60}, int_clamp_case{"sample_fps", 30, 30},
                    int_clamp_case{"sample_fps", (1LL << 32) + 30, 60}, int_clamp_case{"hold_frames", 9, 10},
                    int_clamp_case{"hold_frames", 500, 120}, int_clamp_case{"hold_frames", 10, 10},
                    int_clamp_case{"protect_largest_faces", -1, 0},
                    int_clamp_case{"protect_largest_faces", 9, 5}, int_clamp_case{"analysis_height", 0, 0},
                    int_clamp_case{"analysis_height", -5, -5},
                    int_clamp_case{"analysis_height", 100000, 100000}, int_clamp_case{"analysis_mode", 3, 2},
                    int_clamp_case{"analysis_mode", -1, 0}, int_clamp_case{"max_delay_ms", 50, 100},
                    int_clamp_case{"max_delay_ms", 5000, 2000}, int_clamp_case{"mask_style", 7, 2},
                    int_clamp_case{"relative_strength", 51, 50}, int_clamp_case{"relative_strength", -3, 0}));

struct double_clamp_case {
    const char *key;
    double given;
    double expected;
};

class FloatClamp : public testing::TestWithParam<double_clamp_case> {};

// The threshold is compared as a float because the field is one: 0.05 as a double differs from
// 0.05f widened back to double, and a plain comparison would fail.
TEST_P(FloatClamp, ClampsAndStores) {
    const double_clamp_case c = GetParam();
    settings_ptr s = defaults_only();
    obs_data_set_double(s.get(), c.key, c.given);
    instance_ptr inst = create_instance(s.get());
    ASSERT_TRUE(inst);
    filter_update(inst.get(), s.get());
    if (std::string(c.key) == "threshold")
        EXPECT_EQ(inst->threshold, static_cast<float>(c.expected));
    else
        EXPECT_EQ(inst->blur_strength, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, FloatClamp,
                         testing::Values(double_clamp_case{"blur_strength", 1.5, 3.0},
                                         double_clamp_case{"blur_strength", 100.0, 81.0},
                                         double_clamp_case{"blur_strength", 12.5, 12.5},
                                         double_clamp_case{"threshold", 0.01, 0.05},
                                         double_clamp_case{"threshold", 1.0, 0.95},
                                         double_clamp_case{"threshold", 0.5, 0.5},
                                         // A script may hand in what no slider can: not a number
                                         // or an infinity takes the default.
                                         double_clamp_case{"blur_strength", std::nan(""), 10.0},
                                         double_clamp_case{"blur_strength", INFINITY, 10.0},
                                         double_clamp_case{"threshold", std::nan(""), 0.25},
                                         double_clamp_case{"threshold", -INFINITY, 0.25}));

TEST(FilterInstance, EveryUpdateResetsDetection) {
    settings_ptr s = defaults_only();
    instance_ptr inst = create_instance(s.get());
    ASSERT_TRUE(inst);
    // Faces and both timestamps get non-empty, non-zero values first; a new instance already has
    // them empty and zero, so otherwise the checks would pass without any reset.
    inst->faces = {{10, 10, 40, 40, 0.9f}, {100, 50, 20, 20, 0.5f}};
    inst->next_analysis_ts = 123456789;
    inst->last_detection_ts = 987654321;

    filter_update(inst.get(), s.get()); // nothing changed, still a reset
    EXPECT_TRUE(inst->faces.empty());
    EXPECT_EQ(inst->next_analysis_ts.load(), 0u);
    EXPECT_EQ(inst->last_detection_ts, 0u);
}

// Called directly because unique_ptr skips its deleter for a null pointer, so the helper type
// above would never exercise this case.
TEST(FilterInstance, DestroyOfNullDoesNothing) {
    filter_destroy(nullptr);
}

// Creation with default settings succeeds without opening a session, so code that uses the session
// has to allow for a null one.
TEST(FilterInstance, NewInstanceStartsWithoutSession) {
    settings_ptr s = defaults_only();
    instance_ptr inst = create_instance(s.get());
    ASSERT_TRUE(inst);
    EXPECT_FALSE(inst->session);
    EXPECT_TRUE(inst->faces.empty());
}

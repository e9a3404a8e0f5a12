// The properties panel read back through libobs's own properties API, and the blur toggle button.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"

#include "support/frame_builder.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

// The three deleters below let unique_ptr end each object with the call that belongs to it. Here
// that call drops the one reference obs_data_create handed out.
struct settings_deleter {
    void operator()(obs_data_t *d) const { obs_data_release(d); }
};
using settings_ptr = std::unique_ptr<obs_data_t, settings_deleter>;

// A panel's button keeps a raw pointer to its instance, so the tests declare the instance before
// the panel: locals are destroyed in reverse order and the panel goes first.
struct instance_deleter {
    void operator()(filter_instance *i) const { filter_destroy(i); }
};
using instance_ptr = std::unique_ptr<filter_instance, instance_deleter>;

// Frees the panel together with its controls. Every obs_property_t pointer taken from it is
// borrowed and must not be used afterwards.
struct properties_deleter {
    void operator()(obs_properties_t *p) const { obs_properties_destroy(p); }
};
using properties_ptr = std::unique_ptr<obs_properties_t, properties_deleter>;

settings_ptr default_settings() {
    settings_ptr s(obs_data_create());
    filter_defaults(s.get());
    return s;
}

// The temporary settings live until the end of the full expression, so they are valid throughout
// filter_create and released right after it. A failed creation comes back as an empty pointer,
// which the tests assert on before going further.
instance_ptr create_instance() {
    return instance_ptr(static_cast<filter_instance *>(filter_create(default_settings().get(), nullptr)));
}

properties_ptr panel_of(filter_instance *instance) {
    return properties_ptr(filter_properties(instance));
}

// Lists one level only: a group counts as a single entry, and its members need a second call on
// the group's content.
std::vector<obs_property_t *> controls_of(obs_properties_t *props) {
    std::vector<obs_property_t *> all;
    obs_property_t *p = obs_properties_first(props);
    // An empty panel has no first property. Otherwise the first one is stored before
    // obs_property_next moves p on in place, and the walk ends when that returns false.
    if (p) {
        do
            all.push_back(p);
        while (obs_property_next(&p));
    }
    return all;
}

// Copies the flag out under the instance's lock, so the result is a snapshot.
bool blur_enabled_of(filter_instance &instance) {
    std::lock_guard guard(instance.lock);
    return instance.blur_enabled;
}

// One row per control, in panel order. The range is held as double for both slider types and cast
// back for integer ones; for other types the zeros are never compared.
struct expected_control {
    const char *name;
    const char *description; // null: the model status, checked on its own
    obs_property_type type;
    double min, max, step; // sliders only
};

// The group that follows these ten rows has no row here, which is why the layout check adds one to
// the size.
const expected_control expected_panel[] = {
    {"blur_strength", "Blur-Stärke", OBS_PROPERTY_FLOAT, 3.0, 81.0, 1.0},
    {"threshold", "Erkennungsschwelle", OBS_PROPERTY_FLOAT, 0.05, 0.95, 0.01},
    {"sample_fps", "Gesichtsanalyse (FPS)", OBS_PROPERTY_INT, 1, 60, 1},
    {"analysis_height", "Auflösung für Gesichtsanalyse", OBS_PROPERTY_LIST, 0, 0, 0},
    {"hold_frames", "Blur-Haltedauer (Frames bei 30 FPS)", OBS_PROPERTY_INT, 10, 120, 1},
    {"protect_largest_faces", "Größte Gesichter vom Blur ausnehmen (0 = niemand)", OBS_PROPERTY_INT, 0, 5, 1},
    {"toggle_blur", "Blur ein-/ausschalten", OBS_PROPERTY_BUTTON, 0, 0, 0},
    {"blur_enabled", "Blur aktiviert", OBS_PROPERTY_BOOL, 0, 0, 0},
    {"debug", "Debug-Anzeige aktivieren", OBS_PROPERTY_BOOL, 0, 0, 0},
    {"model_info", nullptr, OBS_PROPERTY_TEXT, 0, 0, 0},
};

// The options added later, after the ten first controls, in the group "Erweitert".
const expected_control expected_advanced[] = {
    {"analysis_mode", "Analyse", OBS_PROPERTY_LIST, 0, 0, 0},
    {"max_delay_ms", "Höchste Verzögerung (ms)", OBS_PROPERTY_INT, 100, 2000, 50},
    {"mask_style", "Unkenntlich machen durch", OBS_PROPERTY_LIST, 0, 0, 0},
    {"relative_strength", "Mindeststärke (% der Gesichtsbreite)", OBS_PROPERTY_INT, 0, 50, 1},
    {"full_analysis_every", "Volle Auflösung bei jeder n. Analyse", OBS_PROPERTY_INT, 1, 10, 1},
    {"track_faces", "Gesichter zwischen Analysen verfolgen", OBS_PROPERTY_BOOL, 0, 0, 0},
};

// The caller must have checked that both sizes match, since the loop runs over controls and
// indexes expected without a bound of its own.
void expect_controls(const std::vector<obs_property_t *> &controls,
                     std::span<const expected_control> expected) {
    for (size_t i = 0; i < controls.size(); ++i) {
        const expected_control &e = expected[i];
        obs_property_t *p = controls[i];
        // Adds the expected name to each failure message. With EXPECT rather than ASSERT, one run
        // reports every control that differs.
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(obs_property_name(p), e.name);
        EXPECT_EQ(obs_property_get_type(p), e.type);
        if (e.description) {
            EXPECT_STREQ(obs_property_description(p), e.description);
        }
        if (e.type == OBS_PROPERTY_FLOAT) {
            EXPECT_EQ(obs_property_float_type(p), OBS_NUMBER_SLIDER);
            EXPECT_DOUBLE_EQ(obs_property_float_min(p), e.min);
            EXPECT_DOUBLE_EQ(obs_property_float_max(p), e.max);
            EXPECT_DOUBLE_EQ(obs_property_float_step(p), e.step);
        } else if (e.type == OBS_PROPERTY_INT) {
            EXPECT_EQ(obs_property_int_type(p), OBS_NUMBER_SLIDER);
            // The casts are exact because the integer rows hold whole numbers, such as 100, 2000
            // and 50 for max_delay_ms.
            EXPECT_EQ(obs_property_int_min(p), static_cast<int>(e.min));
            EXPECT_EQ(obs_property_int_max(p), static_cast<int>(e.max));
            EXPECT_EQ(obs_property_int_step(p), static_cast<int>(e.step));
        } else if (e.type == OBS_PROPERTY_TEXT) {
            EXPECT_EQ(obs_property_text_type(p), OBS_TEXT_INFO);
        }
        // The panel hides and disables nothing.
        EXPECT_TRUE(obs_property_visible(p));
        EXPECT_TRUE(obs_property_enabled(p));
    }
}

// ASSERT needs a void function and leaves only this one, so the calling test goes on to its next
// panel after a failure here.
void expect_panel_layout(obs_properties_t *props) {
    std::vector<obs_property_t *> controls = controls_of(props);
    // Ten rows plus the group make 11. This also guards back() below, which is undefined on an
    // empty vector.
    ASSERT_EQ(controls.size(), std::size(expected_panel) + 1);
    obs_property_t *group = controls.back();
    // Removes just the pointer from the vector; the property belongs to props, so group stays
    // valid. The ten left now match expected_panel one to one.
    controls.pop_back();
    expect_controls(controls, expected_panel);

    ASSERT_EQ(obs_property_get_type(group), OBS_PROPERTY_GROUP);
    EXPECT_STREQ(obs_property_description(group), "Erweitert");
    // The content belongs to the group and goes with the panel, so it gets no properties_ptr of
    // its own.
    const std::vector<obs_property_t *> advanced = controls_of(obs_property_group_content(group));
    ASSERT_EQ(advanced.size(), std::size(expected_advanced));
    expect_controls(advanced, expected_advanced);
    // A missing long description is turned into an empty string, as std::string must not be built
    // from null. The size counts bytes, so in UTF-8 an umlaut counts as two, and 81 is the
    // shortest length that passes.
    for (obs_property_t *p : advanced) // every option says what it costs and buys
        EXPECT_GT(
            std::string(obs_property_long_description(p) ? obs_property_long_description(p) : "").size(), 80u)
            << obs_property_name(p);
}

} // namespace

TEST(FilterProperties, TenControlsInOrderThenTheAdvancedGroupWithAndWithoutInstance) {
    instance_ptr inst = create_instance();
    ASSERT_TRUE(inst);
    {
        SCOPED_TRACE("with instance");
        properties_ptr props = panel_of(inst.get());
        expect_panel_layout(props.get());
    }
    {
        SCOPED_TRACE("without instance");
        properties_ptr props = panel_of(nullptr);
        expect_panel_layout(props.get());
    }
}

TEST(FilterProperties, AnalysisHeightListOffersFiveHeights) {
    properties_ptr props = panel_of(nullptr);
    // The lookup is by name and gives null when there is no such control, so the assertion comes
    // before any use.
    obs_property_t *list = obs_properties_get(props.get(), "analysis_height");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(obs_property_list_type(list), OBS_COMBO_TYPE_LIST);
    EXPECT_EQ(obs_property_list_format(list), OBS_COMBO_FORMAT_INT);

    const struct {
        long long value;
        const char *label;
    } items[] = {{320, "320p"}, {640, "640p"}, {720, "720p"}, {1080, "1080p"}, {2048, "2048p"}};
    // Stops on a wrong count, so the loop below never asks for an item past either end.
    ASSERT_EQ(obs_property_list_item_count(list), std::size(items));
    for (size_t i = 0; i < std::size(items); ++i) {
        EXPECT_EQ(obs_property_list_item_int(list, i), items[i].value) << "item " << i;
        EXPECT_STREQ(obs_property_list_item_name(list, i), items[i].label) << "item " << i;
    }
}

TEST(FilterProperties, ModelInfoShowsTheStatusWhenThePanelIsBuilt) {
    properties_ptr without = panel_of(nullptr);
    EXPECT_STREQ(obs_property_description(obs_properties_get(without.get(), "model_info")), "YOLO26");

    instance_ptr inst = create_instance();
    ASSERT_TRUE(inst);
    // Whatever load_model said about the missing model is what the panel shows.
    const std::string load_text = inst->status_text.load();
    // Kept alive to the end of the test, so that its text can be read again after the status has
    // changed.
    properties_ptr at_load = panel_of(inst.get());
    // One side is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(obs_property_description(obs_properties_get(at_load.get(), "model_info")), load_text);

    // Stands in for a failing analysis by writing the status directly; no frame is run.
    inst->status_text.store("YOLO26 Inferenzfehler: kaputt");
    properties_ptr after_error = panel_of(inst.get());
    EXPECT_STREQ(obs_property_description(obs_properties_get(after_error.get(), "model_info")),
                 "YOLO26 Inferenzfehler: kaputt");
    // A panel already built keeps the text it was built with.
    EXPECT_EQ(obs_property_description(obs_properties_get(at_load.get(), "model_info")), load_text);
}

TEST(FilterProperties, ToggleFlipsTheLiveBlurButNotTheSetting) {
    instance_ptr inst = create_instance();
    ASSERT_TRUE(inst);
    settings_ptr settings = default_settings();
    // create_instance has already released its own settings, so the test applies a set it keeps
    // and can edit for the later updates.
    filter_update(inst.get(), settings.get());
    ASSERT_TRUE(blur_enabled_of(*inst));

    // Clicked the way the host clicks it: through libobs, which hands over the pointer given at build.
    properties_ptr props = panel_of(inst.get());
    obs_property_t *button = obs_properties_get(props.get(), "toggle_blur");
    ASSERT_NE(button, nullptr);

    // False tells the host that the panel needs no refresh. libobs also returns false for a button
    // without a callback, so the flag check on the next line is what proves the click arrived.
    EXPECT_FALSE(obs_property_button_clicked(button, nullptr));
    EXPECT_FALSE(blur_enabled_of(*inst));
    EXPECT_TRUE(obs_data_get_bool(settings.get(), "blur_enabled")); // the checkbox stays ticked

    EXPECT_FALSE(obs_property_button_clicked(button, nullptr));
    EXPECT_TRUE(blur_enabled_of(*inst));

    // Off again, then any update, even of a slider only, takes the stored setting back.
    EXPECT_FALSE(obs_property_button_clicked(button, nullptr));
    // Were the blur still on here, the update below would prove nothing about restoring it.
    ASSERT_FALSE(blur_enabled_of(*inst));
    obs_data_set_double(settings.get(), "blur_strength", 30.0);
    filter_update(inst.get(), settings.get());
    EXPECT_TRUE(blur_enabled_of(*inst));

    // With the setting off, a click turns the blur on until the next update.
    obs_data_set_bool(settings.get(), "blur_enabled", false);
    filter_update(inst.get(), settings.get());
    // Calls the callback directly with the instance, where the clicks above went through libobs.
    EXPECT_FALSE(toggle_blur_clicked(props.get(), button, inst.get()));
    EXPECT_TRUE(blur_enabled_of(*inst));
    filter_update(inst.get(), settings.get());
    EXPECT_FALSE(blur_enabled_of(*inst));
}

// A click lands between a frame's decision and its mask (the hook between the two steps): that
// frame is masked as decided, and the frames decided after the click are not.
TEST(FilterProperties, ToggleChangesOnlyFramesDecidedAfterTheClick) {
    instance_ptr inst = create_instance();
    ASSERT_TRUE(inst);
    inst->faces = {{40, 40, 60, 60, 0.9f}}; // held boxes, as an analysis left them
    // Marks the boxes as coming from a completed analysis at timestamp 0, the point from which
    // their hold time is counted.
    inst->has_detection = true;
    inst->last_detection_ts = 0;
    int clicks = 0;
    inst->before_masking = [&](const obs_source_frame &, const frame_plan &) {
        // Only the first call clicks. A second click would switch the blur back on and spoil the
        // checks that follow.
        if (clicks++ == 0) {
            EXPECT_FALSE(toggle_blur_clicked(nullptr, nullptr, inst.get()));
        }
    };
    std::vector<std::unique_ptr<test_support::test_frame>> frames;
    for (int i = 0; i < 2; ++i) {
        // Each frame sits on the heap, so growing the vector moves the pointers and not the
        // frames.
        frames.push_back(std::make_unique<test_support::test_frame>(VIDEO_FORMAT_BGRA, 160, 160, 0));
        cv::Mat pixels(160, 160, CV_8UC4);
        // The upper bound is exclusive, giving bytes 0 to 255. Noise matters: blurring a flat area
        // would leave it as it was.
        cv::randu(pixels, cv::Scalar::all(0), cv::Scalar::all(256));
        frames.back()->set_pixels(0, pixels);
    }
    // The filter writes into the frame itself, so the comparison needs a deep copy taken
    // beforehand.
    const cv::Mat before = frames[0]->pixels(0).clone();
    filter_video(inst.get(), &frames[0]->frame());
    EXPECT_FALSE(blur_enabled_of(*inst));
    EXPECT_GT(cv::norm(before, frames[0]->pixels(0), cv::NORM_L1), 0.0); // decided before the click

    const cv::Mat second = frames[1]->pixels(0).clone();
    filter_video(inst.get(), &frames[1]->frame());
    // The L1 norm sums the absolute byte differences, so exactly 0 means that not one byte
    // changed, even inside the held box.
    EXPECT_EQ(cv::norm(second, frames[1]->pixels(0), cv::NORM_L1), 0.0);
}

TEST(FilterProperties, ButtonWithoutInstanceDoesNothing) {
    EXPECT_FALSE(toggle_blur_clicked(nullptr, nullptr, nullptr));

    properties_ptr props = panel_of(nullptr);
    obs_property_t *button = obs_properties_get(props.get(), "toggle_blur");
    ASSERT_NE(button, nullptr);
    // Neither the panel nor this call supplies an instance, so the callback gets null by way of
    // libobs as well.
    EXPECT_FALSE(obs_property_button_clicked(button, nullptr));
}

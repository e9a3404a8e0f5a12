// The built module loaded through libobs's own loader: exports, registration, locale hooks and the
// filter's life cycle as the host drives it.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

using namespace test_support;

namespace {

constexpr const char *filter_id = "nebulix_yolo26_filter";

void *module_symbol(const char *name) {
    void *lib = obs_get_module_lib(load_module());
    return lib ? dlsym(lib, name) : nullptr;
}

} // namespace

TEST(Module, LoadsThroughLibobsAndRegistersTheFilter) {
    clear_log();
    load_module();
    EXPECT_STREQ(obs_source_get_display_name(filter_id), "Nebulix YOLO26");
    EXPECT_EQ(obs_get_source_output_flags(filter_id), OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC);

    bool listed = false;
    const char *id = nullptr;
    for (size_t i = 0; obs_enum_filter_types(i, &id); ++i)
        listed = listed || std::string(id) == filter_id;
    EXPECT_TRUE(listed);
}

// The load line names the version the plug-in manager shows: both come from the project's version,
// and libobs's own JSON parser reads the manifest the build wrote.
TEST(Module, LogsTheLoadLineOnceWithTheManifestsVersion) {
    load_module();
    const char *manifest_file = std::getenv("NEBULIX_MANIFEST");
    ASSERT_NE(manifest_file, nullptr) << "NEBULIX_MANIFEST is not set";
    obs_data_t *manifest = obs_data_create_from_json_file(manifest_file);
    ASSERT_NE(manifest, nullptr) << manifest_file << " is not valid JSON";
    const std::string version = obs_data_get_string(manifest, "version");
    EXPECT_FALSE(version.empty());
    EXPECT_STREQ(obs_data_get_string(manifest, "display_name"), obs_source_get_display_name(filter_id));
    EXPECT_STRNE(obs_data_get_string(manifest, "description"), "");
    obs_data_release(manifest);

    // The load line as readers of the log know it, then the version and the API it was built for.
    const std::string api(NEBULIX_OBS_API);
    const std::string version_line =
        "[Nebulix YOLO26] Version " + version + " (gebaut für libobs " + api.substr(0, api.rfind('.')) + ")";
    const auto &log = captured_log();
    int count = 0;
    for (size_t i = 0; i + 1 < log.size(); ++i)
        count += log[i].text == "[Nebulix YOLO26] Eigenständiges YOLO26-Plugin geladen." &&
                 log[i].level == LOG_INFO && log[i + 1].text == version_line && log[i + 1].level == LOG_INFO;
    EXPECT_EQ(count, 1);
}

TEST(Module, ReportsItsApiVersionOnEveryCall) {
    auto ver = reinterpret_cast<uint32_t (*)()>(module_symbol("obs_module_ver"));
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver(), NEBULIX_OBS_API_CODE);
    EXPECT_EQ(ver(), NEBULIX_OBS_API_CODE);
    if (std::string(NEBULIX_OBS_API) == "33.0.3") { // the default build
        EXPECT_EQ(ver(), 0x21000003u);
    }
}

TEST(Module, DefaultsSeenThroughLibobs) {
    load_module();
    obs_data_t *d = obs_get_source_defaults(filter_id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(obs_data_get_double(d, "blur_strength"), 10.0);
    EXPECT_EQ(obs_data_get_double(d, "threshold"), 0.25);
    EXPECT_EQ(obs_data_get_int(d, "sample_fps"), 20);
    EXPECT_EQ(obs_data_get_int(d, "analysis_height"), 640);
    EXPECT_EQ(obs_data_get_int(d, "hold_frames"), 120);
    EXPECT_EQ(obs_data_get_int(d, "protect_largest_faces"), 0);
    EXPECT_FALSE(obs_data_get_bool(d, "debug"));
    EXPECT_TRUE(obs_data_get_bool(d, "blur_enabled"));
    obs_data_release(d);
}

TEST(Module, FilterIsCreatedUpdatedAndDestroyedByTheHost) {
    load_module();
    obs_data_t *settings = obs_data_create();
    obs_data_set_int(settings, "sample_fps", 90);
    obs_source_t *filter = obs_source_create_private(filter_id, "blur", settings);
    ASSERT_NE(filter, nullptr);
    auto *instance = static_cast<filter_instance *>(obs_obj_get_data(filter));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->source, filter);

    // The settings the host creates the filter with hold at once (clamped).
    EXPECT_EQ(instance->sample_fps.load(), 60);
    // libobs defers later updates of a video source to the video thread, which this test does not
    // run, so the callback is driven directly.
    obs_data_t *current = obs_source_get_settings(filter);
    obs_data_set_int(current, "sample_fps", 0);
    filter_update(instance, current);
    obs_data_release(current);
    EXPECT_EQ(instance->sample_fps.load(), 1);
    obs_source_release(filter);
    obs_data_release(settings);
}

TEST(Module, LocaleHooksHoldAtMostOneLookup) {
    using set_locale_fn = void (*)(const char *);
    using free_locale_fn = void (*)();
    using get_string_fn = bool (*)(const char *, const char **);
    auto set_locale = reinterpret_cast<set_locale_fn>(module_symbol("obs_module_set_locale"));
    auto free_locale = reinterpret_cast<free_locale_fn>(module_symbol("obs_module_free_locale"));
    auto get_string = reinterpret_cast<get_string_fn>(module_symbol("obs_module_get_string"));
    ASSERT_TRUE(set_locale && free_locale && get_string);

    const char *text = nullptr;
    set_locale("en-US");
    set_locale("de-DE"); // releases the first lookup; ASan's leak check sees a lost one
    EXPECT_TRUE(get_string("NebulixYOLO26", &text));
    EXPECT_STREQ(text, "Nebulix YOLO26");
    free_locale();
    EXPECT_FALSE(get_string("NebulixYOLO26", &text));
    free_locale(); // nothing held: stays none
    EXPECT_FALSE(get_string("NebulixYOLO26", &text));
    set_locale("en-US");
}

TEST(Module, ExportsOnlyTheSevenEntryPoints) {
    for (const char *name :
         {"obs_module_set_pointer", "obs_module_ver", "obs_module_load", "obs_module_unload",
          "obs_module_set_locale", "obs_module_free_locale", "obs_module_get_string"})
        EXPECT_NE(module_symbol(name), nullptr) << name;
    for (const char *name : {"obs_current_module", "obs_module_text", "filter_create", "filter_video"})
        EXPECT_EQ(module_symbol(name), nullptr) << name;
}

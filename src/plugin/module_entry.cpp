// The module's entry points, its locale hooks and the registration of the filter.
//
// Loading touches neither the model nor the inference runtime: all of that happens when the host
// creates a filter instance.
#include "base/log_prefix.hpp"
#include "platform/plugin_module.hpp"
#include "plugin/filter_callbacks.hpp"

#include <obs-module.h>
#include <util/text-lookup.h>

namespace {

obs_module_t *module_handle = nullptr;
lookup_t *locale_lookup = nullptr;
obs_source_info filter_description = {}; // members set by obs_module_load

// The build sets it (NEBULIX_OBS_API): 33.0.3 by default, 32.0.0 for the packages for OBS 32.
// Major in the top 8 bits, minor in the next 8, patch in the low 16.
constexpr uint32_t module_api_version = NEBULIX_OBS_API_CODE;
constexpr const char *default_locale = "de-DE";

const char *filter_get_name(void * /*type_data*/) {
    return "Nebulix YOLO26";
}

} // namespace

extern "C" {

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module) {
    module_handle = module;
    nebulix::set_plugin_module(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void) {
    return module_api_version;
}

MODULE_EXPORT bool obs_module_load(void) {
    filter_description.id = "nebulix_yolo26_filter";
    filter_description.type = OBS_SOURCE_TYPE_FILTER;
    filter_description.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC;
    filter_description.get_name = filter_get_name;
    filter_description.create = filter_create;
    filter_description.destroy = filter_destroy;
    filter_description.filter_remove = filter_remove;
    filter_description.get_defaults = filter_defaults;
    filter_description.get_properties = filter_properties;
    filter_description.update = filter_update;
    filter_description.filter_video = filter_video;
    obs_register_source(&filter_description); // passes sizeof(obs_source_info) of these headers

    blog(LOG_INFO, NEBULIX_LOG_PREFIX "Eigenständiges YOLO26-Plugin geladen.");
    // On a line of its own, so that the load line stays the one readers of the log look for.
    blog(LOG_INFO, NEBULIX_LOG_PREFIX "Version " NEBULIX_VERSION " (gebaut für libobs %u.%u)",
         module_api_version >> 24, (module_api_version >> 16) & 0xffu);
    return true;
}

MODULE_EXPORT void obs_module_unload(void) {
    blog(LOG_INFO, NEBULIX_LOG_PREFIX "Plugin entladen.");
}

MODULE_EXPORT void obs_module_set_locale(const char *locale) {
    if (locale_lookup)
        text_lookup_destroy(locale_lookup);
    locale_lookup = obs_module_load_locale(module_handle, default_locale, locale);
}

MODULE_EXPORT void obs_module_free_locale(void) {
    text_lookup_destroy(locale_lookup);
    locale_lookup = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char *lookup_string, const char **translated_string) {
    return text_lookup_getstr(locale_lookup, lookup_string, translated_string);
}

} // extern "C"

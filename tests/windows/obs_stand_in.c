/* A stand-in obs.dll for the Windows tests, never shipped: libobs's logging, which the core calls
 * and the tests capture, and the two calls a loaded plug-in makes before its first filter exists
 * (registering the filter, asking for its data folder), so that a test can host the built DLL.
 * Every other libobs function the test program or the plug-in imports is a generated stub that
 * stops the program (absent_stubs.cmake), so a test that reaches one fails loudly instead of
 * running on a fake. */
#include "obs_stand_in.h"

#include <obs-module.h>
#include <util/base.h>

#include <stdio.h>
#include <string.h>

/* libobs's headers mark these for export only when built with MSVC. */
#define STAND_IN_EXPORT __declspec(dllexport)

static void default_handler(int level, const char *format, va_list args, void *param) {
    (void)param;
    fprintf(stderr, "obs[%d] ", level);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

static log_handler_t handler = default_handler;
static void *handler_param = NULL;

STAND_IN_EXPORT void base_get_log_handler(log_handler_t *out_handler, void **out_param) {
    if (out_handler)
        *out_handler = handler;
    if (out_param)
        *out_param = handler_param;
}

STAND_IN_EXPORT void base_set_log_handler(log_handler_t new_handler, void *param) {
    handler = new_handler ? new_handler : default_handler;
    handler_param = param;
}

STAND_IN_EXPORT void blogva(int log_level, const char *format, va_list args) {
    handler(log_level, format, args, handler_param);
}

STAND_IN_EXPORT void blog(int log_level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    blogva(log_level, format, args);
    va_end(args);
}

/* The last source registered, copied as far as the plug-in's struct reaches (libobs does the same). */
static struct obs_source_info registered;

STAND_IN_EXPORT void obs_register_source_s(const struct obs_source_info *info, size_t size) {
    memset(&registered, 0, sizeof registered);
    memcpy(&registered, info, size < sizeof registered ? size : sizeof registered);
}

STAND_IN_EXPORT const struct obs_source_info *stand_in_registered_source(void) {
    return registered.id ? &registered : NULL;
}

STAND_IN_EXPORT const char *obs_get_module_data_path(obs_module_t *module) {
    return module ? module->data_path : NULL;
}

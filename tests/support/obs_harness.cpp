/*
 * Runs one libobs core for the whole test process and keeps the log lines it emits in a shared
 * list. Starting the core installs the log handler first, and loading the module starts the core,
 * so a test may call either function first or repeatedly. Log lines can arrive from other threads
 * while a test reads, so every access to the list takes the same mutex.
 */
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace test_support {
namespace {

std::mutex log_mutex;
std::vector<log_line> lines;

void capture(int level, const char *format, va_list args, void * /*param*/) {
    char buffer[4096];
    va_list copy;
    va_copy(copy, args);
    // Text beyond 4095 characters is cut; vsnprintf still ends the buffer with a null.
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::lock_guard guard(log_mutex);
    lines.push_back({level, buffer});
}

} // namespace

void start_obs() {
    static std::once_flag once;
    std::call_once(once, [] {
        base_set_log_handler(capture, nullptr);
        if (!obs_initialized()) {
            ASSERT_TRUE(obs_startup("en-US", nullptr, nullptr)) << "obs_startup failed (DISPLAY set?)";
        }
        std::atexit([] { obs_shutdown(); });
    });
}

obs_module_t *load_module() {
    static obs_module_t *module = nullptr;
    static std::once_flag once;
    start_obs();
    // A failed ASSERT leaves only this lambda, so call_once counts the load as done and later
    // calls return the stored handle without another attempt.
    std::call_once(once, [] {
        const char *path = std::getenv("NEBULIX_MODULE");
        const char *data = std::getenv("NEBULIX_MODULE_DATA");
        ASSERT_NE(path, nullptr) << "NEBULIX_MODULE not set";
        ASSERT_EQ(obs_open_module(&module, path, data ? data : ""), MODULE_SUCCESS) << path;
        ASSERT_TRUE(obs_init_module(module));
    });
    return module;
}

std::vector<log_line> captured_log() {
    std::lock_guard guard(log_mutex);
    return lines;
}

void clear_log() {
    std::lock_guard guard(log_mutex);
    lines.clear();
}

bool log_contains(int level, const std::string &text) {
    std::lock_guard guard(log_mutex);
    for (const auto &line : lines)
        if (line.level == level && line.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::string fixture_path(const std::string &name) {
    const char *dir = std::getenv("NEBULIX_FIXTURES");
    return std::string(dir ? dir : "fixtures") + "/" + name;
}

} // namespace test_support

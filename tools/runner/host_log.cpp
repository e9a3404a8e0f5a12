/*
 * Collects log lines in one list for the whole process. capture_host_log() installs handle() as
 * the libobs log handler; log_mutex guards the list and the echo flag, as lines can come from
 * several threads.
 */
#include "runner/host_log.hpp"

#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace nebulix::tools {
namespace {

std::mutex log_mutex;
std::vector<std::string> lines;
bool echo_lines = false;

void handle(int /*level*/, const char *format, va_list args, void * /*param*/) {
    // vsnprintf cuts a longer line to 4095 characters.
    char buffer[4096];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::lock_guard guard(log_mutex);
    lines.emplace_back(buffer);
    if (echo_lines)
        std::fprintf(stderr, "%s\n", buffer);
}

} // namespace

void capture_host_log(bool echo) {
    {
        std::lock_guard guard(log_mutex);
        echo_lines = echo;
    }
    base_set_log_handler(&handle, nullptr);
}

std::vector<std::string> host_log_lines() {
    std::lock_guard guard(log_mutex);
    return lines;
}

} // namespace nebulix::tools

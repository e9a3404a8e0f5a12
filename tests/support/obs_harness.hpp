// libobs for tests: one started core per process, the built module loaded through libobs's own
// loader, and a capture of every log line.
#pragma once

#include <obs-module.h>

#include <string>
#include <vector>

namespace test_support {

struct log_line {
    int level;
    std::string text;
};

// Starts libobs once and keeps it running until the process ends. Log lines are captured from then on.
void start_obs();

// Loads and initialises the built module (path from NEBULIX_MODULE) once; returns its handle.
obs_module_t *load_module();

// Log lines captured so far, and clearing them.
std::vector<log_line> captured_log();
void clear_log();
bool log_contains(int level, const std::string &text);

// Path of a fixture built by the test set-up (NEBULIX_FIXTURES/<name>).
std::string fixture_path(const std::string &name);

} // namespace test_support

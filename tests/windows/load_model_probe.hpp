// The child side of the installation tests (installed_plugin_test.cpp).
#pragma once

#include <string>

namespace windows_test {

inline constexpr const wchar_t *probe_switch = L"--load-model-probe";

// Loads the model the way a new filter does, with the real executable path, and writes what
// happened to result_file as UTF-8 "key=value" lines. Returns the process exit code.
int run_load_model_probe(const std::wstring &result_file);

} // namespace windows_test

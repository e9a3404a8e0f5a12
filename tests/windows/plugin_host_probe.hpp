// The child side of the plug-in loading tests (plugin_loader_test.cpp): a host that loads the
// built plug-in DLL the way one OBS release does and creates one filter.
#pragma once

#include <string>

namespace windows_test {

inline constexpr const wchar_t *host_probe_switch = L"--plugin-host-probe";

// How OBS loads a plug-in DLL.
inline constexpr const wchar_t *loader_obs_32_2 = L"obs-32.2"; // SetDefaultDllDirectories + LoadLibraryExW
inline constexpr const wchar_t *loader_obs_29 = L"obs-29";     // SetDllDirectoryW + LoadLibraryW, to 32.1

// Loads `plugin` with `loader`, hands it `data_folder` as its data folder, loads the module and
// creates and destroys one filter, then writes to result_file as UTF-8 "key=value" lines: "log="
// for each line the plug-in logged and "module=" for the file of each loaded onnxruntime.dll and
// DirectML.dll. Returns the process exit code.
int run_plugin_host_probe(const std::wstring &loader, const std::wstring &plugin,
                          const std::wstring &data_folder, const std::wstring &result_file);

} // namespace windows_test

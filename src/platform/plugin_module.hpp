// The plug-in's own module handle, handed over by the host when it loads the module, so that the
// core can find files in the plug-in's data folder. Without a host (tests of the core, the runner)
// there is none.
#pragma once

#include <obs-module.h>

#include <filesystem>
#include <optional>

namespace nebulix {

void set_plugin_module(obs_module_t *module);

// <the plug-in's data folder>/<relative>, whether or not a file is there; nullopt without a
// module or data folder.
std::optional<std::filesystem::path> plugin_data_file(const std::filesystem::path &relative);

} // namespace nebulix

#include "platform/plugin_module.hpp"

#include <atomic>
#include <string>
#include <string_view>

namespace nebulix {
namespace {

std::atomic<obs_module_t *> plugin_module{nullptr};

} // namespace

void set_plugin_module(obs_module_t *module) {
    plugin_module.store(module);
}

std::optional<std::filesystem::path> plugin_data_file(const std::filesystem::path &relative) {
    obs_module_t *module = plugin_module.load();
    const char *data = module ? obs_get_module_data_path(module) : nullptr;
    if (!data || !*data)
        return std::nullopt;
    // libobs hands out UTF-8 paths on every system; on Windows a plain char path would be read in
    // the ANSI code page and name another folder as soon as it leaves ASCII.
    const std::string_view utf8(data);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())) / relative;
}

} // namespace nebulix

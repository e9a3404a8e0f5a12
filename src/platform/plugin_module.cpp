#include "platform/plugin_module.hpp"

#include <atomic>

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
    return std::filesystem::path(data) / relative;
}

} // namespace nebulix

/*
 * Chooses between an installed provider and the operating system's lookup for the executable path,
 * with a mutex guarding the provider.
 */
#include "platform/platform.hpp"

#include <mutex>
#include <utility>

namespace nebulix::platform {
namespace {

std::mutex provider_mutex;
executable_path_provider provider; // empty: ask the operating system

} // namespace

executable_path_result executable_path() {
    executable_path_provider current;
    {
        // Copies under the lock and calls outside it, so a provider may itself install another
        // without deadlocking.
        std::lock_guard guard(provider_mutex);
        current = provider;
    }
    return current ? current() : detail::system_executable_path();
}

void set_executable_path_provider(executable_path_provider replacement) {
    std::lock_guard guard(provider_mutex);
    provider = std::move(replacement);
}

} // namespace nebulix::platform

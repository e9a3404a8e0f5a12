/*
 * Hands the executable path query to the platform's own implementation, passing failures through
 * unchanged.
 */
#include "platform/platform.hpp"

namespace nebulix::platform {

executable_path_result executable_path() {
    return detail::system_executable_path();
}

} // namespace nebulix::platform

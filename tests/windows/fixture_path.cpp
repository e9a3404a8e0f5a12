// Fixture lookup for the Windows tests (the Linux tests have it beside their libobs harness).
#include "support/obs_harness.hpp"

#include <cstdlib>
#include <string>

namespace test_support {

std::string fixture_path(const std::string &name) {
    const char *dir = std::getenv("NEBULIX_FIXTURES");
    return std::string(dir ? dir : "fixtures") + "\\" + name;
}

} // namespace test_support

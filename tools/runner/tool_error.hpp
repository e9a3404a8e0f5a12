// An error that a tool reports to its user as one line, then exits non-zero.
#pragma once

#include <stdexcept>

namespace nebulix::tools {

struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bad command line: reported with a pointer to --help, exit status 2.
struct usage_error : tool_error {
    using tool_error::tool_error;
};

} // namespace nebulix::tools

// The filter's log lines (libobs's blog) while a tool runs: kept, and passed to stderr on request.
#pragma once

#include <string>
#include <vector>

namespace nebulix::tools {

// Routes every blog() line of this process through the tool; with echo, each line also goes to
// stderr at once. Otherwise the lines stay quiet, so that a tool's own error is the only message.
void capture_host_log(bool echo);

// Every line captured so far.
std::vector<std::string> host_log_lines();

} // namespace nebulix::tools

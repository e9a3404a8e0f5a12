// One run of nebulix-blur: every frame of the input through the filter, into the output.
#pragma once

#include "runner/options.hpp"
#include "runner/summary.hpp"

namespace nebulix::tools {

// Throws tool_error for a missing or unreadable input, an unwritable output, or a missing or
// unloadable model. Analyses that fail while running are reported in the result.
run_report run(const runner_options &options);

} // namespace nebulix::tools

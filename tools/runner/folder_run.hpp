// A folder run: every video and image below the input folder into the same place below the
// output folder; other files are named and skipped. One line per file and a total.
#pragma once

#include "runner/run.hpp"

#include <filesystem>
#include <ostream>

namespace nebulix::tools {

// The folder's output when none is given: <folder>-blurred next to it.
std::filesystem::path default_output_folder(const std::filesystem::path &input);

// Processes the folder; a file that fails is reported (one line on `errors`) and the others go
// on. Returns the exit status: 0 when every media file was written, 1 when any failed. Throws
// tool_error when the output folder cannot be made or lies inside the input.
int run_folder(const run_context &context, std::ostream &out, std::ostream &errors);

} // namespace nebulix::tools

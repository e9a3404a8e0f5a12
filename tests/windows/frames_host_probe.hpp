// The child side of the DirectML tests (directml_test.cpp): a host that loads the packed plug-in as
// OBS 32.2+ does, creates one filter with its defaults and hands it I420 frames, as a source would.
#pragma once

#include <string>

namespace windows_test {

inline constexpr const wchar_t *frames_probe_switch = L"--frames-host-probe";

// Loads `plugin` with `data_folder` as its data folder, creates a filter and passes each file of
// `frames_folder` (sorted by name, "<name>_<width>x<height>.i420": planes Y, U, V without padding)
// through filter_video, one second apart. Writes UTF-8 "key=value" lines to result_file: "log="
// for each logged line, "load_ms=" for the filter's creation, "working_set_mb=" and
// "peak_working_set_mb=" after it, "after_frames_working_set_mb=" after the frames, and
// "frame=<name> <x> <y> <width> <height> <pixels>" for the box around the luma samples the filter
// changed (all 0 when none). Returns the process exit code.
int run_frames_host_probe(const std::wstring &plugin, const std::wstring &data_folder,
                          const std::wstring &frames_folder, const std::wstring &result_file);

} // namespace windows_test

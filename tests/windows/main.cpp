// The Windows test program: GoogleTest, or one of the probes when a test runs a copy of it as a child.
#include "frames_host_probe.hpp"
#include "load_model_probe.hpp"
#include "plugin_host_probe.hpp"
#include "windows_support.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>

int main(int argc, char **argv) {
    int wide_count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide && wide_count == 3 && std::wstring(wide[1]) == windows_test::probe_switch)
        return windows_test::run_load_model_probe(wide[2]);
    if (wide && wide_count == 6 && std::wstring(wide[1]) == windows_test::host_probe_switch)
        return windows_test::run_plugin_host_probe(wide[2], wide[3], wide[4], wide[5]);
    if (wide && wide_count == 6 && std::wstring(wide[1]) == windows_test::frames_probe_switch)
        return windows_test::run_frames_host_probe(wide[2], wide[3], wide[4], wide[5]);
    LocalFree(wide);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

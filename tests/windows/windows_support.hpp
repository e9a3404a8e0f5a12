// Text, path, process and log helpers shared by the Windows tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace windows_test {

namespace fs = std::filesystem;

inline std::string utf8(const std::wstring &wide) {
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Text in the system's ANSI code page, read back as UTF-16 (how a narrow path names a file).
inline std::wstring from_ansi(const std::string &narrow) {
    if (narrow.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), out.data(), size);
    return out;
}

// A path in the system's ANSI code page, as the plug-in logs it.
inline std::string ansi(const fs::path &path) {
    const std::wstring &wide = path.native();
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// The running program's own file, straight from the system.
inline fs::path own_executable() {
    wchar_t buffer[32768];
    const DWORD count = GetModuleFileNameW(nullptr, buffer, 32768);
    if (count == 0 || count >= 32768)
        throw std::runtime_error("GetModuleFileNameW failed");
    return fs::path(std::wstring(buffer, count));
}

// Waits up to two minutes for a child program, ends it when it hangs, closes its handles and
// expects a clean exit; `what` names it in the failure messages.
inline void expect_clean_exit(PROCESS_INFORMATION &process, const char *what) {
    const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << what << " hung";
    EXPECT_EQ(exit_code, 0u) << what;
}

// A log handler for base_set_log_handler: appends "log=<level>|<text>" lines to the std::string
// it is given.
inline void append_log_line(int level, const char *format, va_list args, void *param) {
    char buffer[8192];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    *static_cast<std::string *>(param) += "log=" + std::to_string(level) + "|" + buffer + "\n";
}

// Runs a probe with the host's log captured, and writes what it returns, then the log lines, to
// `result_file`. Returns the probe program's exit code: 0 once the file is written.
template <typename Probe> int write_probe_result(const std::wstring &result_file, Probe probe) {
    std::string log;
    base_set_log_handler(append_log_line, &log);
    const std::string out = probe();
    base_set_log_handler(nullptr, nullptr);
    std::ofstream file(fs::path(result_file), std::ios::binary);
    file << out << log;
    return file ? 0 : 1;
}

} // namespace windows_test

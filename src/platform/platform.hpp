// What the detector needs from the operating system: the inference runtime's entry point, the path
// of the running host executable, the narrow form of a path for log lines, and attaching the GPU
// execution provider.
//
// The Windows branch (platform_windows.cpp) is the product's: onnxruntime.dll from the plug-in's own
// folder, GetModuleFileNameW, the code page of the file functions, DirectML. The Linux branch
// (platform_linux.cpp) lets the detector run and be tested here: the linked runtime,
// /proc/self/exe, UTF-8, and no GPU provider.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace nebulix::platform {

// The runtime's OrtGetApiBase. On Windows onnxruntime.dll is loaded by full path from the folder of
// the module holding this code (the plug-in DLL), once per process, never by its bare name: OBS 32.2
// and later do not search a plug-in's folder for a later LoadLibrary, OBS's program folder has no
// runtime, and a copy another plug-in brought (in the shared obs-plugins\64bit, or on PATH) must not
// be used. Throws std::runtime_error when the runtime cannot be loaded.
const OrtApiBase *runtime_api_base();

struct executable_path_result {
    bool ok = false;
    std::filesystem::path path;
    unsigned long error_code = 0; // GetLastError() on Windows, errno on Linux
};

// The path of the running program.
executable_path_result executable_path();

// The log text (without the prefix) for an executable path that could not be read.
std::string executable_path_failure_text(unsigned long error_code);

// The path in the 8-bit form the system's file functions use (the host logs it). Throws
// std::runtime_error when a character has no form there: a look-alike would name another file.
std::string narrow_path(const std::filesystem::path &path);

// True when the existence test failed because nothing is at the path (as opposed to a path that
// could not be checked, e.g. access denied or a symbolic-link loop).
bool is_not_found_error(const std::error_code &error);

// Runs the calling thread below the host's own threads, so that on a machine with few cores
// rendering and encoding win over detection: SCHED_BATCH on Linux, THREAD_PRIORITY_BELOW_NORMAL
// on Windows. False when the system refused.
bool lower_current_thread_priority();

// Names the calling thread (at most 15 characters), so that it can be told apart in a task manager
// or a profiler; where the system cannot, nothing happens.
void name_current_thread(const char *name) noexcept;

// Hands the heap's free pages back to the system. Loading a model leaves many megabytes of freed
// working memory inside the heap, which the C library would otherwise keep for the life of the
// host; called after a model is loaded and after a filter goes. Does nothing where the C library
// has no such call.
void release_free_heap() noexcept;

// Attaches DirectML on device 0 to the options, with the DirectML.dll beside the runtime. Throws
// Ort::Exception with the reason when that is not possible; the session then runs on the CPU.
void append_gpu_provider(Ort::SessionOptions &options);

namespace detail {
// The operating system's answer.
executable_path_result system_executable_path();
} // namespace detail

} // namespace nebulix::platform

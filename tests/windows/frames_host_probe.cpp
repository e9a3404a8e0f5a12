/*
 * Loads a plug-in DLL into this process, drives its video filter as a host would, and reports the
 * outcome as lines of key=value text. The work happens in one pass: the module is given its
 * pointer and loaded, the registered filter is looked up and created, raw I420 frames go through
 * it one by one, then filter and module are shut down in reverse order. A failure up to the
 * creation of the filter ends the run with a single error= line, while a frame that does not come
 * back only adds one. For each frame, the luma plane is compared with a copy taken before the
 * call, so the report shows where the filter changed the picture.
 */
#include "frames_host_probe.hpp"

// <windows.h> before libobs's headers: their SIMDe aliases would otherwise clash with the
// compiler's own intrinsics that <windows.h> pulls in.
#include "windows_support.hpp"

#include "obs_stand_in.h"

#include <psapi.h>

#include <obs-module.h>
#include <util/base.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace windows_test {
namespace {

// The detour through void (*)() keeps compilers from warning about a cast between unlike function
// types. A name that is not exported gives null, which the caller has to check.
template <typename T> T entry_point(HMODULE module, const char *name) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// One picture, its Y, U and V planes back to back without row padding.
struct i420_file {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> planes;
};

// Takes the size from the file name, after the last underscore, so the rest of the name may hold
// underscores too. Files that do not fit are skipped without a message.
std::vector<i420_file> read_frames(const fs::path &folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == L".i420")
            files.push_back(entry.path());
    // Directory order is unspecified; sorting gives the frames the same order and timestamps on
    // every run.
    std::sort(files.begin(), files.end());
    std::vector<i420_file> frames;
    for (const fs::path &file : files) {
        i420_file frame;
        frame.name = utf8(file.stem().native());
        const size_t cut = frame.name.rfind('_');
        if (cut == std::string::npos ||
            std::sscanf(frame.name.c_str() + cut + 1, "%ux%u", &frame.width, &frame.height) != 2)
            continue;
        std::error_code error;
        const uintmax_t size = fs::file_size(file, error);
        // Y takes width x height bytes, U and V a quarter of that each: a 640x360 frame must be
        // 345600 bytes. The plane pointers set in host rely on this.
        if (error || size != uintmax_t{frame.width} * frame.height * 3 / 2)
            continue;
        frame.planes.resize(static_cast<size_t>(size));
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char *>(frame.planes.data()), static_cast<std::streamsize>(size)))
            continue;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The box around the luma samples that differ between the two planes.
std::string changed_box(const uint8_t *before, const uint8_t *after, uint32_t width, uint32_t height) {
    // Left and top start past the last sample so that the first change replaces them. Right and
    // bottom are exclusive: changes in columns 10 to 19 give left 10, right 20 and width 10.
    uint32_t left = width, top = height, right = 0, bottom = 0;
    uint64_t count = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (before[y * width + x] != after[y * width + x]) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
                ++count;
            }
    // Without this, right - left would wrap around, as both are unsigned.
    if (count == 0)
        return "0 0 0 0 0";
    return std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right - left) + " " +
           std::to_string(bottom - top) + " " + std::to_string(count);
}

double working_set_mb(bool peak) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<double>(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) /
           (1024.0 * 1024.0);
}

std::string host(const std::wstring &plugin, const std::wstring &data_folder,
                 const std::wstring &frames_folder) {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return "error=SetDefaultDllDirectories " + std::to_string(GetLastError()) + "\n";
    // The plug-in's own folder is searched as well, so DLLs lying beside it are found; this flag
    // needs a full path.
    HMODULE library = LoadLibraryExW(plugin.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library)
        return "error=the plug-in did not load: " + std::to_string(GetLastError()) + "\n";
    const auto set_pointer = entry_point<void (*)(obs_module_t *)>(library, "obs_module_set_pointer");
    const auto load = entry_point<bool (*)()>(library, "obs_module_load");
    const auto unload = entry_point<void (*)()>(library, "obs_module_unload");
    const auto registered =
        entry_point<const obs_source_info *(*)()>(GetModuleHandleW(L"obs.dll"), STAND_IN_REGISTERED_SOURCE);
    if (!set_pointer || !load || !unload || !registered)
        return "error=entry points missing\n";

    // Kept in a named string so that the pointer handed to the module stays valid until after
    // unload.
    const std::string data = utf8(data_folder);
    obs_module module{data.c_str()};
    set_pointer(&module);
    if (!load())
        return "error=obs_module_load returned false\n";
    const obs_source_info *filter = registered();
    if (!filter || !filter->create || !filter->destroy || !filter->filter_video)
        return "error=no filter registered\n";

    // Times the creation of the filter alone, not the loading of the DLL.
    const auto start = std::chrono::steady_clock::now();
    void *instance = filter->create(nullptr, nullptr); // as OBS creates a filter without saved settings
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    if (!instance)
        return "error=create returned nothing\n";
    std::string out = "load_ms=" + std::to_string(took.count()) + "\n";
    out += "working_set_mb=" + std::to_string(working_set_mb(false)) + "\n";
    out += "peak_working_set_mb=" + std::to_string(working_set_mb(true)) + "\n";

    uint64_t timestamp = 1'000'000'000ULL;
    for (i420_file &file : read_frames(frames_folder)) {
        // The filter writes into the planes in place, so the comparison needs its own copy.
        const std::vector<uint8_t> original = file.planes;
        const uint32_t luma = file.width * file.height;
        obs_source_frame frame{};
        frame.data[0] = file.planes.data();
        // For 640x360, U starts at byte 230400 and V at 288000.
        frame.data[1] = file.planes.data() + luma;
        frame.data[2] = file.planes.data() + luma + luma / 4;
        frame.linesize[0] = file.width;
        frame.linesize[1] = frame.linesize[2] = file.width / 2;
        frame.width = file.width;
        frame.height = file.height;
        frame.format = VIDEO_FORMAT_I420;
        frame.timestamp = timestamp;
        timestamp += 1'000'000'000ULL; // a second apart: every frame is due for analysis
        obs_source_frame *back = filter->filter_video(instance, &frame);
        if (back != &frame)
            out += "error=frame " + file.name + " was not given back\n";
        out += "frame=" + file.name + " " +
               changed_box(original.data(), file.planes.data(), file.width, file.height) + "\n";
    }
    out += "after_frames_working_set_mb=" + std::to_string(working_set_mb(false)) + "\n";
    // The filter's code lives in the module, so the instance goes first.
    filter->destroy(instance);
    unload();
    return out;
}

} // namespace

int run_frames_host_probe(const std::wstring &plugin, const std::wstring &data_folder,
                          const std::wstring &frames_folder, const std::wstring &result_file) {
    return write_probe_result(result_file, [&] { return host(plugin, data_folder, frames_folder); });
}

} // namespace windows_test

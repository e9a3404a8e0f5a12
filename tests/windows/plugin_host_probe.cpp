#include "plugin_host_probe.hpp"

// <windows.h> before libobs's headers: their SIMDe aliases would otherwise clash with the
// compiler's own intrinsics that <windows.h> pulls in.
#include "windows_support.hpp"

#include "obs_stand_in.h"

#include <tlhelp32.h>

#include <obs-module.h>
#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <string>

namespace windows_test {
namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Every loaded module called onnxruntime.dll or DirectML.dll, whichever folder it came from.
std::string runtime_modules() {
    std::string out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE)
        return "error=CreateToolhelp32Snapshot " + std::to_string(GetLastError()) + "\n";
    MODULEENTRY32W entry{};
    // Module32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        // Windows ignores case in file names, so "DirectML.dll" and "DIRECTML.DLL" must both match
        // "directml.dll".
        const std::wstring name = lower(entry.szModule);
        if (name == L"onnxruntime.dll" || name == L"directml.dll")
            out += "module=" + utf8(entry.szExePath) + "\n";
    }
    CloseHandle(snapshot);
    return out;
}

template <typename T> T entry_point(HMODULE module, const char *name) {
    // GetProcAddress returns a generic function pointer; going through void (*)() avoids a
    // compiler warning about mismatched function types. A missing export stays null, for the
    // caller to check.
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string host(const std::wstring &loader, const std::wstring &plugin, const std::wstring &data_folder) {
    HMODULE library = nullptr;
    if (loader == loader_obs_32_2) {
        // At start-up OBS leaves only the application folder, System32 and added folders on the
        // search path; each plug-in's folder is searched only for that plug-in's own imports.
        if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            return "error=SetDefaultDllDirectories " + std::to_string(GetLastError()) + "\n";
        // Searching the DLL's own folder requires an absolute path in `plugin`.
        library = LoadLibraryExW(plugin.c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    } else if (loader == loader_obs_29) {
        // The extra folder is on the search path only during this load, enough for the plug-in's
        // static imports; the plug-in's later loads by bare name no longer search it.
        SetDllDirectoryW(fs::path(plugin).parent_path().c_str());
        library = LoadLibraryW(plugin.c_str());
        SetDllDirectoryW(nullptr);
    } else {
        return "error=unknown loader\n";
    }
    if (!library)
        return "error=the plug-in did not load: " + std::to_string(GetLastError()) + "\n";

    using set_pointer_fn = void (*)(obs_module_t *);
    using load_fn = bool (*)();
    using unload_fn = void (*)();
    using registered_fn = const obs_source_info *(*)();
    const auto set_pointer = entry_point<set_pointer_fn>(library, "obs_module_set_pointer");
    const auto load = entry_point<load_fn>(library, "obs_module_load");
    const auto unload = entry_point<unload_fn>(library, "obs_module_unload");
    const auto registered =
        entry_point<registered_fn>(GetModuleHandleW(L"obs.dll"), STAND_IN_REGISTERED_SOURCE);
    if (!set_pointer || !load || !unload || !registered)
        return "error=entry points missing\n";

    const std::string data = utf8(data_folder);
    // The module holds a bare pointer into `data`, so both must outlive the last call into the
    // plug-in.
    obs_module module{data.c_str()};
    set_pointer(&module);
    if (!load())
        return "error=obs_module_load returned false\n";
    const obs_source_info *filter = registered();
    if (!filter || !filter->create || !filter->destroy)
        return "error=no filter registered\n";
    // As OBS creates a filter without saved settings; the model is looked for here.
    void *instance = filter->create(nullptr, nullptr);
    std::string out = instance ? "" : "error=create returned nothing\n";
    // Listed while the filter still exists, before destroy or unload could release a runtime DLL.
    out += runtime_modules();
    filter->destroy(instance);
    unload();
    return out;
}

} // namespace

int run_plugin_host_probe(const std::wstring &loader, const std::wstring &plugin,
                          const std::wstring &data_folder, const std::wstring &result_file) {
    return write_probe_result(result_file, [&] { return host(loader, plugin, data_folder); });
}

} // namespace windows_test

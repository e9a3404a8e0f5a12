#include "platform/platform.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <climits>
#include <locale.h> // ___lc_codepage_func: the C runtime locale's code page
#include <mutex>
#include <stdexcept>
#include <string>

namespace nebulix::platform {
namespace {

namespace fs = std::filesystem;

// The runtime and DirectML, once loaded, stay for the life of the process: every session and the
// runtime's own threads live in them.
std::mutex libraries_mutex;
HMODULE runtime_library = nullptr;
HMODULE directml_library = nullptr;
fs::path runtime_folder;

// The code page the file functions use, as the C++ library's own filesystem code picks it; its
// number, not CP_ACP or CP_OEMCP (both 0 and 1 would mean nothing in the message).
UINT file_api_code_page() {
    if (___lc_codepage_func() == CP_UTF8)
        return CP_UTF8;
    return AreFileApisANSI() ? GetACP() : GetOEMCP();
}

[[noreturn]] void throw_unmappable(UINT code_page) {
    throw std::runtime_error("Modellpfad lässt sich nicht in die Codepage " + std::to_string(code_page) +
                             " der Dateifunktionen umwandeln");
}

// A path for a message: its narrow form, or just the file name when the code page cannot hold it.
std::string path_for_message(const fs::path &path) {
    try {
        return narrow_path(path);
    } catch (const std::runtime_error &) {
        return narrow_path(path.filename());
    }
}

// The folder of the module this code is linked into: the plug-in DLL in OBS, the test program in
// the tests. GetModuleFileNameW cuts long paths off, so the buffer grows until the path fits.
fs::path own_module_folder() {
    HMODULE self = nullptr;
    const auto address = reinterpret_cast<LPCWSTR>(reinterpret_cast<const void *>(&own_module_folder));
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            address, &self))
        throw std::runtime_error("Plugin-Ordner nicht ermittelbar (Fehler " + std::to_string(GetLastError()) +
                                 ")");
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD count = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (count == 0)
            throw std::runtime_error("Plugin-Ordner nicht ermittelbar (Fehler " +
                                     std::to_string(GetLastError()) + ")");
        if (count < buffer.size()) {
            buffer.resize(count);
            return fs::path(buffer).parent_path();
        }
        if (buffer.size() >= 32768)
            throw std::runtime_error("Plugin-Ordner nicht ermittelbar (Pfad zu lang)");
        buffer.resize(buffer.size() * 2);
    }
}

// Loads a DLL by its full path. Its own load-time imports are looked for in its folder first, then
// in the application's folder and System32, never on PATH or in the current folder: the same
// search OBS 32.2 and later use for plug-ins, and the same answer whichever loader OBS has.
HMODULE load_beside(const fs::path &file, DWORD &error) {
    HMODULE library = LoadLibraryExW(file.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    error = library ? 0 : GetLastError();
    return library;
}

} // namespace

const OrtApiBase *runtime_api_base() {
    using get_api_base_fn = const OrtApiBase *(ORT_API_CALL *)();
    HMODULE runtime = nullptr;
    {
        std::lock_guard guard(libraries_mutex);
        if (!runtime_library) {
            const fs::path folder = own_module_folder();
            const fs::path file = folder / L"onnxruntime.dll";
            DWORD error = 0;
            runtime_library = load_beside(file, error);
            if (!runtime_library)
                throw std::runtime_error("onnxruntime.dll nicht ladbar: " + path_for_message(file) +
                                         " (Fehler " + std::to_string(error) + ")");
            runtime_folder = folder;
        }
        runtime = runtime_library;
    }
    const FARPROC symbol = GetProcAddress(runtime, "OrtGetApiBase");
    if (!symbol)
        throw std::runtime_error("onnxruntime.dll ohne OrtGetApiBase");
    return reinterpret_cast<get_api_base_fn>(reinterpret_cast<void (*)()>(symbol))();
}

std::string executable_path_failure_text(unsigned long error_code) {
    return "GetModuleFileNameW fehlgeschlagen (" + std::to_string(error_code) + ")";
}

namespace detail {

executable_path_result system_executable_path() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD count = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // MAX_PATH characters means the path was cut off to fit.
    if (count == 0 || count >= MAX_PATH) {
        const DWORD error = GetLastError();
        return {false, {}, static_cast<unsigned long>(error)};
    }
    return {true, std::filesystem::path(std::wstring(buffer, count)), 0};
}

} // namespace detail

std::string narrow_path(const std::filesystem::path &path) {
    const std::wstring &wide = path.native();
    if (wide.empty())
        return {};
    const UINT code_page = file_api_code_page();
    if (wide.size() > static_cast<size_t>(INT_MAX))
        throw_unmappable(code_page);
    const int wide_length = static_cast<int>(wide.size());

    // UTF-8 holds every character but refuses best-fit flags; other code pages must not substitute
    // look-alikes or the default character, or the log would name a different file.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL *used_default_out = utf8 ? nullptr : &used_default;

    const int length = WideCharToMultiByte(code_page, flags, wide.data(), wide_length, nullptr, 0, nullptr,
                                           used_default_out);
    if (length <= 0 || used_default)
        throw_unmappable(code_page);
    std::string narrow(static_cast<size_t>(length), '\0');
    const int written = WideCharToMultiByte(code_page, flags, wide.data(), wide_length, narrow.data(), length,
                                            nullptr, used_default_out);
    if (written != length || used_default)
        throw_unmappable(code_page);
    return narrow;
}

bool is_not_found_error(const std::error_code &error) {
    if (error.category() == std::system_category()) {
        switch (error.value()) {
        case ERROR_FILE_NOT_FOUND:  // 2
        case ERROR_PATH_NOT_FOUND:  // 3
        case ERROR_BAD_NETPATH:     // 53
        case ERROR_NETNAME_DELETED: // 64
        case ERROR_INVALID_NAME:    // 123
        case ERROR_BAD_PATHNAME:    // 161
        case ERROR_DIRECTORY:       // 267
            return true;
        default:
            return false;
        }
    }
    // libstdc++ (MinGW builds) reports errno values instead of Windows codes.
    if (error.category() == std::generic_category())
        return error.value() == ENOENT || error.value() == ENOTDIR || error.value() == ENAMETOOLONG;
    return false;
}

bool lower_current_thread_priority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

void release_free_heap() noexcept {
    // The process heap of Windows decommits free ranges on its own.
}

void name_current_thread(const char *name) noexcept {
    // SetThreadDescription exists from Windows 10 1607 on: looked up, not imported.
    using set_description_fn = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return;
    const FARPROC symbol = GetProcAddress(kernel, "SetThreadDescription");
    if (!symbol)
        return;
    const auto set_description = reinterpret_cast<set_description_fn>(reinterpret_cast<void (*)()>(symbol));
    wchar_t wide[32] = {};
    for (size_t i = 0; name[i] && i + 1 < sizeof(wide) / sizeof(wide[0]); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    set_description(GetCurrentThread(), wide);
}

void append_gpu_provider(Ort::SessionOptions &options) {
    // Declared here: only DirectML builds of the runtime export it, so it is looked up at run time
    // in the runtime this module loaded (never in another plug-in's copy of the same name).
    using append_dml_fn = OrtStatus *(ORT_API_CALL *)(OrtSessionOptions *, int);

    std::unique_lock guard(libraries_mutex);
    if (!runtime_library)
        throw Ort::Exception("onnxruntime.dll ist nicht geladen", ORT_FAIL);
    const FARPROC symbol = GetProcAddress(runtime_library, "OrtSessionOptionsAppendExecutionProvider_DML");
    if (!symbol)
        throw Ort::Exception(
            "ONNX Runtime ohne DirectML (OrtSessionOptionsAppendExecutionProvider_DML fehlt)",
            ORT_NOT_IMPLEMENTED);
    // The runtime delay-loads DirectML.dll by name, and Windows hands it a loaded module of that
    // name before searching any folder. Loading ours first by full path makes that the one: the
    // plug-in folder is not on the search path, and System32's copy is older than the runtime needs.
    if (!directml_library) {
        const fs::path file = runtime_folder / L"DirectML.dll";
        DWORD error = 0;
        directml_library = load_beside(file, error);
        if (!directml_library)
            throw Ort::Exception("DirectML.dll nicht ladbar: " + path_for_message(file) + " (Fehler " +
                                     std::to_string(error) + ")",
                                 ORT_FAIL);
    }
    guard.unlock();
    const auto append = reinterpret_cast<append_dml_fn>(reinterpret_cast<void (*)()>(symbol));
    Ort::ThrowOnError(append(options, 0));
}

} // namespace nebulix::platform

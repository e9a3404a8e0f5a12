#include "detector/platform.hpp"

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
#include <stdexcept>
#include <string>

namespace nebulix::platform {
namespace {

// The code page the file functions use, as the C++ library's own filesystem code picks it.
UINT file_api_code_page() {
    if (___lc_codepage_func() == CP_UTF8)
        return CP_UTF8;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

[[noreturn]] void throw_unmappable(UINT code_page) {
    throw std::runtime_error("Modellpfad lässt sich nicht in die Codepage " + std::to_string(code_page) +
                             " der Dateifunktionen umwandeln");
}

} // namespace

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

void append_gpu_provider(Ort::SessionOptions &options) {
    // Declared here: only DirectML builds of the runtime export it, so it is looked up at run time
    // in the runtime library the process has loaded.
    using append_dml_fn = OrtStatus *(ORT_API_CALL *)(OrtSessionOptions *, int);

    HMODULE runtime = GetModuleHandleW(L"onnxruntime.dll");
    if (!runtime)
        throw Ort::Exception("onnxruntime.dll ist nicht geladen", ORT_FAIL);
    const FARPROC symbol = GetProcAddress(runtime, "OrtSessionOptionsAppendExecutionProvider_DML");
    if (!symbol)
        throw Ort::Exception(
            "ONNX Runtime ohne DirectML (OrtSessionOptionsAppendExecutionProvider_DML fehlt)",
            ORT_NOT_IMPLEMENTED);
    const auto append = reinterpret_cast<append_dml_fn>(reinterpret_cast<void (*)()>(symbol));
    Ort::ThrowOnError(append(options, 0));
}

} // namespace nebulix::platform

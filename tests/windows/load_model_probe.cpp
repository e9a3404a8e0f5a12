#include "load_model_probe.hpp"

// <windows.h> before libobs's headers: their SIMDe aliases would otherwise clash with the
// compiler's own intrinsics that <windows.h> pulls in.
#include "windows_support.hpp"

#include "detector/load_model.hpp"
#include "platform/platform.hpp"
#include "plugin/filter_instance.hpp"

#include <exception>
#include <fstream>
#include <string>

namespace windows_test {

int run_load_model_probe(const std::wstring &result_file) {
    std::string log;
    base_set_log_handler(append_log_line, &log);
    std::string out;

    const nebulix::platform::executable_path_result executable = nebulix::platform::executable_path();
    out += "executable=" + utf8(executable.path.native()) + "\n";
    try {
        filter_instance instance;
        load_model(instance, host_model_places());
        out += "status=" + instance.status_text.load() + "\n";
        // The narrow path as the file functions read it, so the test can tell which file it names.
        out += "model_path=" + utf8(from_ansi(instance.model_path)) + "\n";
        out += std::string("session=") + (instance.session ? "1" : "0") + "\n";
        out += std::string("directml=") + (instance.directml_active ? "1" : "0") + "\n";
    } catch (const std::exception &e) {
        out += std::string("environment_error=") + e.what() + "\n";
    }
    base_set_log_handler(nullptr, nullptr);

    std::ofstream file(fs::path(result_file), std::ios::binary);
    file << out << log;
    return file ? 0 : 1;
}

} // namespace windows_test

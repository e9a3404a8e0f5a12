// The Windows branch of the platform layer for real: a copy of this program placed like OBS's
// executable in <root>\bin\64bit\ beside onnxruntime.dll (and DirectML.dll), run as a child that
// loads the model the way a new filter does. GetModuleFileNameW, the model below the root, paths
// outside ASCII, the runtime from the program's own folder and the DirectML fallback all run on
// the real system calls and the real onnxruntime.dll. Also: the built plug-in DLL loads without
// the runtime beside it and exports its entry points.
#include "load_model_probe.hpp"
#include "support/temp_folder.hpp"
#include "windows_support.hpp"

#include <gtest/gtest.h>
#include <util/base.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace windows_test;

namespace {

// A temporary folder of this suite's own name.
class temp_folder : public test_support::temp_folder {
  public:
    temp_folder() : test_support::temp_folder("nebulix-win-") {}
};

struct probe_result {
    std::map<std::string, std::string> values;
    std::vector<std::string> log; // "<level>|<text>"
};

probe_result read_result(const fs::path &file) {
    probe_result result;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        if (key == "log")
            result.log.push_back(line.substr(eq + 1));
        else
            result.values[key] = line.substr(eq + 1);
    }
    return result;
}

// Runs the program at `executable` as the probe, with the test program's own folder (which holds an
// onnxruntime.dll) as the current folder: only the installation's own copy may be used.
probe_result run_probe(const fs::path &executable, const fs::path &result_file) {
    std::wstring command =
        L"\"" + executable.native() + L"\" " + probe_switch + L" \"" + result_file.native() + L"\"";
    const fs::path current = own_executable().parent_path();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        current.c_str(), &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return {};
    }
    expect_clean_exit(process, "the probe");
    return read_result(result_file);
}

enum class model_file { none, default_model, corrupt };

struct install_case {
    const char *name;
    const wchar_t *root_name; // the installation root's folder name
    bool runtime_dll;
    bool directml_dll;
    model_file model;
    friend void PrintTo(const install_case &c, std::ostream *out) { *out << c.name; }
};

// An OBS installation in a temporary folder: <root>\bin\64bit\ holds a copy of this program and
// the DLLs the case asks for, <root>\models\ the model file.
struct installation {
    temp_folder temp;
    fs::path root;
    fs::path executable;
    fs::path model;

    explicit installation(const install_case &c) {
        root = temp.path() / c.root_name;
        const fs::path bin = root / L"bin" / L"64bit";
        fs::create_directories(bin);
        const fs::path own = own_executable();
        executable = bin / own.filename();
        fs::copy_file(own, executable);
        const fs::path here = own.parent_path();
        fs::copy_file(here / L"obs.dll", bin / L"obs.dll");
        if (c.runtime_dll)
            fs::copy_file(here / L"onnxruntime.dll", bin / L"onnxruntime.dll");
        if (c.directml_dll)
            fs::copy_file(here / L"DirectML.dll", bin / L"DirectML.dll");
        model = root / L"models" / L"yolo26n-face.onnx";
        if (c.model == model_file::none)
            return;
        fs::create_directories(model.parent_path());
        if (c.model == model_file::default_model) {
            const char *source = std::getenv("NEBULIX_DEFAULT_MODEL");
            if (!source)
                throw std::runtime_error("NEBULIX_DEFAULT_MODEL is not set");
            fs::copy_file(source, model);
        } else {
            std::ofstream(model, std::ios::binary) << "this is not an ONNX model";
        }
    }
};

constexpr const char *prefix = "[Nebulix YOLO26] ";
constexpr const char *status_cpu = "YOLO26 OK | CPU-Fallback";
const std::string warning_level = std::to_string(LOG_WARNING) + "|";
const std::string error_level = std::to_string(LOG_ERROR) + "|";
const std::string info_level = std::to_string(LOG_INFO) + "|";

bool starts_with(const std::string &text, const std::string &start) {
    return text.rfind(start, 0) == 0;
}

class InstalledPlugin : public testing::TestWithParam<install_case> {};

TEST_P(InstalledPlugin, LoadsTheModelBelowTheRoot) {
    const install_case &c = GetParam();
    installation inst(c);
    const probe_result r = run_probe(inst.executable, inst.temp.path() / "probe.txt");
    const auto value = [&](const char *key) {
        const auto it = r.values.find(key);
        return it == r.values.end() ? std::string("<none>") : it->second;
    };

    // GetModuleFileNameW of the copy, wherever it is and whatever its folder is called.
    EXPECT_EQ(value("executable"), utf8(inst.executable.native()));

    if (!c.runtime_dll) {
        // No fallback to another copy: the current folder has one, OBS's search path might have one.
        EXPECT_EQ(value("environment_error"), "onnxruntime.dll nicht ladbar: " +
                                                  ansi(inst.executable.parent_path() / L"onnxruntime.dll") +
                                                  " (Fehler 126)");
        EXPECT_TRUE(r.log.empty());
        return;
    }

    EXPECT_EQ(value("model_path"), utf8(inst.model.native())) << "the logged path names another file";
    EXPECT_EQ(value("directml"), "0");
    const std::string status = value("status");
    switch (c.model) {
    case model_file::none:
        EXPECT_EQ(status, "YOLO26-Modell fehlt: OBS-Ordner\\models\\yolo26n-face.onnx");
        EXPECT_EQ(value("session"), "0");
        EXPECT_EQ(r.log, std::vector<std::string>{error_level + prefix +
                                                  "Modell nicht gefunden: " + ansi(inst.model)});
        return;
    case model_file::corrupt:
        EXPECT_TRUE(starts_with(status, "Modell-Ladefehler: ")) << status;
        EXPECT_GT(status.size(), std::string("Modell-Ladefehler: ").size());
        EXPECT_EQ(value("session"), "0");
        ASSERT_EQ(r.log.size(), 2u);
        EXPECT_EQ(r.log[1], error_level + prefix + status);
        break;
    case model_file::default_model:
        EXPECT_EQ(status, status_cpu);
        EXPECT_EQ(value("session"), "1");
        ASSERT_EQ(r.log.size(), 2u);
        EXPECT_EQ(r.log[1], info_level + prefix + "Modell geladen: " + status_cpu);
        break;
    }

    // Before the session: DirectML cannot be attached here, said once as a warning with the reason.
    const std::string warning = warning_level + prefix + "DirectML nicht verfügbar: ";
    ASSERT_TRUE(starts_with(r.log[0], warning)) << r.log[0];
    const std::string reason = r.log[0].substr(warning.size());
    if (c.directml_dll) {
        // The runtime's own answer: the device has no Direct3D 12 (DXGI_ERROR_UNSUPPORTED).
        EXPECT_NE(reason.find("887A0004"), std::string::npos) << reason;
    } else {
        EXPECT_EQ(reason, "DirectML.dll nicht ladbar: " +
                              ansi(inst.executable.parent_path() / L"DirectML.dll") + " (Fehler 126)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, InstalledPlugin,
    testing::Values(install_case{"model", L"OBS Studio", true, true, model_file::default_model},
                    // Outside ASCII but inside the ANSI code page: the wide path opens the model, the
                    // logged narrow path still names it.
                    install_case{"non_ascii_root", L"OBS Stüdio Ærø", true, true, model_file::default_model},
                    install_case{"no_directml_dll", L"OBS Stüdio", true, false, model_file::default_model},
                    install_case{"missing_model", L"OBS Stüdio", true, true, model_file::none},
                    install_case{"corrupt_model", L"OBS Stüdio", true, true, model_file::corrupt},
                    install_case{"no_runtime_dll", L"OBS Stüdio", false, true, model_file::default_model}),
    [](const testing::TestParamInfo<install_case> &p) { return std::string(p.param.name); });

// A root the ANSI code page cannot write: the session could open it, but the host's log could not
// name it, so the model is reported as not loadable rather than logged under a look-alike name.
TEST(InstalledPluginPath, OutsideTheAnsiCodePageIsALoadError) {
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page is UTF-8 here";
    const install_case c{"cjk_root", L"OBS 工作室", true, true, model_file::default_model};
    installation inst(c);
    const probe_result r = run_probe(inst.executable, inst.temp.path() / "probe.txt");
    EXPECT_EQ(r.values.at("executable"), utf8(inst.executable.native()));
    EXPECT_EQ(r.values.at("status"), "Modell-Ladefehler: Modellpfad lässt sich nicht in die Codepage " +
                                         std::to_string(GetACP()) + " der Dateifunktionen umwandeln");
    EXPECT_EQ(r.values.at("session"), "0");
    EXPECT_EQ(r.values.at("model_path"), "");
}

// The plug-in as OBS loads it: alone in a folder with only obs.dll loaded before it (the runtime is
// loaded later, from the plug-in's own folder, when a filter is created).
TEST(PluginDll, LoadsWithoutTheRuntimeAndExportsTheEntryPoints) {
    const char *built = std::getenv("NEBULIX_MODULE");
    ASSERT_NE(built, nullptr) << "NEBULIX_MODULE is not set";
    temp_folder temp;
    const fs::path copy = temp.path() / "nebulix_YOLO26.dll";
    fs::copy_file(built, copy);

    HMODULE module = LoadLibraryExW(copy.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << "LoadLibraryExW failed: " << GetLastError();
    for (const char *name :
         {"obs_module_set_pointer", "obs_module_ver", "obs_module_load", "obs_module_unload",
          "obs_module_set_locale", "obs_module_free_locale", "obs_module_get_string"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    using version_fn = uint32_t (*)();
    const auto version =
        reinterpret_cast<version_fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "obs_module_ver")));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x21000003u);
    FreeLibrary(module);
}

} // namespace

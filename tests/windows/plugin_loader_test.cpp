// The shipped plug-in folder loaded the way OBS loads plug-ins: from OBS 33's plug-in folder
// (C:\ProgramData\obs-studio\plugins\nebulix_YOLO26\) and from the program folder's obs-plugins\64bit,
// with OBS 32.2's loader and the older one. Decoy onnxruntime.dll and DirectML.dll files lie in the
// host program's folder (loadable DLLs of the wrong kind) and on PATH and in the current folder
// (empty files), where a load by bare name would find them. The plug-in must use only the copies in
// its own folder, and find the model at the installation root or else in its own data folder.
#include "plugin_host_probe.hpp"
#include "support/temp_folder.hpp"
#include "windows_support.hpp"

#include <gtest/gtest.h>
#include <util/base.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace windows_test;

namespace {

enum class layout { plugin_folder, program_folder };
enum class model_place { plugin_data, root_and_plugin_data, nowhere };

struct loader_case {
    const char *name;
    const wchar_t *loader;
    layout where;
    model_place model;
    friend void PrintTo(const loader_case &c, std::ostream *out) { *out << c.name; }
};

struct host_result {
    std::vector<std::string> log;     // "<level>|<text>"
    std::vector<std::string> modules; // loaded onnxruntime.dll and DirectML.dll files
    std::vector<std::string> errors;  // what kept the host from getting that far
};

host_result read_result(const fs::path &file) {
    host_result result;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "log")
            result.log.push_back(value);
        else if (key == "module")
            result.modules.push_back(value);
        else
            result.errors.push_back(line);
    }
    return result;
}

// Runs `executable` as the host with `decoys` first on PATH and as the current folder.
host_result run_host(const fs::path &executable, const wchar_t *loader, const fs::path &plugin,
                     const fs::path &data, const fs::path &decoys, const fs::path &result_file) {
    std::wstring command = L"\"" + executable.native() + L"\" " + host_probe_switch + L" " + loader + L" \"" +
                           plugin.native() + L"\" \"" + data.native() + L"\" \"" + result_file.native() +
                           L"\"";
    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    SetEnvironmentVariableW(L"PATH", (decoys.native() + L";" + path).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, decoys.c_str(), &startup, &process);
    const DWORD start_error = GetLastError();
    SetEnvironmentVariableW(L"PATH", path.c_str());
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << start_error;
        return {};
    }
    expect_clean_exit(process, "the host");
    return read_result(result_file);
}

fs::path package_folder() {
    const char *package = std::getenv("NEBULIX_PACKAGE");
    if (!package)
        throw std::runtime_error("NEBULIX_PACKAGE is not set");
    return package;
}

// The package's files for the program-folder install: the DLLs in obs-plugins\64bit, data\ in
// data\obs-plugins\nebulix_YOLO26.
void copy_for_program_folder(const fs::path &package, const fs::path &obs_root) {
    const fs::path plugins = obs_root / L"obs-plugins" / L"64bit";
    fs::create_directories(plugins);
    for (const wchar_t *dll : {L"nebulix_YOLO26.dll", L"onnxruntime.dll", L"DirectML.dll"})
        fs::copy_file(package / dll, plugins / dll);
    const fs::path data = obs_root / L"data" / L"obs-plugins" / L"nebulix_YOLO26";
    fs::create_directories(data);
    fs::copy(package / L"data", data, fs::copy_options::recursive);
}

const std::string info_level = std::to_string(LOG_INFO) + "|";
const std::string warning_level = std::to_string(LOG_WARNING) + "|";
const std::string error_level = std::to_string(LOG_ERROR) + "|";
constexpr const char *prefix = "[Nebulix YOLO26] ";

class PluginLoader : public testing::TestWithParam<loader_case> {};

TEST_P(PluginLoader, UsesTheRuntimeFromItsOwnFolder) {
    const loader_case &c = GetParam();
    const fs::path package = package_folder();
    test_support::temp_folder temp("nebulix-load-");

    // OBS's program: this test program as the host, beside the stand-in obs.dll and the decoys.
    const fs::path obs_root = temp.path() / L"OBS Stüdio";
    const fs::path bin = obs_root / L"bin" / L"64bit";
    fs::create_directories(bin);
    const fs::path own = own_executable();
    const fs::path host = bin / L"obs64.exe";
    fs::copy_file(own, host);
    fs::copy_file(own.parent_path() / L"obs.dll", bin / L"obs.dll");
    const fs::path decoys = temp.path() / L"decoys";
    fs::create_directories(decoys);
    for (const wchar_t *dll : {L"onnxruntime.dll", L"DirectML.dll"}) {
        fs::copy_file(own.parent_path() / L"obs.dll", bin / dll); // loads, but is no runtime
        std::ofstream(decoys / dll, std::ios::binary).flush();    // empty: does not load at all
    }

    fs::path plugin_folder;
    fs::path data;
    if (c.where == layout::plugin_folder) {
        plugin_folder = temp.path() / L"Prögrammdaten" / L"obs-studio" / L"plugins" / L"nebulix_YOLO26";
        fs::create_directories(plugin_folder.parent_path());
        fs::copy(package, plugin_folder, fs::copy_options::recursive);
        data = plugin_folder / L"data";
    } else {
        copy_for_program_folder(package, obs_root);
        plugin_folder = obs_root / L"obs-plugins" / L"64bit";
        data = obs_root / L"data" / L"obs-plugins" / L"nebulix_YOLO26";
    }
    const fs::path root_model = obs_root / L"models" / L"yolo26n-face.onnx";
    const fs::path own_model = data / L"models" / L"yolo26n-face.onnx";
    ASSERT_TRUE(fs::exists(own_model)) << "the package has no model";
    if (c.model == model_place::nowhere)
        fs::remove(own_model);
    if (c.model == model_place::root_and_plugin_data) {
        fs::create_directories(root_model.parent_path());
        fs::copy_file(own_model, root_model);
    }

    const host_result r = run_host(host, c.loader, plugin_folder / L"nebulix_YOLO26.dll", data, decoys,
                                   temp.path() / "host.txt");
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    ASSERT_GE(r.log.size(), 3u);
    EXPECT_EQ(r.log.front(), info_level + prefix + "Eigenständiges YOLO26-Plugin geladen.");
    EXPECT_EQ(r.log[1].rfind(info_level + prefix + "Version ", 0), 0u) << r.log[1];
    EXPECT_EQ(r.log.back(), info_level + prefix + "Plugin entladen.");
    const std::vector<std::string> middle(r.log.begin() + 2, r.log.end() - 1);

    const std::string not_found = error_level + prefix + "Modell nicht gefunden: ";
    const std::string warning = warning_level + prefix + "DirectML nicht verfügbar: ";
    const std::string loaded = info_level + prefix + "Modell geladen: YOLO26 OK | CPU-Fallback";
    switch (c.model) {
    case model_place::nowhere:
        // One line for each place tried, the installation root first.
        EXPECT_EQ(middle,
                  (std::vector<std::string>{not_found + ansi(root_model), not_found + ansi(own_model)}));
        break;
    case model_place::plugin_data:
        ASSERT_EQ(middle.size(), 3u);
        EXPECT_EQ(middle[0], info_level + prefix + "Modell nicht gefunden: " + ansi(root_model));
        EXPECT_EQ(middle[1].rfind(warning, 0), 0u) << middle[1];
        EXPECT_EQ(middle[2], loaded);
        break;
    case model_place::root_and_plugin_data:
        ASSERT_EQ(middle.size(), 2u);
        EXPECT_EQ(middle[0].rfind(warning, 0), 0u) << middle[0];
        EXPECT_EQ(middle[1], loaded);
        break;
    }
    if (c.model != model_place::nowhere) {
        // The runtime reached DirectML (ours: the decoys would fail to load or lack its entry point)
        // and heard that this device has no Direct3D 12 (DXGI_ERROR_UNSUPPORTED).
        const std::string &line = c.model == model_place::plugin_data ? middle[1] : middle[0];
        EXPECT_NE(line.find("887A0004"), std::string::npos) << line;
    }

    // Only the plug-in's own copies are loaded: DirectML too once a model needs a session.
    std::vector<fs::path> expected{plugin_folder / L"onnxruntime.dll"};
    if (c.model != model_place::nowhere)
        expected.push_back(plugin_folder / L"DirectML.dll");
    ASSERT_EQ(r.modules.size(), expected.size());
    for (const std::string &module : r.modules) {
        const fs::path loaded_file(std::u8string(module.begin(), module.end()));
        bool ours = false;
        for (const fs::path &file : expected)
            ours = ours || fs::equivalent(loaded_file, file);
        EXPECT_TRUE(ours) << module << " is not one of the plug-in's own copies";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PluginLoader,
    testing::Values(
        loader_case{"obs_33_plugin_folder", loader_obs_32_2, layout::plugin_folder, model_place::plugin_data},
        loader_case{"obs_33_root_model_first", loader_obs_32_2, layout::plugin_folder,
                    model_place::root_and_plugin_data},
        loader_case{"obs_33_no_model", loader_obs_32_2, layout::plugin_folder, model_place::nowhere},
        // OBS 33 still loads the program folder's plug-ins, with 32.2's loader.
        loader_case{"obs_33_program_folder", loader_obs_32_2, layout::program_folder,
                    model_place::plugin_data},
        loader_case{"obs_29_program_folder", loader_obs_29, layout::program_folder,
                    model_place::plugin_data}),
    [](const testing::TestParamInfo<loader_case> &p) { return std::string(p.param.name); });

} // namespace

// The filter created by libobs through the built module finds its model from the real path of the
// running program. The test copies its own executable into a made-up installation
// (<root>/bin/64bit/obs_tests) and runs the copy, which creates the filter and reports what it saw.
#include "plugin/filter_instance.hpp"
#include "support/obs_harness.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// An environment variable that run_copy() sets for the copy alone; the child test skips itself
// without it.
constexpr const char *child_switch = "NEBULIX_HOST_CHILD";

struct child_result {
    int exit_code = -1;
    std::string output;
};

// Runs the copy with only the child test selected, the module's data folder at `data`.
child_result run_copy(const fs::path &executable, const fs::path &data) {
    // The filter keeps the copy from running the parent test, which would copy and start itself
    // again. Standard error joins the output, so a failed expectation can show all the copy wrote.
    // The single quotes let the paths contain spaces.
    const std::string command = std::string(child_switch) + "=1 NEBULIX_MODULE_DATA='" + data.string() +
                                "' '" + executable.string() +
                                "' --gtest_filter=ModelInHostChild.* --gtest_color=no 2>&1";
    child_result result;
    FILE *pipe = popen(command.c_str(), "r");
    // exit_code is still -1 here, so the caller's check for 0 fails.
    if (!pipe)
        return result;
    std::array<char, 4096> chunk{};
    // A line longer than the buffer arrives in pieces, which appending joins again.
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe))
        result.output += chunk.data();
    const int status = pclose(pipe);
    // A process ended by a signal has no exit code; -1 keeps it from passing for a success.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Compares whole lines, so a longer line that merely contains the text does not count.
bool has_line(const std::string &output, const std::string &line) {
    std::istringstream lines(output);
    for (std::string l; std::getline(lines, l);)
        if (l == line)
            return true;
    return false;
}

} // namespace

// Runs only inside the copy.
TEST(ModelInHostChild, CreatesTheFilterAndReports) {
    // An ordinary run of the test program reaches this test too and must not create the filter
    // here.
    if (!std::getenv(child_switch))
        GTEST_SKIP() << "runs inside ModelInHost only";
    load_module();
    clear_log();
    obs_source_t *filter = obs_source_create_private("nebulix_yolo26_filter", "blur", nullptr);
    ASSERT_NE(filter, nullptr);
    const auto *instance = static_cast<const filter_instance *>(obs_obj_get_data(filter));
    ASSERT_NE(instance, nullptr);
    // The parent test matches these lines word for word, so their form must change together with
    // its expectations. The instance belongs to the filter and is read before the release.
    std::cout << "status: " << instance->status_text.load() << "\n"
              << "session: " << (instance->session ? "yes" : "no") << "\n";
    for (const auto &line : captured_log())
        std::cout << "log " << line.level << ": " << line.text << "\n";
    // Output to a pipe is buffered; flushing first keeps the report even if the release crashes.
    std::cout.flush();
    obs_source_release(filter);
}

TEST(ModelInHost, FindsTheModelThreeLevelsAboveTheRunningProgramElseInThePluginData) {
    char pattern[] = "/tmp/nebulix-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path temp = fs::canonical(pattern); // the kernel reports the resolved path
    const fs::path root = temp / "obs-studio";
    const fs::path executable = root / "bin" / "64bit" / "obs_tests";
    const fs::path model = root / "models" / "yolo26n-face.onnx";
    fs::create_directories(executable.parent_path());
    fs::copy_file("/proc/self/exe", executable);

    const fs::path data = temp / "plugin-data";
    const fs::path own_model = data / "models" / "yolo26n-face.onnx";
    const std::string not_found =
        "log " + std::to_string(LOG_ERROR) + ": [Nebulix YOLO26] Modell nicht gefunden: ";

    // Neither place has it: one line for each place tried, the root first.
    const child_result missing = run_copy(executable, data);
    EXPECT_EQ(missing.exit_code, 0) << missing.output;
    EXPECT_TRUE(
        has_line(missing.output, "status: YOLO26-Modell fehlt: OBS-Ordner\\models\\yolo26n-face.onnx"))
        << missing.output;
    EXPECT_TRUE(has_line(missing.output, "session: no")) << missing.output;
    const size_t root_line = missing.output.find(not_found + model.string() + "\n");
    const size_t own_line = missing.output.find(not_found + own_model.string() + "\n");
    EXPECT_NE(root_line, std::string::npos) << missing.output;
    EXPECT_NE(own_line, std::string::npos) << missing.output;
    EXPECT_LT(root_line, own_line) << missing.output;

    // A packaged OBS has no folder of its own for models: the plug-in's data folder has it.
    fs::create_directories(own_model.parent_path());
    fs::copy_file(fixture_path("fixed_rows_center_face.onnx"), own_model);
    const child_result own = run_copy(executable, data);
    EXPECT_EQ(own.exit_code, 0) << own.output;
    EXPECT_TRUE(has_line(own.output, "status: YOLO26 OK | CPU-Fallback")) << own.output;
    // The root's miss is only informational once another place has the model.
    const std::string not_found_info =
        "log " + std::to_string(LOG_INFO) + ": [Nebulix YOLO26] Modell nicht gefunden: ";
    EXPECT_TRUE(has_line(own.output, not_found_info + model.string())) << own.output;
    EXPECT_FALSE(has_line(own.output, not_found + model.string())) << own.output;
    EXPECT_FALSE(has_line(own.output, not_found_info + own_model.string())) << own.output;
    fs::remove(own_model);

    fs::create_directories(model.parent_path());
    fs::copy_file(fixture_path("fixed_rows_center_face.onnx"), model);
    const child_result loaded = run_copy(executable, data);
    EXPECT_EQ(loaded.exit_code, 0) << loaded.output;
    EXPECT_TRUE(has_line(loaded.output, "status: YOLO26 OK | CPU-Fallback")) << loaded.output;
    EXPECT_TRUE(has_line(loaded.output, "session: yes")) << loaded.output;
    const std::string warning =
        "log " + std::to_string(LOG_WARNING) +
        ": [Nebulix YOLO26] DirectML nicht verfügbar: DirectML gibt es nur unter Windows";
    const std::string info =
        "log " + std::to_string(LOG_INFO) + ": [Nebulix YOLO26] Modell geladen: YOLO26 OK | CPU-Fallback";
    const size_t warning_at = loaded.output.find(warning + "\n");
    const size_t info_at = loaded.output.find(info + "\n");
    EXPECT_NE(warning_at, std::string::npos) << loaded.output;
    EXPECT_NE(info_at, std::string::npos) << loaded.output;
    EXPECT_LT(warning_at, info_at) << "the warning comes first";
    EXPECT_EQ(loaded.output.find("Modell nicht gefunden"), std::string::npos) << "the root comes first";

    std::error_code ignored;
    fs::remove_all(temp, ignored);
}

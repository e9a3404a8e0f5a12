// DirectML for real, in the DirectML stage (scripts/test.d/32-windows-directml.sh): Wine's
// Direct3D 12 on a software Vulkan driver, with this program's folder holding the Direct3D 12
// DLLs. Elsewhere these tests are skipped. On that stack DirectML's graph fusion computes zeros
// or fails to build, and DirectML without it builds the bundled model and agrees with the CPU; the
// models of tests/windows/make_directml_models.py are the bundled one without its trim prelude
// (the same faces), with int64 indices that no DirectML session builds, and its first layers.
#include "frames_host_probe.hpp"
#include "obs_stand_in.h"
#include "support/temp_folder.hpp"
#include "windows_support.hpp"

#include "detector/detect_faces.hpp"
#include "detector/face_model.hpp"
#include "detector/load_model.hpp"
#include "detector/session_check.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <util/base.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace windows_test;

namespace {

bool in_directml_stage() {
    const char *flag = std::getenv("NEBULIX_DIRECTML");
    return flag && std::string(flag) == "1";
}

#define REQUIRE_DIRECTML_STAGE()                                                                             \
    if (!in_directml_stage())                                                                                \
    GTEST_SKIP() << "runs in the DirectML stage (scripts/test.d/32-windows-directml.sh)"

fs::path from_env(const char *name) {
    const char *value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

constexpr const char *prefix = "[Nebulix YOLO26] ";
const std::string info_level = std::to_string(LOG_INFO) + "|";
const std::string warning_level = std::to_string(LOG_WARNING) + "|";
const std::string error_level = std::to_string(LOG_ERROR) + "|";

// The pictures the frames were made from, as BGR (<name>.ppm beside <name>_WxH.i420).
std::map<std::string, cv::Mat> pictures() {
    std::map<std::string, cv::Mat> out;
    for (const fs::directory_entry &entry : fs::directory_iterator(from_env("NEBULIX_DIRECTML_FRAMES")))
        if (entry.path().extension() == L".ppm")
            out[utf8(entry.path().stem().native())] = detector::read_check_picture(entry.path());
    return out;
}

std::string line_starting(const std::vector<std::string> &lines, const std::string &start) {
    for (const std::string &l : lines)
        if (l.rfind(start, 0) == 0)
            return l;
    return {};
}

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool has_line(const std::vector<std::string> &lines, const std::string &start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.rfind(start, 0) == 0; });
}

fs::path early_layers_model() {
    return from_env("NEBULIX_DIRECTML_MODELS") / L"early_layers_face.onnx";
}
fs::path untrimmed_model() {
    return from_env("NEBULIX_DIRECTML_MODELS") / L"untrimmed_face.onnx";
}
fs::path int64_indices_model() {
    return from_env("NEBULIX_DIRECTML_MODELS") / L"int64_indices_face.onnx";
}

cv::Mat check_picture() {
    return detector::read_check_picture(from_env("NEBULIX_PACKAGE") / L"data" / L"models" /
                                        L"face-check.ppm");
}

// What the filter trusted before the check: the session with DirectML and its graph fusion, unchecked. On
// this stack it either fails to build (the bundled model: a load error, though the CPU could run it) or
// builds and computes zeros ("DirectML aktiv", and no face ever found).
TEST(DirectmlUnderWine, TheFusedSessionFailsToBuildOrComputesZeros) {
    REQUIRE_DIRECTML_STAGE();
    face_model model;
    const cv::Mat picture = check_picture();
    for (const fs::path &file :
         {from_env("NEBULIX_DEFAULT_MODEL"), untrimmed_model(), early_layers_model()}) {
        Ort::Session cpu(model.ort_env, file.c_str(), filter_session_options());
        const detector::check_rows reference = detector::run_check(cpu, picture);
        Ort::SessionOptions fused = filter_session_options();
        nebulix::platform::append_gpu_provider(fused);
        std::string outcome;
        try {
            Ort::Session session(model.ort_env, file.c_str(), fused);
            const std::optional<std::string> why =
                detector::compare_check_rows(reference, detector::run_check(session, picture), {});
            outcome = why ? *why : "agrees";
        } catch (const std::exception &e) {
            outcome = std::string("build failed: ") + e.what();
        }
        std::printf("fused DirectML session on %s: %s\n", utf8(file.filename().native()).c_str(),
                    outcome.c_str());
        EXPECT_NE(outcome, "agrees")
            << "the stack's known fault is gone: the check is no longer shown to matter here";
    }
}

// DirectML without graph fusion against the CPU, on the bundled model, the frames' pictures and
// the check picture: the same faces, corners within a pixel, confidences within 1e-3.
TEST(DirectmlUnderWine, UnfusedDirectmlFindsTheFacesTheCpuFinds) {
    REQUIRE_DIRECTML_STAGE();
    face_model model;
    const fs::path file = from_env("NEBULIX_DEFAULT_MODEL");
    Ort::Session cpu(model.ort_env, file.c_str(), filter_session_options());
    Ort::SessionOptions unfused = filter_session_options();
    unfused.AddConfigEntry("ep.dml.disable_graph_fusion", "1");
    nebulix::platform::append_gpu_provider(unfused);
    Ort::Session dml(model.ort_env, file.c_str(), unfused);
    const std::string input = "images", output = "output0";
    auto pics = pictures();
    pics["check"] = check_picture();
    for (const auto &[name, picture] : pics) {
        float dml_max = 0, cpu_max = 0;
        const face_list on_dml =
            detect_faces({dml, input, output, 0.25f}, picture, dml_max, Ort::RunOptions{nullptr});
        const face_list on_cpu =
            detect_faces({cpu, input, output, 0.25f}, picture, cpu_max, Ort::RunOptions{nullptr});
        ASSERT_FALSE(on_cpu.empty()) << name << ": the CPU finds no face";
        ASSERT_EQ(on_dml.size(), on_cpu.size()) << name;
        for (size_t i = 0; i < on_cpu.size(); ++i) {
            const face_box &d = on_dml[i], &c = on_cpu[i];
            std::printf("%s face %zu: CPU (%d, %d, %d x %d) %.6f, DirectML (%d, %d, %d x %d) %.6f\n",
                        name.c_str(), i, c.x, c.y, c.width, c.height, c.confidence, d.x, d.y, d.width,
                        d.height, d.confidence);
            EXPECT_LE(std::abs(d.x - c.x), 1) << name;
            EXPECT_LE(std::abs(d.y - c.y), 1) << name;
            EXPECT_LE(std::abs(d.x + d.width - c.x - c.width), 1) << name;
            EXPECT_LE(std::abs(d.y + d.height - c.y - c.height), 1) << name;
            EXPECT_NEAR(d.confidence, c.confidence, 1e-3) << name;
        }
        // The rows themselves, before rounding to pixels.
        const detector::check_rows rows_cpu = detector::run_check(cpu, picture);
        const detector::check_rows rows_dml = detector::run_check(dml, picture);
        float corner = 0, confidence = 0;
        for (size_t r = 0; r < rows_cpu.rows; ++r)
            if (rows_cpu.values[r * 6 + 4] >= 0.25f)
                for (size_t k = 0; k < 5; ++k)
                    (k < 4 ? corner : confidence) =
                        std::max(k < 4 ? corner : confidence,
                                 std::fabs(rows_dml.values[r * 6 + k] - rows_cpu.values[r * 6 + k]));
        std::printf("%s rows: largest corner difference %.3g px, confidence %.3g\n", name.c_str(), corner,
                    confidence);
    }
}

struct frames_result {
    std::vector<std::string> log;
    std::map<std::string, std::vector<long>> boxes; // frame name: x, y, width, height, pixels
    std::vector<std::string> other;
};

// The packed plug-in in a host whose program folder is `bin`, with `data` as its data folder.
frames_result run_frames_host(const fs::path &bin, const fs::path &data, const fs::path &result_file) {
    const fs::path host = bin / L"obs64.exe";
    const fs::path plugin = from_env("NEBULIX_PACKAGE") / L"nebulix_YOLO26.dll";
    std::wstring command = L"\"" + host.native() + L"\" " + frames_probe_switch + L" \"" + plugin.native() +
                           L"\" \"" + data.native() + L"\" \"" +
                           from_env("NEBULIX_DIRECTML_FRAMES").native() + L"\" \"" + result_file.native() +
                           L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, bin.c_str(),
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return {};
    }
    expect_clean_exit(process, "the host");
    frames_result result;
    std::ifstream in(result_file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("log=", 0) == 0) {
            result.log.push_back(line.substr(4));
        } else if (line.rfind("frame=", 0) == 0) {
            std::istringstream fields(line.substr(6));
            std::string name;
            fields >> name;
            std::vector<long> box(5, -1);
            for (long &v : box)
                fields >> v;
            result.boxes[name] = box;
        } else {
            result.other.push_back(line);
        }
    }
    return result;
}

// A host installation at `root`: this program as bin\64bit\obs64.exe beside the stand-in obs.dll,
// with or without the Direct3D 12 DLLs this program's folder holds, and with `model` (if any) as
// the model a user puts below the installation root.
fs::path host_folder(const fs::path &root, bool direct3d, const fs::path &model = {}) {
    const fs::path at = root / L"bin" / L"64bit";
    fs::create_directories(at);
    if (!model.empty()) {
        fs::create_directories(root / L"models");
        fs::copy_file(model, root / L"models" / L"yolo26n-face.onnx");
    }
    const fs::path own = own_executable();
    fs::copy_file(own, at / L"obs64.exe");
    fs::copy_file(own.parent_path() / L"obs.dll", at / L"obs.dll");
    if (direct3d)
        for (const wchar_t *dll : {L"d3d12.dll", L"libvkd3d-1.dll", L"libvkd3d-shader-1.dll",
                                   L"libvkd3d-utils-1.dll", L"libgcc_s_seh-1.dll"})
            fs::copy_file(own.parent_path() / dll, at / dll);
    return at;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// The masked regions of two runs of the same frames: every frame has one, of some size, and they
// lie within a pixel of each other.
void expect_same_masks(const frames_result &a, const frames_result &b) {
    ASSERT_FALSE(a.boxes.empty());
    ASSERT_EQ(a.boxes.size(), b.boxes.size());
    for (const auto &[name, box] : a.boxes) {
        const std::vector<long> &other = b.boxes.at(name);
        std::printf(
            "%s masked: DirectML host (%ld, %ld, %ld x %ld, %ld samples), CPU host (%ld, %ld, %ld x %ld, %ld "
            "samples)\n",
            name.c_str(), box[0], box[1], box[2], box[3], box[4], other[0], other[1], other[2], other[3],
            other[4]);
        EXPECT_GT(box[4], 400) << name << ": the face went out sharp";
        EXPECT_LE(std::abs(box[0] - other[0]), 1) << name;
        EXPECT_LE(std::abs(box[1] - other[1]), 1) << name;
        EXPECT_LE(std::abs(box[0] + box[2] - other[0] - other[2]), 1) << name;
        EXPECT_LE(std::abs(box[1] + box[3] - other[1] - other[3]), 1) << name;
    }
}

const std::string fused_failed_build = warning_level + prefix + "DirectML nicht erstellbar: ";
const std::string unfused_failed_build =
    warning_level + prefix + "DirectML ohne Graph-Fusion nicht erstellbar: ";

// The packed plug-in with `model` below the installation root (none: its bundled model), once with
// Direct3D 12 and once without (the CPU-fallback run).
std::pair<frames_result, frames_result> run_with_and_without_directml(const fs::path &model = {}) {
    test_support::temp_folder temp("nebulix-dml-");
    const fs::path data = from_env("NEBULIX_PACKAGE") / L"data";
    frames_result dml =
        run_frames_host(host_folder(temp.path() / L"dml", true, model), data, temp.path() / L"dml.txt");
    frames_result cpu =
        run_frames_host(host_folder(temp.path() / L"cpu", false, model), data, temp.path() / L"cpu.txt");
    std::printf("%s%s%s", joined(dml.other).c_str(), joined(cpu.other).c_str(), joined(dml.log).c_str());
    EXPECT_FALSE(has_line(dml.log, warning_level + prefix + "DirectML nicht verfügbar")) << joined(dml.log);
    EXPECT_FALSE(has_line(dml.log, error_level)) << joined(dml.log);
    EXPECT_TRUE(has_line(cpu.log, warning_level + prefix + "DirectML nicht verfügbar")) << joined(cpu.log);
    EXPECT_TRUE(has_line(cpu.log, info_level + prefix + "Modell geladen: YOLO26 OK | CPU-Fallback"))
        << joined(cpu.log);
    return {std::move(dml), std::move(cpu)};
}

// DirectML without fusion was checked and kept: no warning for it, "DirectML aktiv".
void expect_unfused_directml_kept(const frames_result &dml) {
    EXPECT_FALSE(has_line(dml.log, warning_level + prefix + "DirectML ohne Graph-Fusion")) << joined(dml.log);
    EXPECT_TRUE(has_line(dml.log, info_level + prefix +
                                      "DirectML ohne Graph-Fusion geprüft: Ergebnisse wie auf der CPU"))
        << joined(dml.log);
    EXPECT_TRUE(has_line(dml.log, info_level + prefix + "Modell geladen: YOLO26 OK | DirectML aktiv"))
        << joined(dml.log);
}

// The packed plug-in with its bundled model: DirectML with graph fusion cannot build it here, the
// second rung (without fusion) is checked and kept, and every frame's face is masked as in the
// CPU-fallback run.
TEST(DirectmlUnderWine, PackedPluginKeepsUnfusedDirectmlForItsBundledModel) {
    REQUIRE_DIRECTML_STAGE();
    const auto [dml, cpu] = run_with_and_without_directml();
    EXPECT_TRUE(has_line(dml.log, fused_failed_build)) << joined(dml.log);
    expect_unfused_directml_kept(dml);
    expect_same_masks(dml, cpu);
}

// The bundled model less its trim prelude, put below the installation root as a user's model:
// DirectML with graph fusion builds it and computes wrong, the check catches that, and DirectML
// without fusion agrees with the CPU and stays active.
TEST(DirectmlUnderWine, PackedPluginKeepsUnfusedDirectmlAndMasksTheCpusFaces) {
    REQUIRE_DIRECTML_STAGE();
    const auto [dml, cpu] = run_with_and_without_directml(untrimmed_model());
    // All zeros in a plain session; in the host the wrong numbers sometimes still hold a face.
    EXPECT_TRUE(has_line(dml.log, warning_level + prefix + "DirectML verworfen, rechnet falsch: "))
        << joined(dml.log);
    expect_unfused_directml_kept(dml);
    expect_same_masks(dml, cpu);
}

// A model that DirectML attaches to but cannot build either way (int64 indices): the filter runs on
// the CPU instead of having no model, says why, and masks the faces the CPU-fallback run masks.
TEST(DirectmlUnderWine, PackedPluginFallsBackToTheCpuWhenNoDirectmlSessionBuilds) {
    REQUIRE_DIRECTML_STAGE();
    const auto [dml, cpu] = run_with_and_without_directml(int64_indices_model());
    EXPECT_TRUE(has_line(dml.log, fused_failed_build)) << joined(dml.log);
    EXPECT_TRUE(has_line(dml.log, unfused_failed_build)) << joined(dml.log);
    EXPECT_TRUE(has_line(dml.log, info_level + prefix + "Modell geladen: YOLO26 OK | CPU-Fallback"))
        << joined(dml.log);
    expect_same_masks(dml, cpu);
}

// Without the check picture no DirectML rung can be trusted: both are passed over, the filter
// runs on the CPU and says why, and the faces are still masked.
TEST(DirectmlUnderWine, ACheckThatFailsTwiceLeavesTheCpu) {
    REQUIRE_DIRECTML_STAGE();
    test_support::temp_folder temp("nebulix-dml-");
    const fs::path data = temp.path() / L"data";
    fs::copy(from_env("NEBULIX_PACKAGE") / L"data", data, fs::copy_options::recursive);
    fs::remove(data / L"models" / L"face-check.ppm");
    const frames_result r = run_frames_host(host_folder(temp.path() / L"dml", true, early_layers_model()),
                                            data, temp.path() / L"r.txt");
    // Each line names the missing file.
    const std::string why = "rechnet falsch: Prüflauf fehlgeschlagen: Prüfbild nicht lesbar: ";
    const std::string first = line_starting(r.log, warning_level + prefix + "DirectML verworfen, " + why);
    const std::string second =
        line_starting(r.log, warning_level + prefix + "DirectML ohne Graph-Fusion verworfen, " + why);
    EXPECT_TRUE(ends_with(first, "face-check.ppm; weiter mit DirectML ohne Graph-Fusion")) << joined(r.log);
    EXPECT_TRUE(ends_with(second, "face-check.ppm; weiter mit CPU")) << joined(r.log);
    EXPECT_TRUE(has_line(r.log, info_level + prefix + "Modell geladen: YOLO26 OK | CPU-Fallback"))
        << joined(r.log);
    ASSERT_FALSE(r.boxes.empty());
    for (const auto &[name, box] : r.boxes)
        EXPECT_GT(box[4], 400) << name << ": the face went out sharp";
}

} // namespace

// Model location and session set-up: the four outcomes with their status texts and log lines, where
// the installation root is, and what counts as a model being there.
#include "detector/load_model.hpp"

#include "detector_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace detector_test;

namespace {

// Compared as a whole line, umlaut included. Expected wherever set-up gets as far as the runtime,
// so these tests hold for a build without DirectML, not for one on Windows.
constexpr const char *cpu_warning =
    "[Nebulix YOLO26] DirectML nicht verfügbar: DirectML gibt es nur unter Windows";
// Fixed text for the user: it names the folder in general terms with backslashes, whatever the
// real path is. The real path is in the log line.
constexpr const char *status_missing = "YOLO26-Modell fehlt: OBS-Ordner\\models\\yolo26n-face.onnx";
constexpr const char *status_cpu = "YOLO26 OK | CPU-Fallback";
// Only the start of the status. The runtime's own message follows it, so tests compare this prefix
// and not the whole text.
constexpr const char *status_load_error = "Modell-Ladefehler: ";

// An installation as the host has it: <root>/bin/64bit/obs, the model in <root>/models.
struct installation {
    // The members are initialised in the order of their declaration and each path is built from
    // one above it, so temp has to stay first and the order must be kept. These are only paths:
    // the tests create the folders and files they need.
    temp_folder temp;
    fs::path root = temp.path() / "OBS Stüdio"; // non-ASCII: the narrow path stays UTF-8
    fs::path executable = root / "bin" / "64bit" / "obs";
    fs::path models = root / "models";
    fs::path model = models / "yolo26n-face.onnx";
};

enum class outcome { missing, loaded, load_error };

// One state of the model path and what load_model makes of it. The two names are compared only for
// a loaded model, error_part only for a load error.
struct entry_case {
    const char *name;
    std::function<void(const installation &)> place; // puts something (or nothing) at the model path
    outcome expected;
    const char *input_name = "";
    const char *output_name = "";
    const char *error_part = ""; // part of the load error message
    // Found by GoogleTest through argument-dependent lookup, so a failing case is printed by its
    // name and not as the bytes of the struct.
    friend void PrintTo(const entry_case &c, std::ostream *out) { *out << c.name; }
};

class ModelPathEntry : public testing::TestWithParam<entry_case> {};

// Builds the folders, lets the case fill the model path, then runs load_model once on a fresh
// instance and checks session, status and log together. The executable's path is passed in, so the
// real location of the test program plays no part.
TEST_P(ModelPathEntry, DecidesTheOutcome) {
    const entry_case &c = GetParam();
    installation inst;
    // Creates the root as well, which the symlink cases rely on when they write next to "models".
    // The executable itself is never created: its path alone is enough to find the model.
    fs::create_directories(inst.executable.parent_path());
    c.place(inst);

    filter_instance instance;
    // Has to exist before load_model runs, or the lines of that call would not be collected.
    log_capture log;
    load_model(instance, host_model_places({true, inst.executable, 0}));

    // Holds for every outcome: the path is recorded even when nothing is there or the model cannot
    // be opened.
    EXPECT_EQ(instance.model_path, inst.model.string());
    EXPECT_FALSE(instance.directml_active);
    const std::string status = instance.status_text.load();
    switch (c.expected) {
    case outcome::missing:
        EXPECT_FALSE(instance.session);
        EXPECT_EQ(status, status_missing);
        // The whole log is compared, so the CPU warning must be absent: a missing model ends the
        // set-up before the runtime is tried.
        EXPECT_EQ(log.lines(), (std::vector<logged>{{LOG_ERROR, "[Nebulix YOLO26] Modell nicht gefunden: " +
                                                                    inst.model.string()}}));
        break;
    case outcome::loaded:
        EXPECT_TRUE(instance.session);
        EXPECT_EQ(status, status_cpu);
        EXPECT_EQ(instance.input_name, c.input_name);
        EXPECT_EQ(instance.output_name, c.output_name);
        EXPECT_EQ(log.lines(), (std::vector<logged>{
                                   {LOG_WARNING, cpu_warning},
                                   {LOG_INFO, "[Nebulix YOLO26] Modell geladen: YOLO26 OK | CPU-Fallback"}}));
        break;
    case outcome::load_error:
        EXPECT_FALSE(instance.session);
        EXPECT_TRUE(instance.input_name.empty());
        EXPECT_TRUE(instance.output_name.empty());
        // rfind with position 0 can match only at the very start, so this means "begins with". A
        // plain find would also accept the prefix further on.
        EXPECT_EQ(status.rfind(status_load_error, 0), 0u) << status;
        EXPECT_GT(status.size(), std::string(status_load_error).size()) << "the runtime's message is missing";
        EXPECT_NE(status.find(c.error_part), std::string::npos) << status;
        // back() and size() - 1 below need at least one line, so an empty log ends the test here.
        ASSERT_FALSE(log.lines().empty());
        // One error line carrying the status text; a warning before it when the runtime was reached.
        EXPECT_EQ(log.lines().back(), (logged{LOG_ERROR, "[Nebulix YOLO26] " + status}));
        // Checks every line except the last. With one line the loop does not run, which covers
        // failures before the runtime is reached; i + 1 avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < log.lines().size(); ++i)
            EXPECT_EQ(log.lines()[i], (logged{LOG_WARNING, cpu_warning}));
        break;
    }
}

void copy_fixture(const installation &inst, const char *name) {
    // copy_file does not create missing folders, so "models" has to be made first. Whatever the
    // fixture is called, it ends up under the one file name that is looked for.
    fs::create_directories(inst.models);
    fs::copy_file(fixture(name), inst.model);
}

INSTANTIATE_TEST_SUITE_P(
    LoadModel, ModelPathEntry,
    testing::Values(
        entry_case{"nothing", [](const installation &) {}, outcome::missing},
        entry_case{"empty_models_folder", [](const installation &i) { fs::create_directories(i.models); },
                   outcome::missing},
        // "models" is a file, so the lookup meets a non-folder on the way (ENOTDIR).
        entry_case{"models_is_a_file", [](const installation &i) { std::ofstream(i.models) << "x"; },
                   outcome::missing},
        entry_case{"model", [](const installation &i) { copy_fixture(i, "fixed_rows_center_face.onnx"); },
                   outcome::loaded, "images", "output0"},
        // Names are read from the model, not assumed.
        entry_case{"model_with_other_names",
                   [](const installation &i) { copy_fixture(i, "probe_input.onnx"); }, outcome::loaded,
                   "pixels", "rows"},
        entry_case{"symlink_to_model",
                   [](const installation &i) {
                       fs::create_directories(i.models);
                       // The real file lies outside "models" under another name, so loading
                       // succeeds only if the link is followed.
                       fs::copy_file(fixture("fixed_rows_center_face.onnx"), i.root / "elsewhere.onnx");
                       fs::create_symlink(i.root / "elsewhere.onnx", i.model);
                   },
                   outcome::loaded, "images", "output0"},
        entry_case{"dangling_symlink",
                   [](const installation &i) {
                       fs::create_directories(i.models);
                       // The target is never created. Existence is judged by what the link leads
                       // to, so the link alone does not count as a model.
                       fs::create_symlink(i.root / "gone.onnx", i.model);
                   },
                   outcome::missing},
        entry_case{"corrupt_model", [](const installation &i) { copy_fixture(i, "corrupt.onnx"); },
                   outcome::load_error},
        // A folder counts as present; the runtime then refuses it.
        entry_case{"folder_at_model_path", [](const installation &i) { fs::create_directories(i.model); },
                   outcome::load_error},
        // Neither there nor not there: reported as a load error, never as a missing model.
        entry_case{"symlink_loop",
                   [](const installation &i) {
                       fs::create_directories(i.models);
                       // Creating the link works because its target is not resolved at that point.
                       // Resolving it later never reaches a file and fails with an error other
                       // than "not found".
                       fs::create_symlink(i.model, i.model);
                   },
                   outcome::load_error, "", "", "Modellpfad nicht prüfbar"}),
    [](const testing::TestParamInfo<entry_case> &p) { return std::string(p.param.name); });

// The lookup of the executable failed with code 13. The code appears in the log only, the status
// stays general, and the single log line shows that neither a model search nor the runtime
// followed.
TEST(LoadModel, PathFailureIsReportedWithTheErrorCodeAndTouchesNothingElse) {
    filter_instance instance;
    log_capture log;
    load_model(instance, host_model_places({false, {}, 13}));

    EXPECT_EQ(instance.status_text.load(), "OBS-Installationspfad konnte nicht ermittelt werden");
    EXPECT_EQ(
        log.lines(),
        (std::vector<logged>{
            {LOG_ERROR, "[Nebulix YOLO26] Pfad der OBS-Programmdatei konnte nicht gelesen werden (13)"}}));
    EXPECT_FALSE(instance.session);
    EXPECT_TRUE(instance.model_path.empty());
    EXPECT_FALSE(instance.directml_active);
    EXPECT_TRUE(instance.input_name.empty());
}

struct root_case {
    const char *executable;
    const char *model_path;
    friend void PrintTo(const root_case &c, std::ostream *out) { *out << c.executable; }
};

class InstallationRoot : public testing::TestWithParam<root_case> {};

// Three parent steps drop the file name and two folders: /opt/obs/bin/64bit/obs gives /opt/obs,
// and /usr/bin/obs gives /usr/bin, /usr, then /. Only model_path is checked, so none of these
// files has to exist.
TEST_P(InstallationRoot, IsThreeLevelsAboveTheExecutable) {
    filter_instance instance;
    log_capture log; // keeps the lines out of the test output
    load_model(instance, host_model_places({true, GetParam().executable, 0}));
    EXPECT_EQ(instance.model_path, GetParam().model_path);
}

INSTANTIATE_TEST_SUITE_P(LoadModel, InstallationRoot,
                         testing::Values(root_case{"/opt/obs/bin/64bit/obs",
                                                   "/opt/obs/models/yolo26n-face.onnx"},
                                         root_case{"/usr/bin/obs", "/models/yolo26n-face.onnx"},
                                         // A root is its own parent.
                                         root_case{"/a/obs", "/models/yolo26n-face.onnx"},
                                         root_case{"/obs", "/models/yolo26n-face.onnx"}));

TEST(LoadModel, LongExecutablePaths) {
    installation inst;
    // 259 characters, the longest path the host's own lookup returns on Windows.
    fs::path folder = inst.temp.path();
    // Each step adds 41 characters, separator included, so a temp path below 200 ends between 200
    // and 240. "/bin/64bit" adds 10, which leaves at least 8 characters for the file name.
    while (folder.string().size() < 200)
        folder /= std::string(40, 'd');
    const fs::path root = folder;
    const fs::path bin = root / "bin" / "64bit";
    // The 1 is the separator before the name. With a root of 225 characters bin has 235, the name
    // gets 23, and 235 + 1 + 23 = 259.
    const size_t name_length = 259 - bin.string().size() - 1;
    const fs::path executable = bin / std::string(name_length, 'o');
    ASSERT_EQ(executable.string().size(), 259u);
    fs::create_directories(root / "models");
    fs::copy_file(fixture("fixed_rows_center_face.onnx"), root / "models" / "yolo26n-face.onnx");
    {
        // The inner scope ends this log capture before the second one below starts.
        filter_instance instance;
        log_capture log;
        load_model(instance, host_model_places({true, executable, 0}));
        EXPECT_TRUE(instance.session);
        EXPECT_EQ(instance.status_text.load(), status_cpu);
    }

    // Longer than the system allows (ENAMETOOLONG): nothing can be there.
    fs::path too_long = "/nowhere";
    // Each name of 250 characters is within the usual limit of 255 for one component; it is the
    // total of over 5000 that exceeds the path limit.
    for (int i = 0; i < 20; ++i)
        too_long /= std::string(250, 'x');
    filter_instance instance;
    log_capture log;
    load_model(instance, host_model_places({true, too_long / "bin" / "64bit" / "obs", 0}));
    EXPECT_EQ(instance.status_text.load(), status_missing);
    EXPECT_FALSE(instance.session);
}

// The places are tried in order and the first that has the model is opened: a place tried before
// it was only informational, and an error only when no place has the model.
TEST(LoadModel, TriesThePlacesInOrderAndOpensTheFirstThatHasTheModel) {
    temp_folder temp;
    const fs::path none = temp.path() / "none.onnx";
    const fs::path first = temp.path() / "first.onnx";
    const fs::path second = temp.path() / "second.onnx";
    fs::copy_file(fixture("fixed_rows_center_face.onnx"), first);
    fs::copy_file(fixture("probe_input.onnx"), second);
    // The text is the same at both levels, so only the level tells a place that was passed over
    // from a search that failed.
    const auto not_found = [](int level, const fs::path &place) {
        return logged{level, "[Nebulix YOLO26] Modell nicht gefunden: " + place.string()};
    };
    {
        filter_instance instance;
        log_capture log;
        // Two of the three places hold a model, with different input names, so the name read back
        // shows which one was opened.
        load_model(instance, model_places{{none, second, first}, std::nullopt});
        EXPECT_EQ(instance.model_path, second.string());
        EXPECT_EQ(instance.input_name, "pixels"); // probe_input's names: the second place's model
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), not_found(LOG_INFO, none));
    }
    {
        filter_instance instance;
        log_capture log;
        load_model(instance, model_places{{none, temp.path() / "other.onnx"}, std::nullopt});
        EXPECT_FALSE(instance.session);
        EXPECT_EQ(instance.status_text.load(), status_missing);
        // One error line for each place, in the order tried, and nothing else: no summary line and
        // no CPU warning.
        EXPECT_EQ(log.lines(), (std::vector<logged>{not_found(LOG_ERROR, none),
                                                    not_found(LOG_ERROR, temp.path() / "other.onnx")}));
    }
}

TEST(Platform, RealExecutablePath) {
    const auto real = nebulix::platform::executable_path();
    ASSERT_TRUE(real.ok) << real.error_code;
    EXPECT_TRUE(real.path.is_absolute());
    // Tied to the name of the test program: renaming that build target means changing this line.
    EXPECT_EQ(real.path.filename(), "unit_tests");
    EXPECT_TRUE(fs::exists(real.path));
    // Called without an argument, it looks up the running program itself, so the first place must
    // match the three parent steps taken here by hand.
    EXPECT_EQ(host_model_places().paths.front(),
              real.path.parent_path().parent_path().parent_path() / "models" / "yolo26n-face.onnx");
}

} // namespace

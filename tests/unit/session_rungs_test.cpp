// The session ladder for a GPU provider, on real CPU sessions: a rung whose build throws or whose
// check run disagrees with the CPU's (zeros, no face, another face) is passed over for the next,
// and the CPU rung, the check's own reference, ends the ladder. The comparison's rules on rows.
#include "detector/face_model.hpp"
#include "detector/gpu_session.hpp"
#include "detector/load_model.hpp"
#include "detector/session_check.hpp"
#include "detector/session_rungs.hpp"

#include "detector_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace detector_test;

namespace {

// Opens every expected log line. As a plain `char` pointer it joins with + only when the other
// side is a std::string.
constexpr const char *prefix = "[Nebulix YOLO26] ";

// Gives an empty path when the variable is unset, since getenv then returns null and a path must
// not be built from null.
fs::path default_model() {
    const char *path = std::getenv("NEBULIX_DEFAULT_MODEL");
    return path ? fs::path(path) : fs::path();
}

enum class rung_kind { throws, real_model, zeros, no_face, other_face };

// The builders handed out capture `this`, and their sessions open in this object's environment.
// Each test therefore declares its ladder first, so that it is destroyed last.
struct ladder {
    face_model model; // its environment; the first one in the process also fetches the API

    // The CPU rung's session, with the filter's options.
    std::unique_ptr<Ort::Session> open(const fs::path &file) { return open_cpu_session(model.ort_env, file); }

    // Opens nothing itself: the session is made, or the exception thrown, only when the returned
    // function is called. A test can thus list a failing rung without failing while it sets up.
    std::function<std::unique_ptr<Ort::Session>()> builder(rung_kind kind) {
        switch (kind) {
        case rung_kind::throws:
            // The return type has to be spelled out: a body that only throws would deduce void,
            // which does not convert to the builder's type.
            return []() -> std::unique_ptr<Ort::Session> {
                throw Ort::Exception("80004005 Call failed.", ORT_FAIL);
            };
        case rung_kind::real_model:
            return [this] { return open(default_model()); };
        case rung_kind::zeros:
            return [this] { return open(fixture("zeros_1x100x6.onnx")); };
        case rung_kind::no_face:
            return [this] { return open(fixture("fixed_rows_none.onnx")); };
        case rung_kind::other_face:
            return [this] { return open(fixture("fixed_rows_center_face.onnx")); };
        }
        // Reached only by a value outside the enumerators; calling the empty function would throw
        // std::bad_function_call.
        return {};
    }
};

// Holds kinds instead of builders, so the table needs no environment; each test turns them into
// builders through its own ladder.
struct ladder_case {
    const char *name;
    rung_kind first;
    rung_kind second;
    // Index into the rungs in the order they are tried: 0 and 1 are the two candidates, 2 is the
    // CPU rung after them.
    size_t chosen;
    std::vector<logged> log; // the ladder's lines
    friend void PrintTo(const ladder_case &c, std::ostream *out) { *out << c.name; }
};

const std::string fused = "DirectML";
const std::string unfused = "DirectML ohne Graph-Fusion";

// The error text repeats what the throwing builder raises. failed_build(fused, unfused) gives
// "DirectML nicht erstellbar: 80004005 Call failed.; weiter mit DirectML ohne Graph-Fusion" after
// the prefix.
logged failed_build(const std::string &rung, const std::string &next) {
    return {LOG_WARNING, prefix + rung + " nicht erstellbar: 80004005 Call failed.; weiter mit " + next};
}
logged wrong(const std::string &rung, const std::string &why, const std::string &next) {
    return {LOG_WARNING, prefix + rung + " verworfen, rechnet falsch: " + why + "; weiter mit " + next};
}
// Expected for a candidate that passes its check; the cases that end on the CPU rung list no such
// line for it.
logged checked(const std::string &rung) {
    return {LOG_INFO, prefix + rung + " geprüft: Ergebnisse wie auf der CPU"};
}

class GpuLadder : public testing::TestWithParam<ladder_case> {};

TEST_P(GpuLadder, TakesTheFirstRungThatBuildsAndComputesAsTheCpu) {
    const ladder_case &c = GetParam();
    ladder l;
    detector::cpu_reference reference(l.builder(rung_kind::real_model), fixture("face-check.ppm"));
    log_capture log;
    detector::rung_choice choice =
        detector::climb_checked(reference, {{fused, l.builder(c.first)}, {unfused, l.builder(c.second)}});

    // Stops the test here on an empty choice, because the session is dereferenced below.
    ASSERT_TRUE(choice.session);
    EXPECT_EQ(choice.rung, c.chosen);
    // Compares the whole list, so a missing, extra or reordered line fails as well.
    EXPECT_EQ(log.lines(), c.log);
    // The session chosen finds the face, as the CPU does.
    const cv::Mat picture = detector::read_check_picture(fixture("face-check.ppm"));
    const detector::check_rows rows = detector::run_check(*choice.session, picture);
    // Rows compared with themselves cannot differ, yet the comparison still reports rows without a
    // face or with values that are not finite. No failure therefore means this session found a
    // face.
    EXPECT_EQ(detector::compare_check_rows(rows, rows, {}), std::nullopt);
}

// In first_agrees the second rung would throw, but no line about it is expected: the climb must
// stop at index 0 without building it. In both_wrong_cpu_fallback two warnings lead to index 2.
INSTANTIATE_TEST_SUITE_P(
    Rungs, GpuLadder,
    testing::Values(
        ladder_case{"first_agrees", rung_kind::real_model, rung_kind::throws, 0, {checked(fused)}},
        ladder_case{"first_fails_to_build",
                    rung_kind::throws,
                    rung_kind::real_model,
                    1,
                    {failed_build(fused, unfused), checked(unfused)}},
        ladder_case{"first_computes_zeros",
                    rung_kind::zeros,
                    rung_kind::real_model,
                    1,
                    {wrong(fused, "kein Gesicht gefunden", unfused), checked(unfused)}},
        ladder_case{"both_wrong_cpu_fallback",
                    rung_kind::no_face,
                    rung_kind::other_face,
                    2,
                    {wrong(fused, "kein Gesicht gefunden", unfused),
                     wrong(unfused, "Gesichter weichen von der CPU ab", "CPU")}},
        ladder_case{"fails_to_build_then_zeros",
                    rung_kind::throws,
                    rung_kind::zeros,
                    2,
                    {failed_build(fused, unfused), wrong(unfused, "kein Gesicht gefunden", "CPU")}}),
    [](const testing::TestParamInfo<ladder_case> &p) { return std::string(p.param.name); });

TEST(GpuLadder, ACheckThatCannotRunFailsItsRungAndTheCpuStillLoads) {
    ladder l;
    // The same model on both sides, but no picture to compare on.
    detector::cpu_reference reference(l.builder(rung_kind::real_model), fs::path("no-such-picture.ppm"));
    log_capture log;
    detector::rung_choice choice =
        detector::climb_checked(reference, {{fused, l.builder(rung_kind::real_model)}});
    ASSERT_TRUE(choice.session);
    // With a single candidate at index 0, the CPU rung is index 1.
    EXPECT_EQ(choice.rung, 1u);
    EXPECT_EQ(log.lines(),
              (std::vector<logged>{wrong(
                  fused, "Prüflauf fehlgeschlagen: Prüfbild nicht lesbar: no-such-picture.ppm", "CPU")}));
}

// Calls climb_rungs directly with a CPU rung of its own, so that this one can fail too. The error
// kept is the later "kein Speicher", not the first rung's.
TEST(GpuLadder, EveryRungFailingLeavesNoSessionAndTheLastError) {
    ladder l;
    const std::vector<detector::session_rung> rungs{
        {fused, l.builder(rung_kind::throws)},
        {"CPU", []() -> std::unique_ptr<Ort::Session> { throw std::runtime_error("kein Speicher"); }, false},
    };
    log_capture log;
    // The check accepts whatever session it gets, so only the builds can leave the choice empty.
    detector::rung_choice choice = detector::climb_rungs(rungs, [](Ort::Session &) { return std::nullopt; });
    EXPECT_FALSE(choice.session);
    EXPECT_EQ(choice.last_error, "kein Speicher");
    // The last rung's line ends in "kein Modell geladen", as no next rung is left to name. The
    // parentheses around the vector keep the macro from splitting it at the commas between its
    // braces.
    EXPECT_EQ(
        log.lines(),
        (std::vector<logged>{failed_build(fused, "CPU"),
                             {LOG_WARNING, std::string(prefix) +
                                               "CPU nicht erstellbar: kein Speicher; kein Modell geladen"}}));
}

// Rows as (x1, y1, x2, y2, confidence, class).
detector::check_rows rows_of(std::vector<std::vector<float>> rows) {
    detector::check_rows out;
    out.rows = rows.size();
    // Value k of row r ends up at r * 6 + k, so each row passed in must have exactly six values.
    // An empty list gives 0 rows.
    out.row_values = 6;
    for (const auto &r : rows)
        out.values.insert(out.values.end(), r.begin(), r.end());
    return out;
}

struct compare_case {
    const char *name;
    std::vector<std::vector<float>> cpu;
    std::vector<std::vector<float>> candidate;
    // Empty when the rows agree, otherwise the exact reason expected.
    std::optional<std::string> failure;
    friend void PrintTo(const compare_case &c, std::ostream *out) { *out << c.name; }
};

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
const std::vector<float> face{254.1f, 249.3f, 381.6f, 418.8f, 0.78f, 0};
// Too low a confidence to count as a face: on its own it gives "die CPU findet auf dem Prüfbild
// kein Gesicht".
const std::vector<float> weak{159.7f, 65.9f, 228.8f, 153.9f, 0.06f, 0};

class CheckRows : public testing::TestWithParam<compare_case> {};

TEST_P(CheckRows, AreTrustedOnlyWithinTheTolerance) {
    const compare_case &c = GetParam();
    EXPECT_EQ(detector::compare_check_rows(rows_of(c.cpu), rows_of(c.candidate), {}), c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Compare, CheckRows,
    testing::Values(
        compare_case{"same", {face, weak}, {face, weak}, std::nullopt},
        compare_case{"within_tolerance", {face}, {{255.0f, 248.4f, 382.5f, 419.7f, 0.771f, 0}}, std::nullopt},
        compare_case{"other_order", {face, weak}, {weak, face}, std::nullopt},
        compare_case{"weak_rows_differ", {face, weak}, {face, {0, 0, 10, 10, 0.2f, 0}}, std::nullopt},
        compare_case{"corner_off_by_two",
                     {face},
                     {{256.1f, 249.3f, 381.6f, 418.8f, 0.78f, 0}},
                     "Gesichter weichen von der CPU ab"},
        compare_case{"confidence_off",
                     {face},
                     {{254.1f, 249.3f, 381.6f, 418.8f, 0.76f, 0}},
                     "Gesichter weichen von der CPU ab"},
        compare_case{
            "extra_face", {face}, {face, {10, 10, 60, 60, 0.3f, 0}}, "Gesichter weichen von der CPU ab"},
        compare_case{"zeros", {face}, {{0, 0, 0, 0, 0, 0}}, "kein Gesicht gefunden"},
        compare_case{"not_finite", {face}, {{254.1f, nan, 381.6f, 418.8f, 0.78f, 0}}, "nicht endliche Werte"},
        compare_case{"no_rows", {face}, {}, "keine Zeilen"},
        compare_case{"cpu_finds_no_face", {weak}, {weak}, "die CPU findet auf dem Prüfbild kein Gesicht"}),
    [](const testing::TestParamInfo<compare_case> &p) { return std::string(p.param.name); });

TEST(CheckPicture, IsReadAsBgrAndRefusedWhenNotAnEightBitPpm) {
    temp_folder temp;
    const fs::path good = temp.path() / "good.ppm";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // read. Binary mode keeps line ends unchanged.
    std::ofstream(good, std::ios::binary) << "P6\n2 1\n255\n" << std::string("\x10\x20\x30\x40\x50\x60", 6);
    const cv::Mat bgr = detector::read_check_picture(good);
    ASSERT_EQ(bgr.size(), cv::Size(2, 1));
    // The second pixel is stored as red 0x40, green 0x50, blue 0x60 and must come back with blue
    // first.
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1), cv::Vec3b(0x60, 0x50, 0x40));

    const fs::path ascii = temp.path() / "ascii.ppm";
    // Complete for its one pixel, so only the text format can be the reason for refusing it.
    std::ofstream(ascii) << "P3\n1 1\n255\n1 2 3\n";
    const fs::path short_file = temp.path() / "short.ppm";
    // A 2x2 picture needs 2 * 2 * 3 = 12 bytes after the header; three are there.
    std::ofstream(short_file, std::ios::binary) << "P6\n2 2\n255\nabc";
    EXPECT_THROW(detector::read_check_picture(ascii), std::runtime_error);
    EXPECT_THROW(detector::read_check_picture(short_file), std::runtime_error);
    EXPECT_THROW(detector::read_check_picture(temp.path() / "none.ppm"), std::runtime_error);
}

} // namespace

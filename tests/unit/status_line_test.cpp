// The wording of the debug overlay's status line.
#include "overlay/status_line.hpp"

#include <gtest/gtest.h>

namespace {

struct status_case {
    // Filled by position in the rows below: model OK, DirectML rather than CPU, blur on, face
    // count, highest confidence, analyses per second. Reordering the members of status_line_values
    // changes what the rows mean.
    status_line_values values;
    // The whole line, so separators and the three decimals count too: 0.8734 must read 0.873.
    const char *expected;
};

class StatusLine : public testing::TestWithParam<status_case> {};

} // namespace

TEST_P(StatusLine, ReadsAsExpected) {
    EXPECT_EQ(build_status_line(GetParam().values), GetParam().expected);
}

// The rows show each of the three flags both on and off. With no name generator, gtest numbers
// them from 0, so a row inserted in the middle renames the later ones.
INSTANTIATE_TEST_SUITE_P(
    Overlay, StatusLine,
    testing::Values(
        status_case{{true, true, true, 2, 0.8734f, 20},
                    "Nebulix YOLO26 | Modell OK | DirectML | Blur EIN | Gesichter 2 | MaxConf 0.873 | "
                    "Analyse 20 FPS"},
        status_case{
            {true, false, false, 0, 0.0f, 1},
            "Nebulix YOLO26 | Modell OK | CPU | Blur AUS | Gesichter 0 | MaxConf 0.000 | Analyse 1 FPS"},
        status_case{
            {false, false, true, 0, 0.0f, 20},
            "Nebulix YOLO26 | Modell FEHLER | CPU | Blur EIN | Gesichter 0 | MaxConf 0.000 | Analyse 20 FPS"},
        // Rounded, not cut: 0.9996 gives 1.000; the float nearest 0.2505 lies just below it and gives 0.250.
        status_case{{true, true, false, 12, 0.9996f, 60},
                    "Nebulix YOLO26 | Modell OK | DirectML | Blur AUS | Gesichter 12 | MaxConf 1.000 | "
                    "Analyse 60 FPS"},
        status_case{
            {true, false, true, 1, 0.2505f, 7},
            "Nebulix YOLO26 | Modell OK | CPU | Blur EIN | Gesichter 1 | MaxConf 0.250 | Analyse 7 FPS"}));

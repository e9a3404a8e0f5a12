// The detection pass: letterbox geometry and row decoding on fixed-row models, the output checks,
// and the model input seen end to end through a model that echoes it.
#include "detector/analyse_frame.hpp"
#include "detector/detect_faces.hpp"

#include "detector_support.hpp"
#include "support/frame_builder.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace detector_test;

// For readable failures: gtest finds these by argument-dependent lookup on face_box.
inline bool operator==(const face_box &a, const face_box &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.confidence == b.confidence;
}

inline void PrintTo(const face_box &b, std::ostream *out) {
    *out << "{" << b.x << ", " << b.y << ", " << b.width << ", " << b.height << ", " << b.confidence << "}";
}

namespace {

cv::Mat picture(int width, int height) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 80, 120));
}

struct decode_case {
    const char *name;
    const char *model;
    int width;
    int height;
    float threshold;
    face_list expected;
    float max_confidence;
    friend void PrintTo(const decode_case &c, std::ostream *out) { *out << c.name; }
};

class Decoding : public testing::TestWithParam<decode_case> {};

TEST_P(Decoding, GivesTheBoxesInPicturePixels) {
    const decode_case &c = GetParam();
    auto instance = instance_with_model(c.model);
    instance->threshold = c.threshold;
    instance->max_confidence = 0.5f; // rewritten by every accepted output
    EXPECT_EQ(detect_faces(*instance, picture(c.width, c.height)), c.expected);
    EXPECT_EQ(instance->max_confidence, c.max_confidence);
}

// fixed_rows_example: one row (100, 140, 300, 340, 0.9).
// fixed_rows_mapping and fixed_rows_fill: the rows are listed in make_models.py, with the boxes below.
INSTANTIATE_TEST_SUITE_P(
    DetectFaces, Decoding,
    testing::Values(
        // Scale 0.5, picture 640 x 360 at offsets 0 and 140.
        decode_case{"landscape_1280x720",
                    "fixed_rows_example.onnx",
                    1280,
                    720,
                    0.25f,
                    {{200, 0, 400, 400, 0.9f}},
                    0.9f},
        // Scale 0.5, picture 360 x 640 at offsets 140 and 0.
        decode_case{"portrait_720x1280",
                    "fixed_rows_example.onnx",
                    720,
                    1280,
                    0.25f,
                    {{0, 280, 320, 400, 0.9f}},
                    0.9f},
        // 721 * 0.5 = 360.5 rounds away from zero to 361; offset (640 - 361) / 2 truncates to 139.
        decode_case{"half_pixel_1280x721",
                    "fixed_rows_example.onnx",
                    1280,
                    721,
                    0.25f,
                    {{200, 2, 400, 400, 0.9f}},
                    0.9f},
        decode_case{"identity_640x640",
                    "fixed_rows_example.onnx",
                    640,
                    640,
                    0.25f,
                    {{100, 140, 200, 200, 0.9f}},
                    0.9f},
        decode_case{"example_below_threshold", "fixed_rows_example.onnx", 640, 640, 0.95f, {}, 0.9f},
        decode_case{"mapping_640x640",
                    "fixed_rows_mapping.onnx",
                    640,
                    640,
                    0.25f,
                    {
                        {10, 20, 41, 41, 0.5f},   // fractional corners round outwards
                        {200, 100, 4, 100, 0.5f}, // 4 wide stays, 3 wide went
                        {300, 320, 100, 4, 0.5f}, // 4 high stays, 3 high went
                        {0, 0, 640, 30, 0.5f},    // clamped into the picture
                        {0, 0, 640, 640, 0.5f},   // beyond the integer range, still clamped
                        {10, 400, 50, 50, 0.25f}, // equal to the threshold passes; just below did not
                    },
                    // From the row with a NaN corner; NaN and infinite confidences do not count.
                    0.97f},
        // Only rows with non-finite corners reach 0.6: no box, their confidences still count.
        decode_case{"mapping_high_threshold", "fixed_rows_mapping.onnx", 640, 640, 0.6f, {}, 0.97f},
        // Boxes in the grey bands collapse to height 0; one reaching into the picture is cut at its edge.
        decode_case{
            "fill_1280x720", "fixed_rows_fill.onnx", 1280, 720, 0.25f, {{0, 0, 1280, 120, 0.9f}}, 0.9f},
        decode_case{"all_below_threshold", "fixed_rows_below.onnx", 640, 640, 0.25f, {}, 0.2f},
        decode_case{"no_positive_confidence", "fixed_rows_no_confidence.onnx", 640, 640, 0.05f, {}, 0.0f}),
    [](const testing::TestParamInfo<decode_case> &p) { return std::string(p.param.name); });

TEST(DetectFaces, KeepsEveryRowInOrderWithoutFurtherSuppression) {
    auto instance = instance_with_model("fixed_rows_300.onnx");
    face_list expected;
    for (int i = 0; i < 300; ++i)
        expected.push_back(
            {(i % 20) * 30, (i / 20) * 40, 50, 50, static_cast<float>(0.3 + ((i * 37) % 100) / 200.0)});
    EXPECT_EQ(detect_faces(*instance, picture(640, 640)), expected);
}

struct format_case {
    const char *model;
    const char *message;
    friend void PrintTo(const format_case &c, std::ostream *out) { *out << c.model; }
};

class OutputFormat : public testing::TestWithParam<format_case> {};

TEST_P(OutputFormat, FailsWithTheExportHintAndKeepsMaxConfidence) {
    auto instance = instance_with_model(GetParam().model);
    instance->max_confidence = 0.42f;
    try {
        detect_faces(*instance, picture(1280, 720));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(instance->max_confidence, 0.42f);
}

#define FORMAT_MESSAGE(dims, count)                                                                          \
    "Unerwartetes YOLO26-ONNX-Ausgabeformat: erwartet [1,N,K] mit K>=6 (NMS-Export), erhalten [" dims        \
    "] mit " count " Werten. Bitte Export/Modellformat prüfen."

INSTANTIATE_TEST_SUITE_P(
    DetectFaces, OutputFormat,
    testing::Values(format_case{"bad_shape_1x20x5.onnx", FORMAT_MESSAGE("1,20,5", "100")},
                    format_case{"bad_shape_1x0x6.onnx", FORMAT_MESSAGE("1,0,6", "0")},
                    format_case{"bad_shape_2x10x6.onnx", FORMAT_MESSAGE("2,10,6", "120")},
                    format_case{"bad_shape_2d.onnx", FORMAT_MESSAGE("20,6", "120")},
                    format_case{"bad_shape_4d.onnx", FORMAT_MESSAGE("1,1,20,6", "120")},
                    // The right shape in 64-bit floats: read as floats it would overrun the output.
                    format_case{
                        "wrong_type_double.onnx",
                        "Unerwarteter Datentyp der YOLO26-ONNX-Ausgabe: erwartet float (1), erhalten 11. "
                        "Bitte Export/Modellformat prüfen."}),
    [](const testing::TestParamInfo<format_case> &p) {
        const std::string model = p.param.model;
        return model.substr(0, model.find('.'));
    });

TEST(DetectFaces, NothingToDoLeavesMaxConfidenceAlone) {
    filter_instance without_session;
    without_session.max_confidence = 0.42f;
    EXPECT_TRUE(detect_faces(without_session, picture(640, 480)).empty());
    EXPECT_EQ(without_session.max_confidence, 0.42f);

    auto instance = instance_with_model("fixed_rows_example.onnx");
    instance->max_confidence = 0.42f;
    EXPECT_TRUE(detect_faces(*instance, cv::Mat()).empty());
    EXPECT_TRUE(detect_faces(*instance, cv::Mat(0, 640, CV_8UC3)).empty());
    EXPECT_EQ(instance->max_confidence, 0.42f);
}

TEST(DetectFaces, ImageErrorsPropagate) {
    auto instance = instance_with_model("fixed_rows_example.onnx");
    instance->max_confidence = 0.42f;
    // 2000 x 1: the scaled height rounds to 0 pixels, which the resize rejects.
    EXPECT_THROW(detect_faces(*instance, picture(2000, 1)), std::exception);
    // Not the 8-bit BGR analysis image.
    EXPECT_THROW(detect_faces(*instance, cv::Mat(480, 640, CV_8UC1, cv::Scalar(0))), std::exception);
    EXPECT_EQ(instance->max_confidence, 0.42f);
}

// probe_input echoes its input: row i carries input element i as its confidence, with a box over
// the whole input, so threshold 0 returns the input tensor in memory order.
struct probe_case {
    const char *name;
    std::function<cv::Mat()> image;
    // Where the picture lands in the 640 x 640 input, stated here rather than computed.
    int offset_x, offset_y, scaled_width, scaled_height;
    friend void PrintTo(const probe_case &c, std::ostream *out) { *out << c.name; }
};

class ModelInput : public testing::TestWithParam<probe_case> {};

TEST_P(ModelInput, IsLetterboxedPlanarRgbInUnitRange) {
    const probe_case &c = GetParam();
    const cv::Mat image = c.image();
    auto instance = instance_with_model("probe_input.onnx");
    instance->threshold = 0.0f;
    const face_list rows = detect_faces(*instance, image);
    ASSERT_EQ(rows.size(), 3u * 640 * 640);
    EXPECT_EQ(rows.front(), (face_box{0, 0, image.cols, image.rows, rows.front().confidence}));

    // The expected input in BGR: grey, and the picture resized bilinearly into its place.
    cv::Mat expected(640, 640, CV_8UC3, cv::Scalar(114, 114, 114));
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(c.scaled_width, c.scaled_height), 0, 0, cv::INTER_LINEAR);
    scaled.copyTo(expected(cv::Rect(c.offset_x, c.offset_y, c.scaled_width, c.scaled_height)));

    size_t mismatches = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int channel = static_cast<int>(i / (640 * 640)); // 0 red, 1 green, 2 blue
        const int y = static_cast<int>(i / 640 % 640);
        const int x = static_cast<int>(i % 640);
        const float want = expected.at<cv::Vec3b>(y, x)[2 - channel] / 255.0f;
        if (std::abs(rows[i].confidence - want) > 1e-6f && mismatches++ < 5)
            ADD_FAILURE() << "channel " << channel << " y " << y << " x " << x << ": " << rows[i].confidence
                          << " instead of " << want;
    }
    EXPECT_EQ(mismatches, 0u);
}

cv::Mat gradient(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256),
                                                  static_cast<uchar>((x + 3 * y) % 256));
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    DetectFaces, ModelInput,
    testing::Values(
        // Unscaled: every value is the picture's own, so channel order and layout show exactly.
        probe_case{"unscaled_640x320", [] { return gradient(640, 320); }, 0, 160, 640, 320},
        // Bands at the top and bottom after halving; one colour, so only the bands' edges matter.
        probe_case{"halved_1280x720", [] { return cv::Mat(720, 1280, CV_8UC3, cv::Scalar(10, 200, 60)); }, 0,
                   140, 640, 360},
        // Enlarged 2.1333 times to 640 x 427: bilinear values, the odd border row at the bottom.
        probe_case{"enlarged_300x200", [] { return gradient(300, 200); }, 0, 106, 640, 427},
        // Bands left and right.
        probe_case{"portrait_320x640", [] { return gradient(320, 640); }, 160, 0, 320, 640}),
    [](const testing::TestParamInfo<probe_case> &p) { return std::string(p.param.name); });

} // namespace

// One analysis state kept over a stream whose frames change size and format, on the model that
// echoes its input: every analysis hands the model the same tensor and gets the same faces (the
// echoed tensor) as a state made for that frame alone, whatever the frames before it left in the
// kept conversion, letterbox border and output buffer.
TEST(KeptAnalysisState, FollowsSizeAndFormatChangesMidStream) {
    const auto instance = instance_with_model("probe_input.onnx");
    const analysis_request request{0.0f, 0, 1, 0};
    const struct {
        video_format format;
        uint32_t width;
        uint32_t height;
    } frames[] = {{VIDEO_FORMAT_I420, 1280, 720},
                  {VIDEO_FORMAT_NV12, 480, 640},
                  {VIDEO_FORMAT_BGRA, 200, 120},
                  {VIDEO_FORMAT_I420, 1280, 720}};
    analysis_state kept;
    analysis_outcome kept_outcome;
    uint32_t seed = 3;
    for (const auto &f : frames) {
        SCOPED_TRACE(testing::Message() << f.width << "x" << f.height << " format " << f.format);
        test_support::test_frame frame(f.format, f.width, f.height, 8);
        frame.fill_random(seed++);

        analyse_frame(*instance, kept, frame.frame(), request, Ort::RunOptions{nullptr}, kept_outcome);
        analysis_state fresh;
        analysis_outcome alone;
        analyse_frame(*instance, fresh, frame.frame(), request, Ort::RunOptions{nullptr}, alone);

        ASSERT_EQ(alone.result, analysis_outcome::kind::found) << alone.error;
        ASSERT_EQ(kept_outcome.result, analysis_outcome::kind::found) << kept_outcome.error;
        EXPECT_EQ(kept.input.tensor, fresh.input.tensor);
        EXPECT_EQ(kept_outcome.max_confidence, alone.max_confidence);
        ASSERT_EQ(kept_outcome.faces.size(), alone.faces.size());
        EXPECT_TRUE(kept_outcome.faces == alone.faces);
    }
}

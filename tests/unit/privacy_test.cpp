// Privacy check of the whole filter on real photographs, judged by detectors of its own: OpenCV's
// Haar cascade finds the faces in the input; after filter_create, filter_update and filter_video
// on I420 frames, pixels far from every face are unchanged, every face is blurred, and no face is
// found again in a blurred region, with the blur strength at a fifth of the widest face's width.
// Then, for faces of 50 to 500 pixels and every masking style at a relative strength of 30 %,
// neither the Haar cascade nor MTCNN, a neural detector of another family than the filter's
// model, finds the masked face. (At 20 % MTCNN still finds blurred faces up to 150 pixels wide
// and the cascade a mosaic of a 100 pixel face: see the privacy curve.)
//
// Needs the default model (NEBULIX_DEFAULT_MODEL, set by ctest), the MTCNN networks
// (NEBULIX_JUDGE_MODELS), Debian's opencv-data cascades and the photographs of python3-skimage
// and opencv-doc.
#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"
#include "privacy_curve/mtcnn_judge.hpp"
#include "settings/settings_table.hpp"
#include "support/frame_builder.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path cascade_file = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
const fs::path astronaut_file = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const fs::path messi_file = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

class haar_detector {
  public:
    haar_detector() {
        if (!cascade_.load(cascade_file.string()))
            throw std::runtime_error("cannot load " + cascade_file.string());
    }
    std::vector<cv::Rect> faces(const cv::Mat &bgr, int min_width) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> found;
        cascade_.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(min_width, min_width));
        return found;
    }
    // The widest face found with 5 neighbours, where the cascade makes no false finds in these
    // photographs; the empty rectangle when there is none.
    cv::Rect reference_face(const cv::Mat &bgr) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found;
        cascade_.detectMultiScale(grey, found, 1.1, 5);
        const auto widest =
            std::max_element(found.begin(), found.end(),
                             [](const cv::Rect &a, const cv::Rect &b) { return a.width < b.width; });
        return widest == found.end() ? cv::Rect() : *widest;
    }

  private:
    cv::CascadeClassifier cascade_;
};

double iou(const cv::Rect &a, const cv::Rect &b) {
    const double common = (a & b).area();
    return common / (a.area() + b.area() - common);
}

cv::Point centre(const cv::Rect &r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

bool finds(const std::vector<cv::Rect> &found, const cv::Rect &face) {
    return std::any_of(found.begin(), found.end(),
                       [&](const cv::Rect &f) { return iou(f, face) >= 0.3 || face.contains(centre(f)); });
}

// One photograph placed into the frame at a scale.
struct placement {
    const fs::path *photo;
    double scale;
    cv::Point at; // top-left corner in the frame
};

struct privacy_case {
    const char *name;
    int width;
    int height;
    std::vector<placement> photos;
};

void PrintTo(const privacy_case &c, std::ostream *out) {
    *out << c.name;
}

struct settings_deleter {
    void operator()(obs_data_t *d) const { obs_data_release(d); }
};
struct instance_deleter {
    void operator()(void *i) const { filter_destroy(i); }
};

class Privacy : public ::testing::TestWithParam<privacy_case> {
  protected:
    static void SetUpTestSuite() {
        const char *model = std::getenv("NEBULIX_DEFAULT_MODEL");
        if (!model || !*model)
            return;
        model_path_ = model;
    }

    void SetUp() override {
        if (model_path_.empty())
            GTEST_SKIP() << "NEBULIX_DEFAULT_MODEL not set (ctest sets it)";
        ASSERT_TRUE(fs::is_regular_file(model_path_)) << model_path_ << " missing: run scripts/setup";
        for (const fs::path *file : {&cascade_file, &astronaut_file, &messi_file})
            ASSERT_TRUE(fs::exists(*file)) << *file << " missing: run scripts/setup";
    }

    static fs::path model_path_;
};

fs::path Privacy::model_path_;

// The I420 planes of a BGR image, and back.
void load_i420(test_support::test_frame &frame, const cv::Mat &bgr) {
    cv::Mat packed;
    cv::cvtColor(bgr, packed, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols;
    const int h = bgr.rows;
    frame.set_pixels(0, packed.rowRange(0, h));
    const cv::Mat chroma = packed.rowRange(h, h + h / 2).clone().reshape(1, h); // U then V, w/2 wide
    frame.set_pixels(1, chroma.rowRange(0, h / 2));
    frame.set_pixels(2, chroma.rowRange(h / 2, h));
    ASSERT_EQ(w % 2, 0);
}

cv::Mat bgr_of(const test_support::test_frame &frame, int w, int h) {
    cv::Mat packed(h + h / 2, w, CV_8UC1);
    frame.pixels(0).copyTo(packed.rowRange(0, h));
    cv::Mat chroma(h, w / 2, CV_8UC1);
    frame.pixels(1).copyTo(chroma.rowRange(0, h / 2));
    frame.pixels(2).copyTo(chroma.rowRange(h / 2, h));
    chroma.reshape(1, h / 2).copyTo(packed.rowRange(h, h + h / 2));
    cv::Mat bgr;
    cv::cvtColor(packed, bgr, cv::COLOR_YUV2BGR_I420);
    return bgr;
}

TEST_P(Privacy, FacesFoundInTheInputAreBlurredAndNothingFarFromThemChanges) {
    const privacy_case &c = GetParam();
    haar_detector haar;

    // Compose the frame; each photograph's face, as the independent detector sees it there.
    cv::Mat composed(c.height, c.width, CV_8UC3, cv::Scalar(48, 42, 40));
    std::vector<cv::Rect> faces;
    for (const placement &p : c.photos) {
        const cv::Mat photo = cv::imread(p.photo->string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << *p.photo;
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(), p.scale, p.scale,
                   p.scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
        // The part of the photograph that falls into the frame.
        const cv::Rect frame_rect(0, 0, c.width, c.height);
        const cv::Rect where = cv::Rect(p.at, scaled.size()) & frame_rect;
        scaled(where - p.at).copyTo(composed(where));
        // The face as the cascade finds it in the photograph itself, strictly (5 neighbours), scaled.
        const cv::Rect reference = haar.reference_face(photo);
        ASSERT_FALSE(reference.empty()) << "the Haar cascade finds no face in " << *p.photo;
        const cv::Rect face(cvRound(reference.x * p.scale), cvRound(reference.y * p.scale),
                            cvRound(reference.width * p.scale), cvRound(reference.height * p.scale));
        ASSERT_EQ((face + p.at) & frame_rect, face + p.at) << "face outside the frame";
        faces.push_back(face + p.at);
    }

    test_support::test_frame frame(VIDEO_FORMAT_I420, static_cast<uint32_t>(c.width),
                                   static_cast<uint32_t>(c.height), 24);
    load_i420(frame, composed);
    const cv::Mat before = bgr_of(frame, c.width, c.height);
    const std::vector<cv::Mat> planes_before{frame.pixels(0), frame.pixels(1), frame.pixels(2)};

    int widest = 0;
    for (const cv::Rect &face : faces) {
        EXPECT_TRUE(finds(haar.faces(before, face.width / 2), face))
            << "face " << face << " not found in the input";
        widest = std::max(widest, face.width);
    }
    const double strength = std::ceil(widest / 5.0);

    // The filter, through its host callbacks.
    std::unique_ptr<obs_data_t, settings_deleter> settings(obs_data_create());
    filter_defaults(settings.get());
    obs_data_set_double(settings.get(), setting::blur_strength, strength);
    std::unique_ptr<void, instance_deleter> instance(
        create_filter(settings.get(), nullptr, model_places{{model_path_}, std::nullopt}));
    ASSERT_TRUE(instance);
    ASSERT_TRUE(static_cast<filter_instance *>(instance.get())->session)
        << static_cast<filter_instance *>(instance.get())->status_text.load();
    filter_update(instance.get(), settings.get());
    frame.frame().timestamp = 0;
    ASSERT_EQ(filter_video(instance.get(), &frame.frame()), &frame.frame());
    EXPECT_TRUE(frame.canary_intact());
    const cv::Mat after = bgr_of(frame, c.width, c.height);

    // Far from every face: more than one face width beside it, one face height above or below.
    cv::Mat near_faces = cv::Mat::zeros(c.height, c.width, CV_8UC1);
    for (const cv::Rect &f : faces)
        near_faces(cv::Rect(f.x - f.width, f.y - f.height, 3 * f.width, 3 * f.height) &
                   cv::Rect(0, 0, c.width, c.height))
            .setTo(255);
    for (size_t plane = 0; plane < 3; ++plane) {
        const cv::Mat now = frame.pixels(plane);
        cv::Mat near;
        cv::resize(near_faces, near, now.size(), 0, 0, cv::INTER_NEAREST);
        cv::Mat changed;
        cv::compare(now, planes_before[plane], changed, cv::CMP_NE);
        changed.setTo(0, near);
        EXPECT_EQ(cv::countNonZero(changed), 0) << "plane " << plane << " changed far from every face";
    }

    // Every face is blurred, and where the filter blurred, the face is gone for the Haar cascade.
    cv::Mat blurred;
    cv::compare(frame.pixels(0), planes_before[0], blurred, cv::CMP_NE);
    const std::vector<cv::Rect> found_after = haar.faces(after, 24);
    for (const cv::Rect &face : faces)
        EXPECT_GE(cv::countNonZero(blurred(face)), face.area() / 2) << "face " << face << " left unblurred";
    for (const cv::Rect &again : haar.faces(after, 24)) {
        const bool in_blurred_region = blurred.at<uint8_t>(centre(again)) != 0;
        const bool on_a_face = std::any_of(faces.begin(), faces.end(),
                                           [&](const cv::Rect &face) { return iou(again, face) >= 0.3; });
        EXPECT_FALSE(in_blurred_region || on_a_face)
            << "face " << again << " found again after a blur of strength " << strength;
    }

    // The next analyses, one per frame of the same picture: with the bundled model most see it at
    // half the resolution and keep what the full one found; every one leaves each face masked.
    for (uint64_t next = 1; next < 5; ++next) {
        load_i420(frame, composed);
        frame.frame().timestamp = next * 50'000'000ULL; // each one due at 20 analyses a second
        ASSERT_EQ(filter_video(instance.get(), &frame.frame()), &frame.frame());
        cv::Mat changed;
        cv::compare(frame.pixels(0), planes_before[0], changed, cv::CMP_NE);
        for (const cv::Rect &face : faces)
            EXPECT_GE(cv::countNonZero(changed(face)), face.area() / 2)
                << "face " << face << " left unblurred by analysis " << next + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Photographs, Privacy,
    ::testing::Values(privacy_case{"AstronautAndMessiSideBySide",
                                   1280,
                                   720,
                                   {{&astronaut_file, 1.0, {60, 100}}, {&messi_file, 1.3, {580, 180}}}},
                      privacy_case{"AstronautClose", 1280, 720, {{&astronaut_file, 2.0, {128, -100}}}},
                      privacy_case{"MessiLarge", 1280, 720, {{&messi_file, 2.2, {0, -16}}}},
                      privacy_case{"MessiSmall", 640, 360, {{&messi_file, 0.9, {20, 20}}}}),
    [](const ::testing::TestParamInfo<privacy_case> &param_info) {
        return std::string(param_info.param.name);
    });

// A photograph scaled so that its face is `width` pixels wide, cut to at least three face widths
// (at least 1280 x 720 where the photograph reaches), even-sized; and the face in it.
struct scene {
    cv::Mat frame;
    cv::Rect face;
};

scene scene_with_face_width(const cv::Mat &photo, const cv::Rect &face, int width) {
    const double scale = static_cast<double>(width) / face.width;
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
    const cv::Rect scaled_face(cvRound(face.x * scale), cvRound(face.y * scale), cvRound(face.width * scale),
                               cvRound(face.height * scale));
    const int cols = std::min(scaled.cols, std::max(3 * width, 1280)) & ~1;
    const int rows = std::min(scaled.rows, std::max(3 * width, 720)) & ~1;
    const int left = std::clamp(scaled_face.x + scaled_face.width / 2 - cols / 2, 0, scaled.cols - cols);
    const int top = std::clamp(scaled_face.y + scaled_face.height / 2 - rows / 2, 0, scaled.rows - rows);
    const cv::Rect window(left, top, cols, rows);
    return {scaled(window).clone(), scaled_face - window.tl()};
}

struct judge_verdict {
    bool haar;
    bool mtcnn;
};

class RelativeStrength : public Privacy {};

TEST_P(RelativeStrength, HidesEveryFaceFromBothJudgesInEveryStyle) {
    const char *judge_dir = std::getenv("NEBULIX_JUDGE_MODELS");
    ASSERT_TRUE(judge_dir && *judge_dir) << "NEBULIX_JUDGE_MODELS not set (ctest sets it)";
    nebulix::tools::mtcnn_judge mtcnn(judge_dir);
    haar_detector haar;
    const auto judge = [&](const cv::Mat &bgr, const cv::Rect &face) {
        return judge_verdict{finds(haar.faces(bgr, face.width / 2), face),
                             finds(mtcnn.faces(bgr, face.width / 2), face)};
    };

    const fs::path &photo_file = *GetParam().photos.front().photo;
    const cv::Mat photo = cv::imread(photo_file.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << photo_file;
    const cv::Rect reference = haar.reference_face(photo);
    ASSERT_FALSE(reference.empty());

    std::unique_ptr<obs_data_t, settings_deleter> settings(obs_data_create());
    filter_defaults(settings.get());
    obs_data_set_int(settings.get(), setting::relative_strength, 30);
    std::unique_ptr<void, instance_deleter> instance(
        create_filter(settings.get(), nullptr, model_places{{model_path_}, std::nullopt}));
    ASSERT_TRUE(instance);
    ASSERT_TRUE(static_cast<filter_instance *>(instance.get())->session);

    bool some_found_before[2] = {false, false};
    for (const int width : {50, 100, 150, 200, 300, 400, 500}) {
        const scene s = scene_with_face_width(photo, reference, width);
        test_support::test_frame frame(VIDEO_FORMAT_I420, static_cast<uint32_t>(s.frame.cols),
                                       static_cast<uint32_t>(s.frame.rows), 8);
        load_i420(frame, s.frame);
        const std::vector<cv::Mat> planes{frame.pixels(0), frame.pixels(1), frame.pixels(2)};
        const judge_verdict before = judge(bgr_of(frame, s.frame.cols, s.frame.rows), s.face);
        some_found_before[0] |= before.haar;
        some_found_before[1] |= before.mtcnn;

        for (const int style : {0, 1, 2}) {
            SCOPED_TRACE("face " + std::to_string(width) + " px, style " + std::to_string(style));
            for (size_t p = 0; p < planes.size(); ++p)
                frame.set_pixels(p, planes[p]);
            obs_data_set_int(settings.get(), setting::mask_style, style);
            filter_update(instance.get(), settings.get()); // the next frame is analysed
            frame.frame().timestamp = 0;
            ASSERT_EQ(filter_video(instance.get(), &frame.frame()), &frame.frame());

            cv::Mat masked;
            cv::compare(frame.pixels(0), planes[0], masked, cv::CMP_NE);
            ASSERT_GE(cv::countNonZero(masked(s.face)), s.face.area() / 2) << "face left unmasked";
            const judge_verdict after = judge(bgr_of(frame, s.frame.cols, s.frame.rows), s.face);
            EXPECT_FALSE(after.haar) << "the Haar cascade finds the masked face";
            EXPECT_FALSE(after.mtcnn) << "MTCNN finds the masked face";
        }
    }
    // Each judge must see the faces unmasked at some size, or its silence proves nothing.
    EXPECT_TRUE(some_found_before[0]) << "the Haar cascade finds no unmasked face";
    EXPECT_TRUE(some_found_before[1]) << "MTCNN finds no unmasked face";
}

INSTANTIATE_TEST_SUITE_P(Photographs, RelativeStrength,
                         ::testing::Values(privacy_case{"Astronaut", 0, 0, {{&astronaut_file, 1.0, {}}}},
                                           privacy_case{"Messi", 0, 0, {{&messi_file, 1.0, {}}}}),
                         [](const ::testing::TestParamInfo<privacy_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace

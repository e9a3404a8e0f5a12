// nebulix-blur as a user runs it: the built binary (NEBULIX_BLUR) on real files, its exit status,
// its one-line errors and its summary.
#include "cli_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace cli_support;
namespace fs = std::filesystem;

// The astronaut's face (about x 177..272, y 66..161) and a corner far from it.
const cv::Rect face(185, 75, 80, 80);
const cv::Rect corner(0, 0, 60, 60);

// The picture as the I420 round trip leaves it: what the runner's unmasked pixels come back as.
cv::Mat i420_round_trip(const cv::Mat &bgr) {
    cv::Mat i420;
    cv::Mat round_trip;
    // This conversion needs an even width and height, because each chroma sample covers 2 x 2
    // pixels; the 512 x 512 picture meets that.
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    cv::cvtColor(i420, round_trip, cv::COLOR_YUV2BGR_I420);
    return round_trip;
}

// Runs the program once per kind of bad input and holds it to three things: the expected exit
// status, exactly one line on stderr containing the message, and nothing on stdout.
TEST_F(Cli, BadInputGivesOneErrorLineAndNonZeroExit) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // text is on disk before the program runs.
    std::ofstream(dir_ / "not-a-video.mp4") << "hello";
    std::ofstream(dir_ / "model.onnx") << "not a model";
    // A valid image, as the clip below is a valid video, so the cases using them fail because of
    // their other arguments and not because of the input.
    cv::imwrite((dir_ / "small.png").string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(1, 2, 3)));
    const std::string small = (dir_ / "small.png").string();
    const std::string clip = (dir_ / "clip.mp4").string();
    int made = -1;
    shell("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -pix_fmt yuv420p " +
              quoted(clip),
          &made);
    // Without the clip, the cases that use it would fail with a different message, so the test
    // stops here.
    ASSERT_EQ(made, 0);
    struct bad {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    // Status 2 goes with a wrong command line (no input, a value out of range), status 1 with
    // files, folders, output types and models that can't be used. The message is only a part of
    // the expected line. The /proc case works even for root, since no new file can be created
    // there.
    const std::vector<bad> cases{
        {{}, 2, "no input file given"},
        {{"--blur-strength", "100", small}, 2, "--blur-strength must be within 3..81"},
        {{(dir_ / "missing.mp4").string()}, 1, "input file not found"},
        {{dir_.string(), "-o", dir_.string()}, 1, "would overwrite the input"},
        {{small, "-o", dir_.string()}, 1, "it is a folder"},
        {{clip, "-o", clip}, 1, "would overwrite the input"},
        {{clip, "-o", "/proc/nebulix-out.mp4"}, 1, "cannot write /proc/nebulix-out.mp4"},
        {{clip, "-o", (dir_ / "out.txt").string()}, 1, "cannot write a video of type '.txt'"},
        {{clip, "--lossless", "-o", (dir_ / "out.mp4").string()},
         1,
         "cannot hold FFV1 (--lossless needs .mkv)"},
        {{(dir_ / "not-a-video.mp4").string()}, 1, "not a video or image file"},
        {{small, "-o", (dir_ / "no-folder" / "out.png").string()}, 1, "does not exist"},
        {{small, "-o", (dir_ / "out.unknown").string()}, 1, "cannot write an image of type '.unknown'"},
        {{small, "-o", small}, 1, "would overwrite the input"},
        {{small, "--model", (dir_ / "missing.onnx").string()}, 1, "model file not found"},
        {{small, "--model", (dir_ / "model.onnx").string()},
         1,
         "the model could not be loaded: Modell-Ladefehler"},
    };
    for (const bad &c : cases) {
        // The arguments joined by spaces, used only to tell in a failure message which case it
        // was.
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << joined;
        const std::vector<std::string> err = lines(r.err);
        // Must stop the test rather than just record a failure: err[0] below would be out of range
        // if nothing was printed.
        ASSERT_EQ(err.size(), 1u) << joined << "\n" << r.err;
        EXPECT_NE(err[0].find(c.message), std::string::npos) << joined << "\n" << r.err;
        EXPECT_EQ(r.out, "") << joined;
    }
}

// Runs the program on a real photograph and checks both the printed summary and the written
// pixels. A PNG is lossless, so any difference comes from the processing and the pixels can be
// compared exactly.
TEST_F(Cli, ImageInFacesBlurredImageOut) {
    ASSERT_TRUE(fs::exists(astronaut_file)) << "run scripts/setup";
    ASSERT_FALSE(model().empty());
    const fs::path out = dir_ / "astronaut-blurred.png";
    const result r =
        run({astronaut_file.string(), "--model", model(), "--filter-defaults", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const cv::Mat before = cv::imread(astronaut_file.string(), cv::IMREAD_COLOR);
    const cv::Mat after = cv::imread(out.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(after.size(), before.size());
    // The summary checks compare literal text, column spacing included, so a change in the layout
    // of the summary has to be made here too.
    EXPECT_NE(r.out.find("frames:         1 (512x512, i420, image)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("analyses:       1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("faces blurred:  1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("YOLO26 OK | CPU-Fallback"), std::string::npos) << r.out;
    // The face (about x 177..272, y 66..161) changed a lot; the flag in the top-left corner went
    // through the I420 round trip only.
    const cv::Mat round_trip = i420_round_trip(before);
    // The L1 norm adds the differences of all three channels, so the quotient is a sum per pixel:
    // over 80 x 80 = 6400 pixels the total must exceed 64000, on average a bit more than 3 levels
    // per channel.
    EXPECT_GT(cv::norm(round_trip(face), after(face), cv::NORM_L1) / face.area(), 10.0);
    // The infinity norm is the largest single difference, so 0 means that every sample in the
    // corner is identical.
    EXPECT_EQ(cv::norm(round_trip(corner), after(corner), cv::NORM_INF), 0.0);
}

// The formats newer hosts send (16-bit semi-planar, 10-bit packed 4:2:2 and RGB) go the same way:
// the face is found and masked, and the corner comes back as the format's own round trip has it
// (the I420 picture for the YUV ones, the image itself for R10L).
TEST_F(Cli, NewerFormatsMaskTheFaceToo) {
    ASSERT_TRUE(fs::exists(astronaut_file)) << "run scripts/setup";
    ASSERT_FALSE(model().empty());
    const cv::Mat before = cv::imread(astronaut_file.string(), cv::IMREAD_COLOR);
    const cv::Mat round_trip = i420_round_trip(before);
    // SCOPED_TRACE adds the format to any failure inside the loop; a failed ASSERT still ends the
    // whole test, leaving the later formats untried.
    for (const std::string format : {"p216", "p416", "v210", "r10l"}) {
        SCOPED_TRACE(format);
        const fs::path out = dir_ / ("astronaut-" + format + ".png");
        const result r = run({astronaut_file.string(), "--model", model(), "--filter-defaults", "--format",
                              format, "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("frames:         1 (512x512, " + format + ", image)"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("faces blurred:  1 "), std::string::npos) << r.out;
        const cv::Mat after = cv::imread(out.string(), cv::IMREAD_COLOR);
        ASSERT_EQ(after.size(), before.size());
        // R10L carries full-resolution RGB, so its corner must equal the source image itself; the
        // YUV formats are compared with the I420 result.
        const cv::Mat &unmasked = format == "r10l" ? before : round_trip;
        EXPECT_GT(cv::norm(unmasked(face), after(face), cv::NORM_L1) / face.area(), 10.0);
        EXPECT_EQ(cv::norm(unmasked(corner), after(corner), cv::NORM_INF), 0.0);
    }
}

// Checks that the sampling of analyses follows the clip's own time, and that frame count and rate
// survive for each pixel format.
TEST_F(Cli, VideoTimestampsFollowTheFilesFrameRate) {
    ASSERT_FALSE(model().empty());
    // 20 frames at 15 fps: with 5 analyses per second in the sync mode, frames 0, 3, 6, ..., 18 are
    // analysed.
    const fs::path in = dir_ / "clip.mp4";
    {
        // The writer lives in a block of its own because its destructor finishes the file; the
        // program must not open the clip before that.
        cv::VideoWriter writer(in.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), 15.0,
                               cv::Size(320, 240));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 20; ++i)
            writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(10 * i, 80, 160)));
    }
    for (const char *format : {"i420", "nv12", "rgba", "bgra", "yuy2", "i422", "p010"}) {
        const fs::path out = dir_ / (std::string("out-") + format + ".mp4");
        const result r = run({in.string(), "--model", model(), "--analysis-mode", "sync", "--sample-fps", "5",
                              "--format", format, "-o", out.string()});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_NE(r.out.find("frames:         20 (320x240, " + std::string(format) + ", 15 fps)"),
                  std::string::npos)
            << r.out;
        // 15 / 5 gives one analysis every 3 frames, and 0 to 18 in steps of 3 makes 7. The newline
        // in the searched text keeps a count such as 70 from matching.
        EXPECT_NE(r.out.find("analyses:       7\n"), std::string::npos) << format << ": " << r.out;
        cv::VideoCapture written(out.string(), cv::CAP_FFMPEG);
        ASSERT_TRUE(written.isOpened()) << format;
        // Both values are read from the written file, independently of what the summary claims.
        EXPECT_EQ(written.get(cv::CAP_PROP_FRAME_COUNT), 20.0) << format;
        EXPECT_EQ(written.get(cv::CAP_PROP_FPS), 15.0) << format;
    }
}

// Runs the lookahead and background modes and checks through the pixels, not just the count, that
// no frame is lost, repeated or swapped.
TEST_F(Cli, WorkerModesWriteEveryFrameInOrderAndReportTheSpeed) {
    ASSERT_FALSE(model().empty());
    // Each frame's brightness tells its index, so the order of the written frames is checked.
    const fs::path in = dir_ / "ordered.mp4";
    {
        cv::VideoWriter writer(in.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), 30.0,
                               cv::Size(320, 240));
        ASSERT_TRUE(writer.isOpened());
        // Grey levels run from 8 to 8 + 10 * 23 = 238, so all 24 frames stay distinct and none is
        // clipped at 255.
        for (int i = 0; i < 24; ++i)
            writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(8 + 10 * i)));
    }
    for (const char *mode : {"lookahead", "background"}) {
        const fs::path out = dir_ / (std::string("out-") + mode + ".mp4");
        const result r = run({in.string(), "--model", model(), "--analysis-mode", mode, "-o", out.string()});
        ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
        EXPECT_NE(r.out.find("frames:         24 (320x240, i420, 30 fps)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("frames per second"), std::string::npos) << r.out;
        cv::VideoCapture written(out.string(), cv::CAP_FFMPEG);
        ASSERT_TRUE(written.isOpened()) << mode;
        // Brightness rises by 10 per frame (a limited-range round trip shifts and stretches it a little).
        cv::Mat frame;
        // A placeholder: frame 0 has no predecessor and is not compared.
        double previous = -1.0;
        for (int i = 0; written.read(frame); ++i) {
            // The frames are grey, so the mean of one channel is enough to tell the brightness.
            const double now = cv::mean(frame)[0];
            if (i > 0) {
                // A step of about 10 passes. A repeated frame gives about 0, a skipped one about
                // 20 and a swapped pair a negative step, all outside 6 to 14.
                EXPECT_TRUE(now > previous + 6 && now < previous + 14)
                    << mode << " frame " << i << ": " << now;
            }
            previous = now;
        }
        // The loop simply ends when reading stops, so frames missing at the end, or a file with
        // none, would show only in this count.
        EXPECT_EQ(written.get(cv::CAP_PROP_FRAME_COUNT), 24.0) << mode;
    }
}

} // namespace

// nebulix-blur on recordings as users have them, made here with the ffmpeg command line: sound,
// subtitles, rotation, title and every frame's own time survive; with no options an independent
// detector finds no face left; a folder is mirrored; a file cut short gives what it had.
#include "cli_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace cli_support;
namespace fs = std::filesystem;

const fs::path messi_file = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
const fs::path cascade_file = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

class Recording : public Cli {
  protected:
    void SetUp() override {
        Cli::SetUp();
        if (IsSkipped())
            return;
        ASSERT_FALSE(model().empty());
        ASSERT_TRUE(fs::exists(astronaut_file)) << "run scripts/setup";
    }

    // Runs a command line that must succeed.
    std::string must(const std::string &command) const {
        int status = -1;
        std::string out = shell(command, &status);
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    // The astronaut, 480x480, with a 440 Hz tone (AAC), two subtitles (mov_text), a title, a
    // rotation of 90 degrees and frame times that skip every fourth frame of 30 fps.
    fs::path phone_clip() const {
        const fs::path subtitles = dir_ / "subs.srt";
        std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nHallo\n\n"
                                 << "2\n00:00:01,000 --> 00:00:02,000\nWelt\n";
        const fs::path plain = dir_ / "plain.mp4";
        must("ffmpeg -v error -loop 1 -framerate 30 -t 2 -i " + quoted(astronaut_file.string()) +
             " -f lavfi -i sine=frequency=440:duration=2 -i " + quoted(subtitles.string()) +
             " -map 0:v -map 1:a -map 2:s -vf "
             "\"select='not(eq(mod(n\\,4)\\,2))',scale=480:480,format=yuv420p\""
             " -fps_mode vfr -c:v libx264 -preset ultrafast -c:a aac -c:s mov_text"
             " -metadata title='Interview Probe' " +
             quoted(plain.string()));
        const fs::path clip = dir_ / "phone.mp4";
        must("ffmpeg -v error -i " + quoted(plain.string()) + " -map 0 -c copy -metadata:s:v:0 rotate=90 " +
             quoted(clip.string()));
        return clip;
    }

    std::string probe(const fs::path &file, const std::string &what) const {
        return must("ffprobe -v error " + what + " -of csv=p=0 " + quoted(file.string()));
    }
};

TEST_F(Recording, EveryStreamTimingAndMetadataSurviveAndFacesAreMasked) {
    const fs::path in = phone_clip();
    const fs::path out = dir_ / "phone-blurred.mp4";
    const fs::path boxes = dir_ / "boxes.jsonl";
    const result r = run({in.string(), "--model", model(), "--boxes", boxes.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("at least 30 % of each face's width"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 other stream(s) copied unchanged"), std::string::npos) << r.out;

    // The same streams, the sound bit for bit, every frame at its own time.
    const std::string streams = "-show_entries stream=codec_type,codec_name";
    const std::string streams_out = probe(out, streams);
    EXPECT_EQ(streams_out, probe(in, streams));
    EXPECT_EQ(streams_out.find("h264,video"), 0u) << streams_out;
    EXPECT_NE(streams_out.find("\naac,audio\nmov_text,subtitle\n"), std::string::npos) << streams_out;
    const auto audio_md5 = [&](const fs::path &f) {
        return must("ffmpeg -v error -i " + quoted(f.string()) + " -map 0:a -c copy -f md5 -");
    };
    EXPECT_EQ(audio_md5(out), audio_md5(in));
    const std::string frame_times = "-select_streams v -show_entries frame=pts_time";
    const std::string times_in = probe(in, frame_times);
    EXPECT_EQ(probe(out, frame_times), times_in);
    EXPECT_NE(times_in.find("\n0.100000"), std::string::npos) << "the third frame of 30 fps is left out";

    const std::string duration = "-select_streams v -show_entries stream=duration";
    EXPECT_NEAR(std::stod(probe(out, duration)), std::stod(probe(in, duration)), 1.0 / 30.0);
    EXPECT_EQ(probe(out, "-show_entries stream_side_data=rotation"),
              probe(in, "-show_entries stream_side_data=rotation"));
    EXPECT_NE(probe(out, "-show_entries stream_side_data=rotation").find("90"), std::string::npos);
    EXPECT_EQ(probe(out, "-show_entries format_tags=title"), "Interview Probe\n");

    // Every frame has its line, with the astronaut's face among the masked boxes, and the face
    // region of the output no longer looks like the input's.
    const std::vector<std::string> records = lines(read_all(boxes));
    ASSERT_EQ(records.size(), 45u);
    for (const std::string &line : records) {
        EXPECT_NE(line.find("\"masked\":[{\"x\":"), std::string::npos) << line;
        EXPECT_NE(line.find("\"spared\":[]"), std::string::npos) << line;
    }
    EXPECT_NE(records[1].find("\"frame\":1,\"time\":0.033333,"), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("\"frame\":2,\"time\":0.100000,"), std::string::npos) << records[2];
    cv::VideoCapture before(in.string(), cv::CAP_FFMPEG);
    cv::VideoCapture after(out.string(), cv::CAP_FFMPEG);
    before.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    after.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    cv::Mat a;
    cv::Mat b;
    ASSERT_TRUE(before.read(a) && after.read(b));
    const cv::Rect face_region(165, 70, 70, 70); // the astronaut's face at 480x480
    EXPECT_GT(cv::norm(a(face_region), b(face_region), cv::NORM_L1) / face_region.area(), 10.0);

    // Lossless into Matroska, whose time base differs from the input's: the sound is still the
    // same bit for bit; the mov_text subtitles, which Matroska cannot hold, are named.
    const fs::path mkv = dir_ / "phone.mkv";
    const result lossless = run({in.string(), "--model", model(), "--lossless", "-o", mkv.string()});
    ASSERT_EQ(lossless.status, 0) << lossless.err;
    EXPECT_NE(lossless.out.find("not copied:     stream 2 (subtitle, mov_text)"), std::string::npos)
        << lossless.out;
    EXPECT_EQ(audio_md5(mkv), audio_md5(in));
    EXPECT_EQ(probe(mkv, "-select_streams v -show_entries stream=codec_name"), "ffv1\n");
}

// A clip of photographed faces from 60 to 400 pixels wide: with no options, OpenCV's Haar
// cascade finds every face in the input and none where it was in the output.
TEST_F(Recording, WithNoOptionsTheHaarCascadeFindsNoFaceLeft) {
    ASSERT_TRUE(fs::exists(messi_file) && fs::exists(cascade_file)) << "run scripts/setup";
    const cv::Mat astronaut = cv::imread(astronaut_file.string(), cv::IMREAD_COLOR);
    const cv::Mat messi = cv::imread(messi_file.string(), cv::IMREAD_COLOR);
    // The astronaut's face is about 95 pixels wide around (224, 113); messi5's about 37 around (245, 112).
    struct shot {
        const cv::Mat *photo;
        cv::Point2d face;
        double face_width;
        double wanted_width;
    };
    const std::vector<shot> shots{{&astronaut, {224, 113}, 95, 60},
                                  {&astronaut, {224, 113}, 95, 130},
                                  {&astronaut, {224, 113}, 95, 250},
                                  {&astronaut, {224, 113}, 95, 400},
                                  {&messi, {245, 112}, 37, 80}};
    const cv::Size size(1280, 720);
    int index = 0;
    for (const shot &s : shots) {
        const double scale = s.wanted_width / s.face_width;
        // The face in the middle of the frame, drifting a little from frame to frame.
        for (int i = 0; i < 6; ++i, ++index) {
            cv::Mat affine = (cv::Mat_<double>(2, 3) << scale, 0, size.width / 2.0 - s.face.x * scale + 4 * i,
                              0, scale, size.height / 2.0 - s.face.y * scale);
            cv::Mat frame;
            cv::warpAffine(*s.photo, frame, affine, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                           cv::Scalar(48, 42, 40));
            char name[32];
            std::snprintf(name, sizeof name, "frame%02d.png", index);
            cv::imwrite((dir_ / name).string(), frame);
        }
    }
    const fs::path in = dir_ / "faces.mp4";
    must("ffmpeg -v error -framerate 10 -i " + quoted((dir_ / "frame%02d.png").string()) +
         " -c:v libx264 -crf 16 -pix_fmt yuv420p " + quoted(in.string()));
    const fs::path out = dir_ / "faces-blurred.mp4";
    const result r = run({in.string(), "--model", model(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    cv::CascadeClassifier cascade(cascade_file.string());
    ASSERT_FALSE(cascade.empty());
    cv::VideoCapture before(in.string(), cv::CAP_FFMPEG);
    cv::VideoCapture after(out.string(), cv::CAP_FFMPEG);
    cv::Mat a;
    cv::Mat b;
    int frames = 0;
    while (before.read(a)) {
        ASSERT_TRUE(after.read(b)) << "frame " << frames;
        cv::Mat grey;
        cv::cvtColor(a, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> reference;
        cascade.detectMultiScale(grey, reference, 1.1, 5, 0, cv::Size(40, 40));
        ASSERT_FALSE(reference.empty()) << "the cascade misses the face of input frame " << frames;
        cv::cvtColor(b, grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> found;
        cascade.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(40, 40));
        // Found again: a find that overlaps the face by a third (intersection over union) or has
        // its centre on it, as the privacy curve judges.
        for (const cv::Rect &face : reference)
            for (const cv::Rect &f : found) {
                const cv::Point centre(f.x + f.width / 2, f.y + f.height / 2);
                const double common = (face & f).area();
                const double iou = common / (face.area() + f.area() - common);
                EXPECT_FALSE(face.contains(centre) || iou >= 0.3)
                    << "frame " << frames << ": face " << face << " found again as " << f;
            }
        ++frames;
    }
    EXPECT_EQ(frames, 30);
}

TEST_F(Recording, AFolderIsMirroredAndNonMediaFilesAreNamedAndSkipped) {
    const fs::path in = dir_ / "in";
    fs::create_directories(in / "day1" / "morning");
    fs::create_directories(in / "day2");
    must("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -pix_fmt yuv420p " +
         quoted((in / "day1" / "morning" / "a.mp4").string()));
    must("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -pix_fmt yuv420p " +
         quoted((in / "day2" / "b.mkv").string()));
    fs::copy_file(astronaut_file, in / "day1" / "portrait.png");
    std::ofstream(in / "day2" / "notes.txt") << "not a picture";
    const fs::path out = dir_ / "out";
    const fs::path boxes = dir_ / "boxes.jsonl";
    const result r = run({in.string(), "--model", model(), "--boxes", boxes.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_regular_file(out / "day1" / "morning" / "a.mp4"));
    EXPECT_TRUE(fs::is_regular_file(out / "day2" / "b.mkv"));
    EXPECT_TRUE(fs::is_regular_file(out / "day1" / "portrait.png"));
    EXPECT_FALSE(fs::exists(out / "day2" / "notes.txt"));
    EXPECT_NE(r.out.find("skipped    day2/notes.txt (not a video or image)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done       day1/morning/a.mp4: 10 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done       day1/portrait.png: 1 frame, 1 faces masked"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("total:     3 file(s) written, 0 failed, 1 skipped"), std::string::npos) << r.out;
    const std::string record = read_all(boxes);
    EXPECT_EQ(lines(record).size(), 21u); // 10 + 10 frames and the image
    EXPECT_NE(record.find("{\"file\":\"day1/portrait.png\",\"frame\":0,"), std::string::npos) << record;

    // A file that fails is named; the others are still written, and the status says so.
    std::ofstream(in / "day2" / "broken.mp4") << "not a video";
    fs::remove_all(out);
    const result failed = run({in.string(), "--model", model(), "-o", out.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("day2/broken.mp4: cannot read"), std::string::npos) << failed.err;
    EXPECT_NE(failed.out.find("failed:    day2/broken.mp4"), std::string::npos) << failed.out;
    EXPECT_TRUE(fs::is_regular_file(out / "day2" / "b.mkv"));
}

// A file cut short: the frames up to the cut are written, the summary says where it stopped, and
// the one error line says the output is incomplete.
TEST_F(Recording, AFileCutShortGivesTheFramesBeforeTheCut) {
    for (const char *type : {"mp4", "mkv"}) {
        const fs::path whole = dir_ / (std::string("whole.") + type);
        must("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi "
             "-i sine=duration=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -movflags "
             "+faststart " +
             quoted(whole.string()));
        const fs::path cut = dir_ / (std::string("cut.") + type);
        {
            const std::string bytes = read_all(whole);
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        }
        const fs::path out = dir_ / (std::string("out.") + type);
        const result r = run({cut.string(), "--model", model(), "-o", out.string()});
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("stopped early"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("stopped early:  after "), std::string::npos) << r.out;
        const std::string frames =
            probe(out, "-count_frames -select_streams v -show_entries stream=nb_read_frames");
        EXPECT_GT(std::stoi(frames), 10) << type;
        EXPECT_LT(std::stoi(frames), 100) << type;
    }
}

} // namespace

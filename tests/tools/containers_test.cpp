// nebulix-blur on the containers and codecs recordings come in, made here with the system's ffmpeg:
// the runner's own FFmpeg is a lean static build, so each case holds a demuxer, a video decoder
// and a copied sound track that it must still read, probe and write.
#include "cli_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace cli_support;

struct container_case {
    const char *file;
    const char *encode; // ffmpeg output options for the video and the sound
};

class Containers : public Cli {
  protected:
    std::string must(const std::string &command) const {
        int status = -1;
        std::string out = shell(command, &status);
        EXPECT_EQ(status, 0) << command;
        return out;
    }
    // The decoded sound, so that a track whose packets the output container reframes still compares.
    std::string sound_md5(const fs::path &file) const {
        return must("ffmpeg -nostdin -v error -i " + quoted(file.string()) + " -map 0:a -f md5 -");
    }
};

TEST_F(Containers, EveryContainerIsReadAndItsSoundCopied) {
    const container_case cases[] = {
        {"camera.ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac"}, // AAC without a sample rate in the header
        {"broadcast.m2ts", "-c:v mpeg2video -c:a ac3 -f mpegts"},
        {"dvd.mpg", "-c:v mpeg2video -c:a mp2"}, // MPEG-PS: the video's codec found by probing
        {"web.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus"},
        {"old.webm", "-c:v libvpx -deadline realtime -c:a libvorbis"},
        {"phone.mp4", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -c:a aac"},
        {"edit.mov", "-c:v prores_ks -c:a pcm_s24le"},
        {"capture.avi", "-c:v mpeg4 -c:a libmp3lame"},
        {"webcam.avi", "-c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le"},
        {"stream.flv", "-c:v flv -c:a libmp3lame"},
        {"mobile.3gp", "-c:v h263 -c:a aac -ar 16000 -ac 1"},
        {"archive.mkv", "-c:v ffv1 -c:a flac"},
        {"screen.mp4", "-c:v libsvtav1 -preset 12 -c:a aac"}, // AV1 through dav1d
        {"hdr.mkv", "-c:v libsvtav1 -preset 12 -pix_fmt yuv420p10le -c:a libopus"},
    };
    ASSERT_FALSE(model().empty());
    // SVT_LOG=1: SVT-AV1's banner off.
    const std::string make =
        "SVT_LOG=1 ffmpeg -nostdin -v error -f lavfi -i testsrc=size=176x144:rate=25:duration=0.6"
        " -f lavfi -i sine=frequency=440:duration=0.6:sample_rate=48000 ";
    const std::regex frames_line(R"(frames:\s+(\d+) )");
    for (const container_case &c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path in = dir_ / c.file;
        must(make + c.encode + " " + quoted(in.string()));
        const std::string frames = must("ffprobe -v error -select_streams v -count_frames -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 " +
                                        quoted(in.string()));
        // The sound as the system's ffmpeg copies it into Matroska (an MP4's edit list, for one, stays
        // behind either way).
        const fs::path copied = dir_ / (in.stem().string() + "-copied.mkv");
        must("ffmpeg -nostdin -v error -i " + quoted(in.string()) + " -map 0:a -c copy " +
             quoted(copied.string()));
        const fs::path out = dir_ / (in.stem().string() + "-blurred.mkv");
        const result r = run({"--lossless", "--model", model(), "-o", out.string(), in.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0)
            continue; // the other cases still tell which containers work
        std::smatch written;
        ASSERT_TRUE(std::regex_search(r.out, written, frames_line)) << r.out;
        EXPECT_EQ(std::stoi(written[1].str()), std::stoi(frames)) << r.out;
        EXPECT_NE(r.out.find("1 other stream(s) copied unchanged"), std::string::npos) << r.out;
        EXPECT_EQ(sound_md5(out), sound_md5(copied));
    }
}

} // namespace

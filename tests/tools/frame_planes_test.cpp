// The runner's frames: planes laid out as a media source delivers them, which the filter's own
// conversion reads back to the image they were made from.
#include "frame/frame_to_bgr.hpp"
#include "runner/frame_planes.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using nebulix::tools::frame_planes;

// A smooth colourful test image, so that chroma subsampling loses little.
cv::Mat test_image(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(40 + 3 * x % 180), static_cast<uchar>(60 + 2 * y % 160),
                          static_cast<uchar>(128));
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
    return image;
}

struct format_case {
    video_format format;
    int planes;
    double min_psnr; // of the round trip; infinite (361) for the packed formats
};

TEST(FramePlanes, EveryFormatRoundTripsAndMatchesTheFiltersOwnConversion) {
    const format_case cases[] = {
        {VIDEO_FORMAT_I420, 3, 35.0},
        {VIDEO_FORMAT_NV12, 2, 35.0},
        {VIDEO_FORMAT_RGBA, 1, 300.0},
        {VIDEO_FORMAT_BGRA, 1, 300.0},
    };
    for (const format_case &c : cases) {
        for (const cv::Size size : {cv::Size(64, 48), cv::Size(101, 77)}) {
            SCOPED_TRACE(std::string(nebulix::tools::video_format_name(c.format)) + " " +
                         std::to_string(size.width) + "x" + std::to_string(size.height));
            const cv::Mat image = test_image(size.width, size.height);
            frame_planes planes(c.format, size.width, size.height);
            planes.load(image);

            const obs_source_frame &frame = planes.frame();
            EXPECT_EQ(frame.format, c.format);
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(frame.data[p] != nullptr, p < c.planes) << "plane " << p;
                if (p < c.planes) {
                    EXPECT_EQ(frame.linesize[p] % 64, 0u) << "plane " << p;
                }
            }
            if (c.format == VIDEO_FORMAT_I420 || c.format == VIDEO_FORMAT_NV12) {
                EXPECT_EQ(frame.width % 2, 0u); // odd images are padded to an even frame
                EXPECT_EQ(frame.height % 2, 0u);
            }

            const cv::Mat back = planes.to_bgr();
            ASSERT_EQ(back.size(), size);
            EXPECT_GE(cv::PSNR(image, back), c.min_psnr);

            // The filter reads the same picture from these planes as the runner writes out.
            const cv::Mat seen = frame_to_bgr(frame);
            ASSERT_EQ(seen.rows, static_cast<int>(frame.height));
            EXPECT_EQ(cv::norm(seen(cv::Rect(cv::Point(), size)), back, cv::NORM_INF), 0.0);
        }
    }
}

} // namespace

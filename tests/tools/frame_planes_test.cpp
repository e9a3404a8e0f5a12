// The runner's frames: planes laid out as a media source delivers them, which the filter's own
// conversion reads back to the image they were made from.
#include "pixels/frame_to_bgr.hpp"
#include "pixels/pixel_format.hpp"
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

// Lowest PSNR of the round trip: lossless for RGB, chroma subsampling and the limited range for
// YUV, none for grey (the colour is gone).
double min_psnr(const pixel_format &f) {
    if (f.channel_of(0, sample_role::red) >= 0)
        return 300.0;
    return f.format == VIDEO_FORMAT_Y800 ? 0.0 : 35.0;
}

TEST(FramePlanes, EveryFormatRoundTripsAndMatchesTheFiltersOwnConversion) {
    for (const pixel_format &f : pixel_formats()) {
        const struct {
            video_format format;
            int planes;
            double min_psnr;
        } c{f.format, f.plane_count, min_psnr(f)};
        for (const cv::Size size : {cv::Size(64, 48), cv::Size(101, 77)}) {
            SCOPED_TRACE(std::string(nebulix::tools::video_format_name(c.format)) + " " +
                         std::to_string(size.width) + "x" + std::to_string(size.height));
            const cv::Mat image = test_image(size.width, size.height);
            frame_planes planes(c.format, size.width, size.height);
            planes.load(image);

            const obs_source_frame &frame = planes.frame();
            EXPECT_EQ(frame.format, c.format);
            for (int p = 0; p < 4; ++p) {
                EXPECT_EQ(frame.data[p] != nullptr, p < c.planes) << "plane " << p;
                if (p < c.planes) {
                    EXPECT_EQ(frame.linesize[p] % 64, 0u) << "plane " << p;
                }
            }
            // Odd images are padded to whole chroma samples.
            EXPECT_EQ(frame.width % (1u << f.max_x_shift()), 0u);
            EXPECT_EQ(frame.height % (1u << f.max_y_shift()), 0u);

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

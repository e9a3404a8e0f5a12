// The queue of kept frames: order, flush, figures.
#include "pixels/frame_copy.hpp"
#include "pixels/plane_layout.hpp"
#include "scheduling/frame_queue.hpp"
#include "support/frame_builder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Pushes pointers to stack frames into a frame_queue and checks the order they come out in and the
// figures kept alongside, then runs frames twice through a frame_copy and compares the planes with
// their source. Frames are declared before the queue, so they outlive the pointers it holds.
// Timestamps drive the span, while linesizes and row counts drive the memory figure.
TEST(FrameQueue, HandsFramesOutOldestFirstAndEachOnce) {
    obs_source_frame frames[4]{};
    frame_queue queue;
    EXPECT_EQ(queue.pop_front(), nullptr);
    for (int i = 0; i < 4; ++i) {
        frames[i].timestamp = 100u * static_cast<uint64_t>(i);
        queue.push(&frames[i]);
    }
    // The span is the newest timestamp minus the oldest, here 300 - 0, and must fall back to 0
    // once the queue is empty.
    EXPECT_EQ(queue.span_ns(), 300u);
    EXPECT_EQ(queue.pop_front(), &frames[0]);
    EXPECT_EQ(queue.front(), &frames[1]);
    EXPECT_EQ(queue.back(), &frames[3]);

    const std::vector<obs_source_frame *> rest = queue.take_all();
    EXPECT_EQ(rest, (std::vector<obs_source_frame *>{&frames[1], &frames[2], &frames[3]}));
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.take_all().empty()); // nothing twice
    // The peak keeps the four frames held before the first pop, although the queue is empty by
    // now.
    EXPECT_EQ(queue.peak_size(), 4u);
    EXPECT_EQ(queue.span_ns(), 0u);
}

TEST(FrameQueue, CountsThePixelMemoryOfEveryPlane) {
    test_support::test_frame i420(VIDEO_FORMAT_I420, 64, 32, 8); // linesizes 72, 40, 40
    test_support::test_frame bgra(VIDEO_FORMAT_BGRA, 16, 10, 0); // 64 x 10
    frame_queue queue;
    queue.push(&i420.frame());
    queue.push(&bgra.frame());
    // Row padding counts as well, because linesize times rows is summed: 2304 + 1280 + 640 = 4224
    // bytes.
    EXPECT_EQ(queue.pixel_bytes(), size_t{72 * 32 + 40 * 16 * 2 + 64 * 10});
}

TEST(FrameCopy, CopiesThePlanesTheConversionReadsAndReusesItsStorage) {
    for (const video_format format :
         {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_BGRA, VIDEO_FORMAT_RGBA}) {
        test_support::test_frame source(format, 48, 20, 16);
        source.frame().timestamp = 1234;
        frame_copy copy;
        copy.assign(source.frame());
        const size_t capacity = copy.capacity();
        copy.assign(source.frame());
        EXPECT_EQ(copy.capacity(), capacity) << format; // a frame of the same size allocates nothing

        const obs_source_frame &f = copy.frame();
        EXPECT_EQ(f.timestamp, 1234u);
        EXPECT_EQ(f.width, 48u);
        const plane_rows layout = rows_of_planes(format, 20);
        ASSERT_EQ(layout.count, source.plane_count()) << format;
        for (size_t p = 0; p < layout.count; ++p) {
            // With a shared pointer the comparisons below would pass without any copy having been
            // made.
            ASSERT_NE(f.data[p], source.frame().data[p]);
            EXPECT_EQ(f.linesize[p], source.frame().linesize[p]);
            // Only the first row_bytes of each row are compared, so the padding behind them may
            // differ.
            const test_support::plane_shape shape = source.shape(p);
            for (uint32_t row = 0; row < shape.rows; ++row)
                EXPECT_EQ(0,
                          std::memcmp(f.data[p] + size_t{row} * f.linesize[p],
                                      source.frame().data[p] + size_t{row} * f.linesize[p], shape.row_bytes))
                    << format << " plane " << p << " row " << row;
        }
    }
}

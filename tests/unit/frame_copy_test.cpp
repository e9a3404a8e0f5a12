// The copy of a frame the analysis worker reads.
#include "pixels/frame_copy.hpp"
#include "pixels/plane_layout.hpp"
#include "support/frame_builder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Each format is copied twice into one frame_copy, and the second result is compared with the
// source through the source's own plane shapes. With 48 pixels and 16 bytes of padding a row is
// shorter than its line size, so only shape.row_bytes of each row are compared and the padding
// stays unchecked.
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
        // Stops the test before the loop below uses p as an index into both frames with differing
        // plane counts.
        ASSERT_EQ(layout.count, source.plane_count()) << format;
        for (size_t p = 0; p < layout.count; ++p) {
            // The copy needs memory of its own: with shared pointers the memcmp below would
            // compare a plane with itself and pass.
            ASSERT_NE(f.data[p], source.frame().data[p]);
            EXPECT_EQ(f.linesize[p], source.frame().linesize[p]);
            const test_support::plane_shape shape = source.shape(p);
            for (uint32_t row = 0; row < shape.rows; ++row)
                EXPECT_EQ(0,
                          std::memcmp(f.data[p] + size_t{row} * f.linesize[p],
                                      source.frame().data[p] + size_t{row} * f.linesize[p], shape.row_bytes))
                    << format << " plane " << p << " row " << row;
        }
    }
}

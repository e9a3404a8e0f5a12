/*
 * Builds host frames whose planes are separate heap blocks and keeps watch over the bytes around
 * the pixels. The constructor fills each block with the canary, writes random pixels over it and
 * poisons the rest last. Reading and writing pixels goes row by row and stays clear of the
 * poisoned bytes, while block lifts the poison for a full copy, which canary_intact then searches
 * for changes.
 */
#include "support/frame_builder.hpp"

#include "pixels/pixel_format.hpp"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace test_support {

std::vector<plane_shape> plane_shapes(video_format format, uint32_t width, uint32_t height) {
    const pixel_format *f = find_pixel_format(format);
    if (f == nullptr) {
        return {{4 * width, height}};
    }
    std::vector<plane_shape> shapes;
    for (size_t i = 0; i < f->plane_count; ++i) {
        shapes.push_back({f->row_bytes(i, width), f->plane_rows(i, height)});
    }
    return shapes;
}

test_frame::test_frame(const frame_layout &layout) : canary_(layout.canary) {
    const std::vector<plane_shape> shapes = plane_shapes(layout.format, layout.width, layout.height);
    // Checked before the loop, which indexes the four padding entries by plane.
    if (shapes.size() > layout.padding.size()) {
        throw std::invalid_argument("test_frame: too many planes");
    }
    frame_.format = layout.format;
    frame_.width = layout.width;
    frame_.height = layout.height;
    for (size_t i = 0; i < shapes.size(); ++i) {
        plane_block p;
        p.shape = shapes[i];
        p.linesize = shapes[i].row_bytes + layout.padding[i];
        // Widened before multiplying, so a large plane does not wrap at 32 bits.
        p.size = size_t{p.linesize} * p.shape.rows + layout.tail;
        p.bytes = std::make_unique<uint8_t[]>(p.size);
        // Covers the whole block; fill_random later replaces the pixel bytes alone, leaving the
        // canary in padding and tail.
        std::memset(p.bytes.get(), canary_, p.size);
        frame_.data[i] = p.bytes.get();
        frame_.linesize[i] = p.linesize;
        // Moving the owner leaves the heap block where it is, so the pointer just stored in
        // frame_.data stays valid.
        planes_.push_back(std::move(p));
    }
    fill_random(1);
    for (const plane_block &p : planes_) {
        guard(p, true);
    }
}

test_frame::test_frame(video_format format, uint32_t width, uint32_t height, uint32_t padding)
    : test_frame(frame_layout{format, width, height, {padding, padding, padding, padding}, 0, 0xA5}) {}

test_frame::~test_frame() {
    // Lifts the manual poison before the member destructors free the blocks.
    for (const plane_block &p : planes_) {
        guard(p, false);
    }
}

// Poisons (or releases) the padding after every row and the tail of a plane.
void test_frame::guard(const plane_block &p, bool poisoned) const {
    const uint32_t pad = p.linesize - p.shape.row_bytes;
    const size_t rows_end = size_t{p.linesize} * p.shape.rows;
    // With 640 pixel bytes and a linesize of 672, the last 32 bytes of each row are marked.
    // Without padding the loop does not run at all.
    for (uint32_t r = 0; pad > 0 && r < p.shape.rows; ++r) {
        uint8_t *start = p.bytes.get() + size_t{r} * p.linesize + p.shape.row_bytes;
        if (poisoned) {
            ASAN_POISON_MEMORY_REGION(start, pad);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(start, pad);
        }
    }
    if (p.size > rows_end) {
        if (poisoned) {
            ASAN_POISON_MEMORY_REGION(p.bytes.get() + rows_end, p.size - rows_end);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(p.bytes.get() + rows_end, p.size - rows_end);
        }
    }
}

cv::Mat test_frame::pixels(size_t plane) const {
    const auto &p = planes_.at(plane);
    cv::Mat out(static_cast<int>(p.shape.rows), static_cast<int>(p.shape.row_bytes), CV_8UC1);
    // A plane with no bytes per row is skipped, so memcpy never gets an empty matrix's pointer.
    for (uint32_t r = 0; r < p.shape.rows && p.shape.row_bytes > 0; ++r) {
        std::memcpy(out.ptr(static_cast<int>(r)), p.bytes.get() + size_t{r} * p.linesize, p.shape.row_bytes);
    }
    return out;
}

void test_frame::set_pixels(size_t plane, const cv::Mat &bytes) {
    const auto &p = planes_.at(plane);
    // Compares bytes, not columns, and throws before anything is written.
    if (bytes.rows != static_cast<int>(p.shape.rows) || bytes.cols * bytes.elemSize() != p.shape.row_bytes) {
        throw std::invalid_argument("test_frame::set_pixels: size does not match the plane");
    }
    for (uint32_t r = 0; r < p.shape.rows && p.shape.row_bytes > 0; ++r) {
        std::memcpy(p.bytes.get() + size_t{r} * p.linesize, bytes.ptr(static_cast<int>(r)),
                    p.shape.row_bytes);
    }
}

void test_frame::fill_random(uint32_t seed) {
    // One generator runs on through all rows and planes, so they differ from each other while the
    // same seed repeats the whole frame.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const plane_block &p : planes_) {
        for (uint32_t r = 0; r < p.shape.rows; ++r) {
            uint8_t *row = p.bytes.get() + size_t{r} * p.linesize;
            std::generate(row, row + p.shape.row_bytes, [&] { return static_cast<uint8_t>(byte(gen)); });
        }
    }
}

std::vector<uint8_t> test_frame::block(size_t plane) const {
    const auto &p = planes_.at(plane);
    // Copying poisoned bytes would itself be reported. The poison is briefly off even though the
    // method is const, so other threads should not use the frame meanwhile.
    guard(p, false);
    std::vector<uint8_t> out(p.bytes.get(), p.bytes.get() + p.size);
    guard(p, true);
    return out;
}

bool test_frame::canary_intact() const {
    for (size_t i = 0; i < planes_.size(); ++i) {
        const plane_block &p = planes_[i];
        const std::vector<uint8_t> bytes = block(i);
        for (size_t at = 0; at < bytes.size(); ++at) {
            // With linesize 672 and 640 pixel bytes, offset 1320 is row 1, column 648: padding.
            // Tail offsets fail the row test, and the linesize check avoids dividing by zero for a
            // plane without row bytes.
            const bool pixel =
                p.linesize > 0 && at / p.linesize < p.shape.rows && at % p.linesize < p.shape.row_bytes;
            if (!pixel && bytes[at] != canary_) {
                return false;
            }
        }
    }
    return true;
}

void test_frame::drop_plane(size_t plane) {
    if (plane < planes_.size()) {
        // Clears only the pointer the filter sees; the block stays owned here, so its canary can
        // still be checked.
        frame_.data[plane] = nullptr;
    }
}

} // namespace test_support

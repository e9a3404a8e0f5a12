// Host video frames for tests and fuzzing, over planes of their own.
//
// Each plane is one heap block of exactly linesize x rows bytes (plus an optional tail), so
// AddressSanitizer reports any access past its last row. The padding between a row's pixel bytes
// and the next linesize step, and the tail, hold a canary byte; under AddressSanitizer they are
// also poisoned, so that instrumented code and the C library's copy functions that read them are
// reported at once.
#pragma once

#include <obs-module.h>
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace test_support {

// Pixel bytes per row and rows of one plane.
struct plane_shape {
    uint32_t row_bytes = 0;
    uint32_t rows = 0;
};

// The planes of a width x height frame of `format` as its description lays them out (subsampled
// sides drop the remainder); a format without a description gets one plane of four bytes per pixel.
std::vector<plane_shape> plane_shapes(video_format format, uint32_t width, uint32_t height);

struct frame_layout {
    video_format format = VIDEO_FORMAT_NONE;
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<uint32_t, 4> padding{}; // bytes after each row's pixels, per plane
    uint32_t tail = 0;                 // bytes after the last row of every plane
    uint8_t canary = 0xA5;             // value of every padding and tail byte
};

class test_frame {
  public:
    explicit test_frame(const frame_layout &layout);
    test_frame(video_format format, uint32_t width, uint32_t height, uint32_t padding = 0);
    ~test_frame();
    test_frame(const test_frame &) = delete;
    test_frame &operator=(const test_frame &) = delete;

    obs_source_frame &frame() { return frame_; }
    const obs_source_frame &frame() const { return frame_; }
    size_t plane_count() const { return planes_.size(); }
    plane_shape shape(size_t plane) const { return planes_[plane].shape; }

    // The pixel bytes of a plane, rows x row_bytes, copied without the padding.
    cv::Mat pixels(size_t plane) const;
    // Writes rows x row_bytes bytes (any single-byte-element matrix of that size) into a plane.
    void set_pixels(size_t plane, const cv::Mat &bytes);
    // Fills the pixel bytes of every plane with a reproducible pseudo-random pattern.
    void fill_random(uint32_t seed);
    // Every byte of a plane's block, padding and tail included.
    std::vector<uint8_t> block(size_t plane) const;
    // Whether every padding and tail byte still holds the canary.
    bool canary_intact() const;
    // Makes the frame look as if the host had not given this plane (data[plane] = nullptr).
    void drop_plane(size_t plane);

  private:
    struct plane_block {
        plane_shape shape;
        uint32_t linesize = 0;
        size_t size = 0; // linesize x rows + tail
        std::unique_ptr<uint8_t[]> bytes;
    };
    void guard(const plane_block &p, bool poisoned) const;

    std::vector<plane_block> planes_;
    uint8_t canary_;
    obs_source_frame frame_{};
};

} // namespace test_support

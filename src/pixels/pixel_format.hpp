// One description per pixel format of the host: its planes, their subsampling, sample size and
// channel roles. Conversion, masking, the overlay, the runner and the fuzzer read these instead of
// a switch of their own.
#pragma once

#include "pixels/host_formats.hpp"

#include <obs-module.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What one sample of a plane holds.
enum class sample_role : uint8_t { luma, cb, cr, alpha, blue, green, red, padding };

// How the planes carry the pixels.
enum class pixel_layout : uint8_t {
    planar,     // every element of a plane is one pixel (or one chroma sample) of that plane
    packed_422, // one plane of 4-byte macropixels, two luma samples and one Cb, Cr pair each
    // One plane of little-endian 32-bit words of three 10-bit samples each (bits 0-9, 10-19,
    // 20-29; bits 30-31 unused), read as a stream: Cb Y Cr Y Cb Y Cr Y ..., so that every four
    // samples are one UYVY macropixel. Rows are groups of six pixels in 16 bytes. The plane's
    // description is that of the macropixels unpacked to 16-bit samples.
    v210,
    // One plane of one little-endian 32-bit word per pixel: red in bits 22-31, green in 12-21,
    // blue in 2-11, bits 0-1 unused. The description is that of the pixel unpacked to R, G, B.
    rgb10,
};

struct plane_format {
    uint8_t x_shift = 0;  // log2 of the horizontal subsampling against the frame's width
    uint8_t y_shift = 0;  // log2 of the vertical subsampling
    uint8_t channels = 1; // samples per element
    std::array<sample_role, 4> roles{};
};

struct pixel_format {
    video_format format = VIDEO_FORMAT_NONE;
    std::string_view name; // the host's name in lower case: "i420", "yuy2", ...
    pixel_layout layout = pixel_layout::planar;
    uint8_t sample_bytes = 1; // 1, or 2 for 16-bit little-endian samples
    uint8_t bit_depth = 8;    // significant bits of a sample
    bool high_bits = false;   // 16-bit samples keep their bits at the top (P010), else at the bottom
    uint8_t plane_count = 0;
    std::array<plane_format, 4> planes{};

    const plane_format &plane(size_t i) const { return planes[i]; }
    // OpenCV element type of plane i: 8U or 16U with the plane's channel count.
    int plane_type(size_t i) const;
    // Elements per row and rows of plane i of a width x height frame; subsampled sides drop the
    // remainder, so a view never reaches past what the host lays out.
    uint32_t plane_cols(size_t i, uint32_t width) const { return width >> planes[i].x_shift; }
    uint32_t plane_rows(size_t i, uint32_t height) const { return height >> planes[i].y_shift; }
    // Bytes of a row of plane i of a frame `width` pixels wide, as the host lays them out: the
    // described elements, or the words that hold them for the packed 10-bit layouts (whole
    // groups of six pixels for V210).
    uint32_t row_bytes(size_t i, uint32_t width) const;
    // Whether the plane holds 10-bit samples packed three or one to a 32-bit word (V210, R10L),
    // so that the description's planes are the unpacked samples, not memory.
    bool word_packed() const { return layout == pixel_layout::v210 || layout == pixel_layout::rgb10; }
    // Whether plane 0 is made of Cb Y Cr Y macropixels of two pixels (YUY2 and kin, V210).
    bool macropixels() const { return layout == pixel_layout::packed_422 || layout == pixel_layout::v210; }
    // Channel of plane i with the given role, or -1.
    int channel_of(size_t i, sample_role role) const;
    // The sample value that reads as black luma, neutral chroma or zero RGB at this format's
    // depth and bit placement: 16 / 128 at 8 bits, 64 / 512 at 10, 64 << 6 / 512 << 6 for P010.
    double neutral(sample_role role) const;
    // Largest subsampling shifts of any plane: conversion crops to multiples of 1 << these.
    uint8_t max_x_shift() const;
    uint8_t max_y_shift() const;
};

// Every format handled, in the order of the host's enum.
std::span<const pixel_format> pixel_formats();

// The description of a format, or nullptr when it is not handled.
const pixel_format *find_pixel_format(video_format format);

// The format whose lower-case name this is, or nullptr.
const pixel_format *find_pixel_format(std::string_view name);

// The host's name of a format ("I420", "V210", ...), also for the formats that older headers'
// get_video_format_name() calls "None"; for a format not handled, what the headers say.
std::string video_format_label(video_format format);

// Whether every plane the format needs is there, no side exceeds max_frame_side, and every line
// size holds a row of its plane (and whole 16-bit samples).
bool frame_fits(const obs_source_frame &frame, const pixel_format &format);

// The same for plane i alone.
bool plane_fits(const obs_source_frame &frame, const pixel_format &format, size_t i);

// The settings that choose between ways of working, as types: the analysis mode and the mask style.
// The panel and the saved settings carry them as integers; anything unknown means the first choice.
#pragma once

#include <cstdint>

// When detection runs: on the frame thread before each frame goes on, on a worker while frames are
// kept back until an analysis covers them, or on a worker while every frame goes on at once.
enum class analysis_mode : int32_t { sync = 0, lookahead = 1, background = 2 };

// How a face is made unrecognisable.
enum class mask_style : int32_t { blur = 0, mosaic = 1, fill = 2 };

constexpr analysis_mode analysis_mode_from(int64_t value) {
    return value == 1   ? analysis_mode::lookahead
           : value == 2 ? analysis_mode::background
                        : analysis_mode::sync;
}

constexpr mask_style mask_style_from(int64_t value) {
    return value == 1 ? mask_style::mosaic : value == 2 ? mask_style::fill : mask_style::blur;
}

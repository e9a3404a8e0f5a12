// Whether the frame pass can handle a frame's pixel format, and the status text and log lines
// that say so when it cannot.
#pragma once

#include "base/guarded_text.hpp"

#include <obs-module.h>

#include <cstdint>
#include <string>

// Per filter instance; touched only by the frame pass.
struct format_watch {
    uint64_t seen = 0;    // a bit per format logged as arriving
    uint64_t refused = 0; // a bit per format logged as not handled
    bool showing_refusal = false;
    video_format refused_format = VIDEO_FORMAT_NONE; // the one the status text names
    std::string held_status; // the status text to return to once a handled frame comes
};

// "Format nicht unterstützt: <the host's name of the format>"
std::string unsupported_format_text(video_format format);

// True when the frame's format is handled and its planes and line sizes fit it. Otherwise the
// status text becomes unsupported_format_text (logged once per instance and format) and false
// is returned: the frame is to pass unchanged. The first handled frame after that puts the
// earlier status text back. The first frame of every format is logged once. Raises nothing.
bool accept_frame_format(format_watch &watch, guarded_text &status, const obs_source_frame &frame) noexcept;

// The debug overlay: a dark bar with one status line and an outline around every face.
#pragma once

#include "base/face_box.hpp"

#include <obs-module.h>

#include <string>

// Draws into plane 0 in place (luma only on YUV formats), clipped to the plane; frames of an
// unknown format or whose plane 0 does not fit it are left alone. Raises nothing.
void draw_debug_overlay(const obs_source_frame &frame, const std::string &status_line,
                        const face_list &faces) noexcept;

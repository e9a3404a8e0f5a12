// Masking every face of one frame as the settings ask: the largest faces spared when asked, each
// other face masked in the chosen style at its own strength.
#pragma once

#include "base/face_box.hpp"
#include "settings/setting_enums.hpp"

#include <obs-module.h>

#include <cstdint>
#include <vector>

struct mask_settings {
    bool enabled = true; // off: nothing is masked (the panel's toggle)
    mask_style style = mask_style::blur;
    double strength = 0.0;        // sigma of a blur, cell size of a mosaic, in frame pixels
    int32_t relative_percent = 0; // a share of each face's width as the least strength; 0: off
    int32_t protect_largest = 0;  // this many of the largest faces stay sharp
};

// Faces to leave sharp: the `protect_count` largest by area (64-bit), ties in no set order.
std::vector<bool> protected_faces(const face_list &faces, int32_t protect_count);

// What masking one frame did: faces masked in their style, and faces whose style failed and that
// got the neutral fill instead (counted there only).
struct masking_count {
    uint32_t masked = 0;
    uint32_t filled_instead = 0;
};

// Masks the faces in place. When the list of faces to spare cannot be made (memory runs out),
// every face is masked: a failure never leaves one sharp. Raises nothing.
masking_count mask_faces(const obs_source_frame &frame, const face_list &faces,
                         const mask_settings &settings) noexcept;

// How strongly one face is masked: the set strength, raised for large faces when a share of the
// face's width is asked for, so that a close face is hidden as well as a far one.
#pragma once

#include "base/face_box.hpp"
#include "masking/mask_face.hpp"

#include <cstdint>

// max(blur_strength, relative_percent / 100 x the box's width); blur_strength alone when
// relative_percent is 0 or less. The sigma of a blur or the cell size of a mosaic, in frame pixels.
double face_strength(const face_box &face, double blur_strength, int32_t relative_percent);

// The mask of one face from the settings: the style and the face's own strength.
face_mask face_mask_for(const face_box &face, mask_style style, double blur_strength,
                        int32_t relative_percent);

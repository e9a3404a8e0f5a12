#include "masking/face_strength.hpp"

#include <algorithm>

double face_strength(const face_box &face, double blur_strength, int32_t relative_percent) {
    if (relative_percent <= 0)
        return blur_strength;
    return std::max(blur_strength, relative_percent / 100.0 * face.width);
}

face_mask face_mask_for(const face_box &face, mask_style style, double blur_strength,
                        int32_t relative_percent) {
    const double strength = face_strength(face, blur_strength, relative_percent);
    // Only a strength raised above the set one may take the cheap blur: the set one keeps
    // giving the bytes it always gave.
    return {style, strength, !(strength > blur_strength)};
}

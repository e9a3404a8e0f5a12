// Frame formats that hosts newer than libobs 29.0 send, by the host's own enum values. Debian 12's
// libobs 29.0 headers end the enum at P010 and do not name them; where the headers do, the
// constants below are the headers' own enumerators (and must agree with the values).
#pragma once

#include <obs-module.h>

#include <type_traits>

namespace host_formats_detail {

// E::VIDEO_FORMAT_<name> when the headers have it, else the value the host gives the format.
#define NEBULIX_HOST_FORMAT(name, number)                                                                    \
    template <typename E, typename = void> struct name##_of {                                                \
        static constexpr E value = static_cast<E>(number);                                                   \
    };                                                                                                       \
    template <typename E> struct name##_of<E, std::void_t<decltype(E::VIDEO_FORMAT_##name)>> {               \
        static constexpr E value = E::VIDEO_FORMAT_##name;                                                   \
        static_assert(static_cast<int>(value) == (number), "the host numbers its formats differently");      \
    };

NEBULIX_HOST_FORMAT(P216, 22) // 16-bit semi-planar 4:2:2: luma plane, interleaved Cb Cr at half width
NEBULIX_HOST_FORMAT(P416, 23) // 16-bit semi-planar 4:4:4
NEBULIX_HOST_FORMAT(V210, 24) // 10-bit packed 4:2:2, six pixels in four little-endian words
NEBULIX_HOST_FORMAT(R10L, 25) // 10-bit packed RGB, one little-endian word per pixel

#undef NEBULIX_HOST_FORMAT

} // namespace host_formats_detail

inline constexpr video_format video_format_p216 = host_formats_detail::P216_of<video_format>::value;
inline constexpr video_format video_format_p416 = host_formats_detail::P416_of<video_format>::value;
inline constexpr video_format video_format_v210 = host_formats_detail::V210_of<video_format>::value;
inline constexpr video_format video_format_r10l = host_formats_detail::R10L_of<video_format>::value;

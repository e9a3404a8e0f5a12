/*
 * Holds a static table with one description per supported video format and answers questions about
 * plane geometry, sample values and names from it. Small constexpr builders fill the entries; the
 * two lookups scan the table and hand out pointers into it, so a result stays valid for the life
 * of the program. The member functions compute from the description and their arguments alone. The
 * frame checks set a description against a real frame's pointers and line sizes, and belong before
 * any read of its planes.
 */
#include "pixels/pixel_format.hpp"
#include "pixels/plane_view.hpp"

#include <opencv2/core.hpp>

#include <media-io/video-io.h>

#include <algorithm>
#include <cctype>

namespace {

using enum sample_role;

constexpr plane_format mono(uint8_t x_shift, uint8_t y_shift, sample_role role) {
    return {x_shift, y_shift, 1, {role, padding, padding, padding}};
}

constexpr plane_format full(sample_role role) {
    return mono(0, 0, role);
}

constexpr plane_format packed(uint8_t channels, std::array<sample_role, 4> roles) {
    return {0, 0, channels, roles};
}

constexpr plane_format interleaved_chroma(uint8_t x_shift, uint8_t y_shift) {
    return {x_shift, y_shift, 2, {cb, cr, padding, padding}};
}

constexpr pixel_format planar(video_format f, std::string_view name, uint8_t bytes, uint8_t depth,
                              std::initializer_list<plane_format> planes) {
    pixel_format p;
    p.format = f;
    p.name = name;
    p.sample_bytes = bytes;
    p.bit_depth = depth;
    p.plane_count = static_cast<uint8_t>(planes.size());
    // At most four planes fit; entries past plane_count keep their defaults and mean nothing.
    std::copy(planes.begin(), planes.end(), p.planes.begin());
    return p;
}

constexpr pixel_format packed_422(video_format f, std::string_view name, std::array<sample_role, 4> roles) {
    // One element spans two pixels, hence the x shift of 1 with four channels: a row of 1920
    // pixels is 960 elements of 4 bytes, 3840 bytes.
    pixel_format p = planar(f, name, 1, 8, {plane_format{1, 0, 4, roles}});
    p.layout = pixel_layout::packed_422;
    return p;
}

// 10-bit samples packed into 32-bit words: the plane is described as its samples unpacked to 16 bits.
constexpr pixel_format word_packed(video_format f, std::string_view name, pixel_layout layout,
                                   plane_format plane) {
    // Unpacked samples sit in the low 10 bits, so high_bits stays false and neutral() gives 64 and
    // 512, on the same scale as what unpack_10bit delivers.
    pixel_format p = planar(f, name, 2, 10, {plane});
    p.layout = layout;
    return p;
}

constexpr pixel_format with_high_bits(pixel_format p) {
    p.high_bits = true;
    return p;
}

// 4:2:0, 4:2:2 and 4:4:4 planar YUV with an optional full-size alpha plane.
constexpr pixel_format yuv(video_format f, std::string_view name, uint8_t x_shift, uint8_t y_shift,
                           uint8_t bytes, uint8_t depth, bool alpha_plane) {
    const plane_format y = full(luma);
    const plane_format u = mono(x_shift, y_shift, cb);
    const plane_format v = mono(x_shift, y_shift, cr);
    return alpha_plane ? planar(f, name, bytes, depth, {y, u, v, full(alpha)})
                       : planar(f, name, bytes, depth, {y, u, v});
}

const pixel_format formats[] = {
    yuv(VIDEO_FORMAT_I420, "i420", 1, 1, 1, 8, false),
    planar(VIDEO_FORMAT_NV12, "nv12", 1, 8, {full(luma), interleaved_chroma(1, 1)}),
    packed_422(VIDEO_FORMAT_YVYU, "yvyu", {luma, cr, luma, cb}),
    packed_422(VIDEO_FORMAT_YUY2, "yuy2", {luma, cb, luma, cr}),
    packed_422(VIDEO_FORMAT_UYVY, "uyvy", {cb, luma, cr, luma}),
    planar(VIDEO_FORMAT_RGBA, "rgba", 1, 8, {packed(4, {red, green, blue, alpha})}),
    planar(VIDEO_FORMAT_BGRA, "bgra", 1, 8, {packed(4, {blue, green, red, alpha})}),
    planar(VIDEO_FORMAT_BGRX, "bgrx", 1, 8, {packed(4, {blue, green, red, padding})}),
    planar(VIDEO_FORMAT_Y800, "y800", 1, 8, {full(luma)}),
    yuv(VIDEO_FORMAT_I444, "i444", 0, 0, 1, 8, false),
    planar(VIDEO_FORMAT_BGR3, "bgr3", 1, 8, {packed(3, {blue, green, red, padding})}),
    yuv(VIDEO_FORMAT_I422, "i422", 1, 0, 1, 8, false),
    yuv(VIDEO_FORMAT_I40A, "i40a", 1, 1, 1, 8, true),
    yuv(VIDEO_FORMAT_I42A, "i42a", 1, 0, 1, 8, true),
    yuv(VIDEO_FORMAT_YUVA, "yuva", 0, 0, 1, 8, true),
    // Bytes in memory V, U, Y, A: the host uploads it as a BGRA texture and reads Y, U, V from R, G, B.
    planar(VIDEO_FORMAT_AYUV, "ayuv", 1, 8, {packed(4, {cr, cb, luma, alpha})}),
    yuv(VIDEO_FORMAT_I010, "i010", 1, 1, 2, 10, false),
    with_high_bits(planar(VIDEO_FORMAT_P010, "p010", 2, 10, {full(luma), interleaved_chroma(1, 1)})),
    yuv(VIDEO_FORMAT_I210, "i210", 1, 0, 2, 10, false),
    yuv(VIDEO_FORMAT_I412, "i412", 0, 0, 2, 12, false),
    yuv(VIDEO_FORMAT_YA2L, "ya2l", 0, 0, 2, 12, true),
    planar(video_format_p216, "p216", 2, 16, {full(luma), interleaved_chroma(1, 0)}),
    planar(video_format_p416, "p416", 2, 16, {full(luma), interleaved_chroma(0, 0)}),
    word_packed(video_format_v210, "v210", pixel_layout::v210, {1, 0, 4, {cb, luma, cr, luma}}),
    word_packed(video_format_r10l, "r10l", pixel_layout::rgb10, packed(3, {red, green, blue, padding})),
};

} // namespace

int pixel_format::plane_type(size_t i) const {
    // For V210 and R10L this is the type of the unpacked matrix, so it must not be laid over the
    // frame's own memory.
    return CV_MAKETYPE(sample_bytes == 2 ? CV_16U : CV_8U, planes[i].channels);
}

uint32_t pixel_format::row_bytes(size_t i, uint32_t width) const {
    // 1280 pixels are 213 full groups and 2 pixels over, so 214 groups: 3424 bytes.
    if (layout == pixel_layout::v210)
        return (width + 5) / 6 * 16; // the last group may be part full
    if (layout == pixel_layout::rgb10)
        return width * 4;
    // P010 chroma at width 1920: 960 columns x 2 channels x 2 bytes = 3840.
    return plane_cols(i, width) * planes[i].channels * sample_bytes;
}

int pixel_format::channel_of(size_t i, sample_role role) const {
    // The first match wins: luma in YUY2 gives channel 0, and the macropixel's second luma sits
    // two channels further on. Roles past the channel count are not looked at, so BGR3 has no
    // padding channel.
    for (int c = 0; c < planes[i].channels; ++c)
        if (planes[i].roles[static_cast<size_t>(c)] == role)
            return c;
    return -1;
}

double pixel_format::neutral(sample_role role) const {
    double eight_bit = 0.0;
    if (role == luma)
        eight_bit = 16.0;
    else if (role == cb || role == cr)
        eight_bit = 128.0;
    // Needs a bit_depth of at least 8, or the shift count goes negative. At 10 bits the scale is
    // 4, so 16 becomes 64.
    const double depth_scale = static_cast<double>(1u << (bit_depth - 8));
    // P010 moves samples up by 16 - 10 = 6 bits, a factor of 64: luma 64 becomes 4096. P216 uses
    // all 16 bits and needs no placement.
    const double placement = high_bits ? static_cast<double>(1u << (8 * sample_bytes - bit_depth)) : 1.0;
    return eight_bit * depth_scale * placement;
}

uint8_t pixel_format::max_x_shift() const {
    // Plane 0 alone would not do: NV12 has shift 0 there and 1 in its chroma plane.
    uint8_t s = 0;
    for (size_t i = 0; i < plane_count; ++i)
        s = std::max(s, planes[i].x_shift);
    return s;
}

uint8_t pixel_format::max_y_shift() const {
    uint8_t s = 0;
    for (size_t i = 0; i < plane_count; ++i)
        s = std::max(s, planes[i].y_shift);
    return s;
}

std::span<const pixel_format> pixel_formats() {
    return formats;
}

const pixel_format *find_pixel_format(video_format format) {
    for (const pixel_format &f : formats)
        if (f.format == format)
            return &f;
    return nullptr;
}

const pixel_format *find_pixel_format(std::string_view name) {
    for (const pixel_format &f : formats)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::string video_format_label(video_format format) {
    const std::string host = get_video_format_name(format);
    const pixel_format *known = find_pixel_format(format);
    // The host's own name wins; the table steps in where the host says "None", so "v210" comes out
    // as "V210". A format neither knows stays "None".
    if (host != "None" || known == nullptr)
        return host;
    std::string upper(known->name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
    return upper;
}

bool plane_fits(const obs_source_frame &frame, const pixel_format &format, size_t i) {
    // Tested first because it also bounds the 32-bit arithmetic in row_bytes: 2^20 pixels of 4
    // channels and 2 bytes make 2^23 bytes.
    if (frame.width > max_frame_side || frame.height > max_frame_side)
        return false;
    // 16-bit rows must start on whole samples.
    return frame.data[i] != nullptr && frame.linesize[i] >= format.row_bytes(i, frame.width) &&
           frame.linesize[i] % format.sample_bytes == 0;
}

bool frame_fits(const obs_source_frame &frame, const pixel_format &format) {
    for (size_t i = 0; i < format.plane_count; ++i)
        if (!plane_fits(frame, format, i))
            return false;
    return true;
}

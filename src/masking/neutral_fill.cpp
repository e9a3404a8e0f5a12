/*
 * Overwrites a region of the frame with the format's neutral value for each sample's role, in
 * plain loops over the frame's memory instead of OpenCV image calls. The region comes in
 * full-resolution pixels and is scaled to each plane by that plane's shifts.
 */
#include "masking/neutral_fill.hpp"

#include "pixels/packed_10bit.hpp"

#include <algorithm>
#include <cstdint>

namespace {

bool kept(sample_role role) {
    return role == sample_role::alpha || role == sample_role::padding;
}

void store_sample(uint8_t *at, uint8_t bytes, uint32_t value) {
    // Low byte first: 512 in two bytes is stored as 0, 2.
    at[0] = static_cast<uint8_t>(value);
    if (bytes == 2)
        at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

void fill_neutral(const obs_source_frame &frame, const pixel_format &format,
                  const cv::Rect &region) noexcept {
    if (region.width <= 0 || region.height <= 0)
        return;
    for (size_t i = 0; i < format.plane_count; ++i) {
        const plane_format &plane = format.plane(i);
        const int cols = static_cast<int>(format.plane_cols(i, frame.width));
        const int rows = static_cast<int>(format.plane_rows(i, frame.height));
        // Every element some pixel of the region falls in, as the styles cover it.
        const int x0 = region.x >> plane.x_shift;
        const int y0 = region.y >> plane.y_shift;
        // The end rounds up where the start rounds down: x = 3, width 4 and shift 1 give elements
        // 1 to 3. Only the end is clipped to the plane, so the region must not start at a negative
        // position.
        const int x1 = std::min((region.x + region.width + (1 << plane.x_shift) - 1) >> plane.x_shift, cols);
        const int y1 = std::min((region.y + region.height + (1 << plane.y_shift) - 1) >> plane.y_shift, rows);
        for (int y = y0; y < y1; ++y) {
            uint8_t *row = frame.data[i] + static_cast<size_t>(y) * frame.linesize[i];
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < plane.channels; ++c) {
                    const sample_role role = plane.roles[static_cast<size_t>(c)];
                    if (kept(role))
                        continue;
                    const auto value = static_cast<uint32_t>(format.neutral(role));
                    // Samples packed into words have no byte address of their own, so the helper
                    // gets the row and position. Otherwise the offset is in bytes: x = 3, c = 1
                    // with two channels of two bytes gives 14.
                    if (format.word_packed())
                        store_10bit_sample(row, format, x, c, value);
                    else
                        store_sample(row +
                                         (static_cast<size_t>(x) * plane.channels + static_cast<size_t>(c)) *
                                             format.sample_bytes,
                                     format.sample_bytes, value);
                }
        }
    }
}

/*
 * Tests each frame against the format table and moves the status text between two states held in
 * the watch. A refusal sets the current text aside, and the next accepted frame restores it.
 * Separate bit masks limit the logging, whichever state is showing.
 */
#include "pixels/format_status.hpp"
#include "base/log_prefix.hpp"
#include "pixels/pixel_format.hpp"

#include <media-io/video-io.h>

namespace {

uint64_t bit_of(video_format format) {
    const auto index = static_cast<uint32_t>(format);
    // Values from 63 up share the top bit, which keeps the shift below 64; formats 63 and 70 would
    // count as one.
    return uint64_t{1} << (index < 63 ? index : 63);
}

} // namespace

std::string unsupported_format_text(video_format format) {
    return std::string("Format nicht unterstützt: ") + video_format_label(format);
}

bool accept_frame_format(format_watch &watch, guarded_text &status, const obs_source_frame &frame) noexcept {
    try {
        const pixel_format *format = find_pixel_format(frame.format);
        const uint64_t bit = bit_of(frame.format);
        if (format != nullptr && frame_fits(frame, *format)) {
            if (watch.showing_refusal) {
                status.store(watch.held_status);
                watch.showing_refusal = false;
            }
            if ((watch.seen & bit) == 0) {
                watch.seen |= bit;
                blog(LOG_INFO, NEBULIX_LOG_PREFIX "Bildformat der Quelle: %s",
                     video_format_label(frame.format).c_str());
            }
            return true;
        }
        if (watch.showing_refusal && watch.refused_format == frame.format) {
            return false; // the status already says so
        }
        const std::string text = unsupported_format_text(frame.format);
        // When one refused format follows another, the status already holds a refusal, which must
        // not replace the text set aside.
        if (!watch.showing_refusal) {
            watch.held_status = status.load();
        }
        status.store(text);
        // Set only after the store, so an exception before this point leaves the next frame to try
        // again.
        watch.showing_refusal = true;
        watch.refused_format = frame.format;
        if ((watch.refused & bit) == 0) {
            watch.refused |= bit;
            blog(LOG_WARNING, NEBULIX_LOG_PREFIX "%s", text.c_str());
        }
    } catch (...) {
        // Out of memory for a short text: the frame still passes unchanged.
    }
    return false;
}
